# The bank's extension ids, the one place they are set. The stores assign
# their own ids (the store zip has no "key"): copy each from the store's
# developer dashboard once the first upload has made the item, set it here,
# commit, and make the release (docs/release.md). The native host manifests
# the package installs let in exactly these extensions, the package offers
# them to Chrome and Edge, and the diagnosis checks a registration against
# the same list.
#
#   QRB_CHROME_WEB_STORE_ID   the extension's id in the Chrome Web Store
#   QRB_EDGE_ADDONS_ID        its id in Microsoft Edge Add-ons
#   Firefox                   the manifest's browser_specific_settings.gecko.id,
#                             which addons.mozilla.org keeps
#
# Every build but a release (scripts/release sets QRB_RELEASE_COMMIT) also
# lets in the repository's own id, fixed by the public key in manifest.json,
# for the unpacked development extension. A release needs at least one store
# id.
set(QRB_CHROME_WEB_STORE_ID "" CACHE STRING "The extension's id in the Chrome Web Store (32 letters a-p)")
set(QRB_EDGE_ADDONS_ID "" CACHE STRING "The extension's id in Microsoft Edge Add-ons (32 letters a-p)")
foreach(setting QRB_CHROME_WEB_STORE_ID QRB_EDGE_ADDONS_ID)
    if(NOT "${${setting}}" STREQUAL "" AND NOT "${${setting}}" MATCHES "^[a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p]$")
        message(FATAL_ERROR "${setting} must be an extension id: 32 letters a-p (it is '${${setting}}')")
    endif()
endforeach()

file(READ ${CMAKE_SOURCE_DIR}/bridge/extension/manifest.json _qrb_manifest)
string(REGEX MATCH "\"key\": \"([^\"]+)\"" _ "${_qrb_manifest}")
execute_process(
    COMMAND bash -c "echo '${CMAKE_MATCH_1}' | base64 -d | sha256sum | head -c 32 | tr 0-9a-f a-p"
    OUTPUT_VARIABLE QRB_REPOSITORY_EXTENSION_ID)
string(REGEX MATCH "\"gecko\": *{[^}]*\"id\": *\"([^\"]+)\"" _ "${_qrb_manifest}")
set(QRB_FIREFOX_EXTENSION_ID "${CMAKE_MATCH_1}")

if(QRB_RELEASE_COMMIT)
    set(QRB_DEVELOPMENT_EXTENSION_ID "")
    if(QRB_CHROME_WEB_STORE_ID STREQUAL "" AND QRB_EDGE_ADDONS_ID STREQUAL "")
        message(FATAL_ERROR "A release needs the extension's store ids: set QRB_CHROME_WEB_STORE_ID and "
                            "QRB_EDGE_ADDONS_ID in bridge/manifests/extension-ids.cmake (docs/release.md)")
    endif()
else()
    set(QRB_DEVELOPMENT_EXTENSION_ID "${QRB_REPOSITORY_EXTENSION_ID}")
endif()
# The Chromium ids the host manifests let in, in this order.
set(QRB_CHROMIUM_EXTENSION_IDS ${QRB_CHROME_WEB_STORE_ID} ${QRB_EDGE_ADDONS_ID} ${QRB_DEVELOPMENT_EXTENSION_ID})
list(REMOVE_DUPLICATES QRB_CHROMIUM_EXTENSION_IDS)
