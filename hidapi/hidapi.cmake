# hidapi.dll: Debian 12's hidapi 0.13.1 source, with our patch to its Windows
# backend (windows-two-threads.patch says what it changes and why), built
# through hidapi's own CMake. The source tree stays as it came: the patch is
# applied to a copy in the build tree.
#
# No other hidapi: stock builds lack hid_stop_IO, which the engine calls, and
# are not safe for a reader and a writer on one device. A source tree that the
# patch does not fit fails the configure step with one line that says so.
set(QUIVEX_HIDAPI_SOURCE_DIR "" CACHE PATH "hidapi 0.13.1's source tree (scripts/setup.sh puts Debian's in .deps/)")
set(QUIVEX_HIDAPI_PATCH "${CMAKE_CURRENT_LIST_DIR}/windows-two-threads.patch")

if(NOT QUIVEX_HIDAPI_SOURCE_DIR)
    file(GLOB _hidapi_dirs "${PROJECT_SOURCE_DIR}/.deps/hidapi-*")
    list(SORT _hidapi_dirs)
    list(POP_BACK _hidapi_dirs QUIVEX_HIDAPI_SOURCE_DIR)
endif()
if(NOT EXISTS "${QUIVEX_HIDAPI_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "hidapi sources not found: run scripts/setup.sh or set QUIVEX_HIDAPI_SOURCE_DIR")
endif()

# The patched copy is made afresh whenever the source tree or the patch
# changes (the stamp holds both).
set(QUIVEX_HIDAPI_PATCHED_DIR "${PROJECT_BINARY_DIR}/hidapi-patched")
set(_patched "${QUIVEX_HIDAPI_PATCHED_DIR}")
file(SHA256 "${QUIVEX_HIDAPI_PATCH}" _patch_hash)
set(_stamp_text "${QUIVEX_HIDAPI_SOURCE_DIR} ${_patch_hash}")
set(_stamp "${_patched}.stamp")
set(_old_stamp "")
if(EXISTS "${_stamp}")
    file(READ "${_stamp}" _old_stamp)
endif()
if(NOT _old_stamp STREQUAL _stamp_text OR NOT EXISTS "${_patched}/CMakeLists.txt")
    find_program(QUIVEX_PATCH_PROGRAM patch REQUIRED)
    file(REMOVE_RECURSE "${_patched}")
    file(COPY "${QUIVEX_HIDAPI_SOURCE_DIR}/" DESTINATION "${_patched}")
    execute_process(COMMAND ${QUIVEX_PATCH_PROGRAM} -p1 --forward --batch --silent
                            --no-backup-if-mismatch -i "${QUIVEX_HIDAPI_PATCH}"
        WORKING_DIRECTORY "${_patched}" RESULT_VARIABLE _patch_failed OUTPUT_QUIET ERROR_QUIET)
    if(_patch_failed)
        file(REMOVE_RECURSE "${_patched}")
        message(FATAL_ERROR "hidapi at ${QUIVEX_HIDAPI_SOURCE_DIR} does not take hidapi/windows-two-threads.patch, which is written for hidapi 0.13.1")
    endif()
    file(WRITE "${_stamp}" "${_stamp_text}")
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUIVEX_HIDAPI_PATCH}")

set(BUILD_SHARED_LIBS ON)
add_subdirectory("${_patched}" hidapi)
unset(BUILD_SHARED_LIBS)
# hidapi.dll, as every Windows build of hidapi names it (MinGW would say libhidapi.dll).
set_target_properties(hidapi_winapi PROPERTIES PREFIX "" IMPORT_PREFIX "")
# Its public headers are system headers to whoever links it: hidapi's
# warnings, and the analyser's findings in them, are hidapi's business.
get_target_property(_hidapi_inc hidapi_include INTERFACE_INCLUDE_DIRECTORIES)
set_property(TARGET hidapi_include APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_hidapi_inc})
target_link_options(hidapi_winapi PRIVATE $<$<CONFIG:Release>:-s>)
if(MINGW)
    target_link_options(hidapi_winapi PRIVATE -Wl,--no-insert-timestamp)
endif()

# The engine and the fakes compile against the library's public headers
# alone (hidapi.h, and hidapi_winapi.h for hid_stop_IO), as system headers too.
add_library(quivex_hidapi_headers INTERFACE)
target_include_directories(quivex_hidapi_headers SYSTEM INTERFACE "${_patched}/hidapi" "${_patched}/windows")
set(QUIVEX_HIDAPI_TARGET hidapi::winapi)
