# The release artefacts (target "release", which scripts/release builds) and
# the check that every version the product carries is the project's.

set(QRB_RELEASE_COMMIT "" CACHE STRING "The commit a release is built from (scripts/release sets it)")
set(QRB_RELEASE_EPOCH "" CACHE STRING "That commit's date in seconds since 1970, the time in the packages")
set(QRB_RELEASE_OUT ${CMAKE_BINARY_DIR}/release)
# The extension as it ships: made from the sources with the release origins
# only (bridge/extension/CMakeLists.txt).
set(QRB_EXTENSION_DIR ${CMAKE_BINARY_DIR}/bridge/extension/release)
set(QRB_INSTALLER_SCRIPTS
    ${CMAKE_SOURCE_DIR}/installer/assemble-release.sh ${CMAKE_SOURCE_DIR}/installer/make-msi.sh
    ${CMAKE_SOURCE_DIR}/installer/make-extension-zip.sh ${CMAKE_SOURCE_DIR}/installer/check-versions.sh
    ${CMAKE_SOURCE_DIR}/installer/check-extension-ids.sh ${CMAKE_SOURCE_DIR}/installer/npTVAPIForQRBank.wxs)
# The extension ids the package must let in and offer, as the settings name
# them (bridge/manifests/extension-ids.cmake; the development id only outside
# a release).
include(${CMAKE_SOURCE_DIR}/bridge/manifests/extension-ids.cmake)
set(QRB_EXTENSION_ID_ARGS chrome-web-store=${QRB_CHROME_WEB_STORE_ID} edge-add-ons=${QRB_EDGE_ADDONS_ID}
    development=${QRB_DEVELOPMENT_EXTENSION_ID} firefox=${QRB_FIREFOX_EXTENSION_ID})
string(JOIN " " QRB_EXTENSION_IDS_TEXT ${QRB_EXTENSION_ID_ARGS})
file(GLOB QRB_EXTENSION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bridge/extension/*)

add_custom_command(
    OUTPUT ${QRB_RELEASE_OUT}.stamp
    COMMAND ${CMAKE_COMMAND} -E env OBJCOPY=${CMAKE_OBJCOPY} WINDRES=${CMAKE_RC_COMPILER}
            "QRB_COMPILERS=${QRB_WIN32_THREADS_C_COMPILER} ${QRB_WIN32_THREADS_CXX_COMPILER}" QRB_RELEASE_COMMIT=${QRB_RELEASE_COMMIT}
            SOURCE_DATE_EPOCH=${QRB_RELEASE_EPOCH} "QRB_EXTENSION_IDS=${QRB_EXTENSION_IDS_TEXT}"
            bash ${CMAKE_SOURCE_DIR}/installer/assemble-release.sh ${QRB_RELEASE_OUT} ${PROJECT_VERSION}
            $<TARGET_FILE:npTVAPIForQRBank> $<TARGET_FILE:qrbank_ukey_host> ${CMAKE_BINARY_DIR}/bridge/windows
            ${QRB_EXTENSION_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${QRB_RELEASE_OUT}.stamp
    DEPENDS npTVAPIForQRBank qrbank_ukey_host extension ${QRB_EXTENSION_DIR}/manifest.json
            ${QRB_INSTALLER_SCRIPTS} ${QRB_EXTENSION_FILES}
    COMMENT "Assembling the release artefacts in ${QRB_RELEASE_OUT}")
add_custom_target(release DEPENDS ${QRB_RELEASE_OUT}.stamp)

# Every build: the plug-in's and the host's version resources, the package's
# ProductVersion and the extension manifest's "version" must all be the one
# set by project(), and the package must let in and offer exactly the
# extensions the settings name.
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/versions.stamp
    COMMAND ${CMAKE_COMMAND} -E env WINDRES=${CMAKE_RC_COMPILER}
            bash ${CMAKE_SOURCE_DIR}/installer/check-versions.sh ${PROJECT_VERSION}
            dll=$<TARGET_FILE:npTVAPIForQRBank> host=$<TARGET_FILE:qrbank_ukey_host> msi=${QRB_MSI}
            manifest=${CMAKE_SOURCE_DIR}/bridge/extension/manifest.json
    COMMAND bash ${CMAKE_SOURCE_DIR}/installer/check-extension-ids.sh ${QRB_MSI} ${QRB_EXTENSION_ID_ARGS}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/versions.stamp
    DEPENDS npTVAPIForQRBank qrbank_ukey_host ${CMAKE_SOURCE_DIR}/bridge/extension/manifest.json
            ${QRB_INSTALLER_SCRIPTS} ${QRB_MSI}
    COMMENT "Checking that every version is ${PROJECT_VERSION} and the package's extension ids")
add_custom_target(version_check ALL DEPENDS ${CMAKE_BINARY_DIR}/versions.stamp)
add_dependencies(version_check msi)
