# Compile and link settings of every build, so that the suite runs the same
# code that ships:
# - the stack protector and the fortified C library checks (mingw-w64 links
#   its libssp in statically, so nothing is imported for them);
# - ASLR and DEP (DYNAMIC_BASE, NX_COMPAT) stay on, as ld sets them by default;
# - no time stamp in the PE header, and the source and build folders written
#   under fixed names into debug information and __FILE__, so that two builds
#   of one commit in two folders give the same bytes.
add_compile_options(-fstack-protector-strong)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-fstack-protector-strong -Wl,--no-insert-timestamp)
# The build folder is often inside the source folder: its map comes last, and
# GCC applies the last matching one.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/qrbank/src
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/qrbank/build)

# A release is optimised as the tested build is, and keeps its debug
# information until the release target moves it into .debug files.
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELEASE "-O2 -g -DNDEBUG")
endforeach()
