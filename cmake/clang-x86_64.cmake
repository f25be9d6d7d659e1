# Second compiler: clang for the test target, x86_64 Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUIVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(QUIVEX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/clang-common.cmake)
