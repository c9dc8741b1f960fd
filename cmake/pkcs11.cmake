# The PKCS#11 declarations: p11-kit's pkcs11.h (on Windows it packs the
# structures to 1 byte and uses cdecl, as Cryptoki modules there are built)
# seen through token/cryptoki.h, which adds the vendor's auxiliary table.
# Whatever includes either links qrb_pkcs11; a module that exports the
# Cryptoki functions itself links qrb_pkcs11_exports as well.
if(NOT TARGET qrb_pkcs11)
    find_path(P11KIT_INCLUDE p11-kit/pkcs11.h PATHS /usr/include/p11-kit-1 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    add_library(qrb_pkcs11 INTERFACE)
    target_include_directories(qrb_pkcs11 SYSTEM INTERFACE ${P11KIT_INCLUDE})
    get_filename_component(QRB_PKCS11_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
    target_include_directories(qrb_pkcs11 INTERFACE ${QRB_PKCS11_ROOT})
    # pkcs11.h declares the C_ functions dllexport instead of dllimport.
    add_library(qrb_pkcs11_exports INTERFACE)
    target_compile_definitions(qrb_pkcs11_exports INTERFACE CRYPTOKI_EXPORTS)
    target_link_libraries(qrb_pkcs11_exports INTERFACE qrb_pkcs11)
endif()
