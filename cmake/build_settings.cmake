# The build settings (secrets and vendor values) and their checks, for the
# Windows build and the native one (native/) alike.
set(QRB_DEFAULT_USER_PIN "735904" CACHE STRING "User PIN KeyInit gives the key when the page passes none")
set(QRB_INIT_TEXT "dunvel" CACHE STRING "Initialisation text the vendor's module expects in the key-init record")
if(NOT QRB_DEFAULT_USER_PIN MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "QRB_DEFAULT_USER_PIN must be six decimal digits")
endif()
if(NOT QRB_INIT_TEXT MATCHES "^[a-z][a-z][a-z][a-z][a-z][a-z]$")
    message(FATAL_ERROR "QRB_INIT_TEXT must be six lower-case ASCII letters")
endif()

# The signature the middleware registers for its cryptographic provider
# ("Signature" of the CSP key): 128 bytes as 256 hex digits, none of them 00.
set(QRB_CSP_SIGNATURE "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F80" CACHE STRING "The middleware CSP's 128-byte signature, in hex")
string(LENGTH "${QRB_CSP_SIGNATURE}" QRB_SIG_LENGTH)
if(NOT QRB_SIG_LENGTH EQUAL 256 OR NOT QRB_CSP_SIGNATURE MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "QRB_CSP_SIGNATURE must be 128 bytes written as 256 hex digits")
endif()
set(QRB_CSP_SIGNATURE_TEXT "")
foreach(i RANGE 0 254 2)
    string(SUBSTRING "${QRB_CSP_SIGNATURE}" ${i} 2 QRB_SIG_BYTE)
    if(QRB_SIG_BYTE STREQUAL "00")
        message(FATAL_ERROR "QRB_CSP_SIGNATURE must not contain a zero byte (offset ${i})")
    endif()
    string(APPEND QRB_CSP_SIGNATURE_TEXT "\\x${QRB_SIG_BYTE}")
endforeach()
