# Second compiler: clang for the shipping target, 32-bit x86 Windows. It
# builds the tests too (unlike the shipping build), which need the posix
# thread model for GoogleTest; the program itself uses Win32 threads only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUIVEX_MINGW_TRIPLE i686-w64-mingw32)
set(QUIVEX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/clang-common.cmake)
