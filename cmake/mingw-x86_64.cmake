# Test build: the same sources for x86_64, which Wine can run on these machines.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUIVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(QUIVEX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
