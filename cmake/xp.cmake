# The files that ship load on Windows XP SP3, the oldest Windows the plug-in
# serves (Firefox 52 ESR there is the last Firefox that loads NPAPI plug-ins).
#
# qrb_for_xp(TARGET...) makes each target
# - compile and link with the win32 thread model's compiler: no winpthreads,
#   whose runtime imports GetTickCount64 (Vista and later);
# - see the Windows headers as of XP (_WIN32_WINNT and WINVER 0x0501), so no
#   newer declaration is used by accident: what a later Windows offers is
#   looked up with GetProcAddress, beside a path for XP;
# - carry 5.1 as the operating-system and subsystem version of its PE header.
# tests/system/check_dll_image.sh checks the result on the built file against the
# reviewed list tests/system/xp_sp3_imports.txt.
find_program(QRB_XP_C_COMPILER ${QRB_WIN32_THREADS_C_COMPILER} REQUIRED)
find_program(QRB_XP_CXX_COMPILER ${QRB_WIN32_THREADS_CXX_COMPILER} REQUIRED)
set(QRB_OTHER_COMPILER ${CMAKE_CURRENT_LIST_DIR}/other-compiler)

function(qrb_for_xp)
    foreach(target ${ARGN})
        set_property(TARGET ${target} PROPERTY C_COMPILER_LAUNCHER ${QRB_OTHER_COMPILER} ${QRB_XP_C_COMPILER})
        set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${QRB_OTHER_COMPILER} ${QRB_XP_CXX_COMPILER})
        set_property(TARGET ${target} PROPERTY C_LINKER_LAUNCHER ${QRB_OTHER_COMPILER} ${QRB_XP_C_COMPILER})
        set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${QRB_OTHER_COMPILER} ${QRB_XP_CXX_COMPILER})

        # Read by the project's add_compile_definitions: _WIN32_WINNT and
        # WINVER 0x0501.
        set_property(TARGET ${target} PROPERTY QRB_FOR_XP ON)

        get_property(type TARGET ${target} PROPERTY TYPE)
        if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "EXECUTABLE")
            target_link_options(${target} PRIVATE
                -Wl,--major-os-version,5,--minor-os-version,1
                -Wl,--major-subsystem-version,5,--minor-subsystem-version,1)
        endif()
    endforeach()
endfunction()
