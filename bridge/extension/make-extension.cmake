# Makes a loadable extension from this folder for one list of origins, the
# one place they are set: the content scripts' match patterns and the
# service worker's exact list both come from it.
#
#   cmake -DOUT=DIR -DORIGINS="https://a.example,https://b.example:8443"
#         [-DDEVELOPMENT=ON] [-DCALL_TIMEOUT_MS=n] [-DCONSENT_TIMEOUT_MS=n]
#         [-DCONSENT_QUIET_MS=n] [-DRELEASE_AFTER_MS=n] [-DPAGE_PINS=OFF]
#         -P make-extension.cmake
#
# An origin is scheme://host[:port] exactly as a browser writes it (no path,
# no default port). Only https origins are accepted; a development build
# (the tests, the demo) may add http://127.0.0.1:PORT.
#
# PAGE_PINS=OFF: the bank takes PINs only in the extension's own window;
# VeryfyUserPin(pin) and ChangeUserPin(old, new) from page script reject
# PIN_WINDOW_REQUIRED. The default (ON) keeps them working.
cmake_minimum_required(VERSION 3.20)
get_filename_component(SOURCE "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
if(NOT OUT OR NOT ORIGINS)
    message(FATAL_ERROR "make-extension: OUT and ORIGINS are needed")
endif()
string(REPLACE "," ";" ORIGINS "${ORIGINS}")
if(NOT CALL_TIMEOUT_MS)
    set(CALL_TIMEOUT_MS 60000)
endif()
if(NOT CONSENT_TIMEOUT_MS)
    set(CONSENT_TIMEOUT_MS 120000)
endif()
if(NOT CONSENT_QUIET_MS)
    set(CONSENT_QUIET_MS 10000)   # after a decline, the origin's consent calls are refused this long
endif()
if(NOT RELEASE_AFTER_MS)
    set(RELEASE_AFTER_MS 30000)   # the host is let go this long after the last served page closed
endif()
if(NOT DEFINED PAGE_PINS OR PAGE_PINS)
    set(PAGE_PINS_JS true)
else()
    set(PAGE_PINS_JS false)
endif()
if(DEVELOPMENT)
    set(DEVELOPMENT_JS true)
else()
    set(DEVELOPMENT_JS false)
endif()

set(patterns "")
set(origins_js "")
foreach(origin IN LISTS ORIGINS)
    if(origin MATCHES "^https://([a-z0-9.-]+)(:[0-9]+)?$")
        set(host "${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_2 STREQUAL ":443")
            message(FATAL_ERROR "make-extension: write ${origin} without its default port")
        endif()
    elseif(DEVELOPMENT AND origin MATCHES "^http://(127\\.0\\.0\\.1):[0-9]+$")
        set(host "${CMAKE_MATCH_1}")
    else()
        message(FATAL_ERROR "make-extension: ${origin} is no https origin (http://127.0.0.1:PORT only in a development build)")
    endif()
    # Every scheme and port of the host runs the content script, so that a
    # page of a wrong one is told ORIGIN_REFUSED; the service worker serves
    # the exact origins only.
    list(APPEND patterns "\"*://${host}/*\"")
    list(APPEND origins_js "\"${origin}\"")
endforeach()
list(REMOVE_DUPLICATES patterns)
list(JOIN patterns ", " patterns)
list(JOIN origins_js ", " origins_js)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(GLOB files "${SOURCE}/*.js" "${SOURCE}/*.html")
file(COPY ${files} DESTINATION "${OUT}")
file(READ "${SOURCE}/manifest.json" manifest)
string(REPLACE "\"@QRB_MATCH_PATTERNS@\"" "${patterns}" manifest "${manifest}")
file(WRITE "${OUT}/manifest.json" "${manifest}")
math(EXPR PAGE_TIMEOUT_MS "${CONSENT_TIMEOUT_MS} + 2 * ${CALL_TIMEOUT_MS} + 5000")
file(WRITE "${OUT}/config.js"
"// Made by make-extension.cmake: the origins this build serves.
self.QRB_CONFIG = Object.freeze({
  origins: Object.freeze([${origins_js}]),
  development: ${DEVELOPMENT_JS},
  pagePins: ${PAGE_PINS_JS},
  nativeHost: \"com.qrbank.ukey\",
  callTimeoutMs: ${CALL_TIMEOUT_MS},
  consentTimeoutMs: ${CONSENT_TIMEOUT_MS},
  consentQuietMs: ${CONSENT_QUIET_MS},
  pageTimeoutMs: ${PAGE_TIMEOUT_MS},
  releaseAfterMs: ${RELEASE_AFTER_MS},
});
")
