# Cross-compiling for 32-bit Windows with Debian's mingw-w64.
#
# Two thread models of the same GCC: the posix one (winpthreads linked in) is
# the default, for the tests, the virtual key and the tools, which use the C++
# thread library. Its runtime imports GetTickCount64, which Windows XP lacks,
# so the files that ship are built with the win32 one instead (cmake/xp.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)
set(QRB_WIN32_THREADS_C_COMPILER   i686-w64-mingw32-gcc-win32)
set(QRB_WIN32_THREADS_CXX_COMPILER i686-w64-mingw32-g++-win32)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every test executable and tool runs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
