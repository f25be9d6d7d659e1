# The shipping build uses the win32 thread model: the program uses Win32
# threads only, and it keeps winpthread out of the static runtime. The test
# build needs the posix model, because GoogleTest uses std::mutex.
set(CMAKE_C_COMPILER   ${QUIVEX_MINGW_TRIPLE}-gcc-${QUIVEX_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${QUIVEX_MINGW_TRIPLE}-g++-${QUIVEX_MINGW_THREADS})
set(CMAKE_RC_COMPILER  ${QUIVEX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUIVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtime, so that no compiler DLL travels with the program
# (hidapi.dll included); subsystem version 6.0 for Windows Vista and later.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++ -Wl,--major-subsystem-version,6,--minor-subsystem-version,0")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
