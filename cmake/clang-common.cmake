# Debian's clang as a second compiler for the same MinGW-w64 targets: the
# settings of the GCC builds, with clang compiling and GNU ld of the MinGW
# binutils linking, as before. Clang finds MinGW's headers and libraries under
# /usr/<triple> but looks for GCC's own folder by version number, which Debian
# names by thread model instead (12-win32, 12-posix), so libstdc++'s headers
# and the GCC runtime are given here.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${QUIVEX_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QUIVEX_MINGW_TRIPLE})

file(GLOB _quivex_gcc_dirs /usr/lib/gcc/${QUIVEX_MINGW_TRIPLE}/*-${QUIVEX_MINGW_THREADS})
list(SORT _quivex_gcc_dirs COMPARE NATURAL)
list(POP_BACK _quivex_gcc_dirs _quivex_gcc_dir)
if(NOT EXISTS "${_quivex_gcc_dir}/include/c++")
    message(FATAL_ERROR "No MinGW-w64 GCC (${QUIVEX_MINGW_THREADS} threads) for ${QUIVEX_MINGW_TRIPLE}: run scripts/setup.sh")
endif()
set(CMAKE_CXX_FLAGS_INIT "-isystem ${_quivex_gcc_dir}/include/c++ -isystem ${_quivex_gcc_dir}/include/c++/${QUIVEX_MINGW_TRIPLE}")
set(_quivex_link "-L${_quivex_gcc_dir}")
# GCC's posix model brings winpthread by itself; clang links it on -pthread.
if(QUIVEX_MINGW_THREADS STREQUAL "posix")
    string(APPEND _quivex_link " -pthread")
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT    " ${_quivex_link}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " ${_quivex_link}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " ${_quivex_link}")
