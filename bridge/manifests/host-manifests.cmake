# Writes the native messaging host manifests for Chromium and Firefox into
# OUT (chromium/com.qrbank.ukey.json, firefox/com.qrbank.ukey.json), letting
# in exactly the extensions named, and OUT/extension-ids, the ids they were
# made for (the installer offers the store ones to the browsers):
#
#   qrb_host_manifests(OUT HOST_PATH CHROME_WEB_STORE_ID EDGE_ADDONS_ID
#                      DEVELOPMENT_ID FIREFOX_ID)
#
# or as a script (the tests make packages for ids of their own):
#
#   cmake -DOUT=DIR -DHOST_PATH=qrbank_ukey_host.exe -DCHROME_WEB_STORE_ID=...
#         -DEDGE_ADDONS_ID=... [-DDEVELOPMENT_ID=...] -DFIREFOX_ID=...
#         -P host-manifests.cmake
#
# An id left empty is left out.
function(qrb_host_manifests out host_path chrome_id edge_id development_id firefox_id)
    set(QRB_HOST_PATH "${host_path}")
    set(origins "")
    foreach(id IN ITEMS ${chrome_id} ${edge_id} ${development_id})
        list(APPEND origins "\"chrome-extension://${id}/\"")
    endforeach()
    list(REMOVE_DUPLICATES origins)
    list(JOIN origins ", " QRB_ALLOWED_ORIGINS)
    set(QRB_ALLOWED_EXTENSIONS "\"${firefox_id}\"")
    set(templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    configure_file(${templates}/com.qrbank.ukey.chromium.json.in ${out}/chromium/com.qrbank.ukey.json @ONLY)
    configure_file(${templates}/com.qrbank.ukey.firefox.json.in ${out}/firefox/com.qrbank.ukey.json @ONLY)
    file(WRITE ${out}/extension-ids
         "chrome-web-store ${chrome_id}\nedge-add-ons ${edge_id}\ndevelopment ${development_id}\nfirefox ${firefox_id}\n")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT OUT OR NOT HOST_PATH OR NOT FIREFOX_ID)
        message(FATAL_ERROR "host-manifests: OUT, HOST_PATH and FIREFOX_ID are needed")
    endif()
    qrb_host_manifests("${OUT}" "${HOST_PATH}" "${CHROME_WEB_STORE_ID}" "${EDGE_ADDONS_ID}"
                       "${DEVELOPMENT_ID}" "${FIREFOX_ID}")
endif()
