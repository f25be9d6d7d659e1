# The release for Windows users: the package target of the x86 build makes
# Quivex-<version>-win32.zip with the programs, hidapi.dll, a README, the
# licences and a SHA256SUMS of them all, and prints the zip's own SHA-256.
# Two builds of the same commit give the same bytes, whoever builds: the
# images carry no link time (see the link options above), and
# cmake/release_zip.py writes the archive from the files' contents alone.
if(NOT TARGET Quivex OR NOT TARGET hidapi_winapi OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Only the 32-bit build with hidapi built here ships, together with its
    # licence texts.
    return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python 3: no package target")
    return()
endif()

set(_stage_text_dir ${PROJECT_BINARY_DIR}/package)
set(_release_files "")

# quivex_release_file(NAME PATH): PATH goes into the zip as NAME, a path
# inside its top folder. PATH may be a generator expression such as
# $<TARGET_FILE:tgt>, which also makes the package target depend on tgt.
macro(quivex_release_file name path)
    list(APPEND _release_files "${name}=${path}")
endmacro()

# quivex_release_text(NAME SOURCE): a text file, which travels with Windows
# line ends: Notepad before Windows 10 shows a file with bare line feeds as
# one long line.
function(quivex_release_text name source)
    file(READ ${source} _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    string(REPLACE "\n" "\r\n" _text "${_text}")
    set(_copy ${_stage_text_dir}/${name})
    # Rewritten only when it changes, so that the build sees no new file.
    set(_old "")
    if(EXISTS ${_copy})
        file(READ ${_copy} _old)
    endif()
    if(NOT "${_old}" STREQUAL "${_text}")
        file(WRITE ${_copy} "${_text}")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    set(_release_files ${_release_files} "${name}=${_copy}" PARENT_SCOPE)
endfunction()

quivex_release_file(Quivex.exe $<TARGET_FILE:Quivex>)
quivex_release_file(QuivexCheck.exe $<TARGET_FILE:QuivexCheck>)
quivex_release_file(hidapi.dll $<TARGET_FILE:hidapi_winapi>)
quivex_release_text(README.txt ${PROJECT_SOURCE_DIR}/res/README-windows.txt)
quivex_release_text(LICENSE.txt ${PROJECT_SOURCE_DIR}/LICENSE)
# hidapi may be used under any one of several licences, which its
# LICENSE.txt names; every text it refers to goes along.
foreach(_name LICENSE.txt LICENSE-bsd.txt LICENSE-gpl3.txt LICENSE-orig.txt)
    quivex_release_text(licenses/hidapi/${_name} ${QUIVEX_HIDAPI_SOURCE_DIR}/${_name})
endforeach()
# The change we made to hidapi's code, as the patch the build applied: its
# line ends as they are, so that it still applies.
quivex_release_file(licenses/hidapi/windows-two-threads.patch ${QUIVEX_HIDAPI_PATCH})

set(_package_name Quivex-${PROJECT_VERSION}-win32)
# Always run, like CPack's package target: the commit, and so the zip's
# times, may change while every file stays the same.
add_custom_target(package
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/release_zip.py
        ${PROJECT_BINARY_DIR}/${_package_name}.zip ${_package_name} ${PROJECT_SOURCE_DIR} ${_release_files}
    VERBATIM)
