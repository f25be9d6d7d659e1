# The release for Windows users: the package target of the x86 build makes
# Quivex-<version>-win32.zip with the program, hidapi.dll, a README and the
# licences. Two builds of the same commit give the same bytes: the images
# carry no link time (see the link options above), and the archive's times
# come from the commit (cmake/package-time.cmake).
if(NOT TARGET Quivex OR NOT TARGET hidapi_winapi OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Only the 32-bit build with hidapi built here ships, together with its
    # licence texts.
    return()
endif()

set(_stage_text_dir ${PROJECT_BINARY_DIR}/package)
set(_hidapi_licences LICENSE.txt LICENSE-bsd.txt LICENSE-gpl3.txt LICENSE-orig.txt)

# Text files travel with Windows line ends: Notepad before Windows 10 shows
# a file with bare line feeds as one long line.
function(quivex_install_text source destination name)
    file(READ ${source} _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    string(REPLACE "\n" "\r\n" _text "${_text}")
    set(_copy ${_stage_text_dir}/${destination}/${name})
    # Rewritten only when it changes, so that the build sees no new file.
    set(_old "")
    if(EXISTS ${_copy})
        file(READ ${_copy} _old)
    endif()
    if(NOT "${_old}" STREQUAL "${_text}")
        file(WRITE ${_copy} "${_text}")
    endif()
    install(FILES ${_copy} DESTINATION ${destination} COMPONENT Quivex)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# Directories get the same permissions whatever the builder's umask, since
# the archive records them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS Quivex RUNTIME DESTINATION . COMPONENT Quivex)
install(TARGETS QuivexCheck RUNTIME DESTINATION . COMPONENT Quivex)
# As a plain file: installing the target would bring its import library along.
install(PROGRAMS $<TARGET_FILE:hidapi_winapi> DESTINATION . COMPONENT Quivex)
quivex_install_text(${PROJECT_SOURCE_DIR}/res/README-windows.txt . README.txt)
quivex_install_text(${PROJECT_SOURCE_DIR}/LICENSE . LICENSE.txt)
# hidapi may be used under any one of several licences, which its
# LICENSE.txt names; every text it refers to goes along.
foreach(_name ${_hidapi_licences})
    quivex_install_text(${QUIVEX_HIDAPI_SOURCE_DIR}/${_name} licenses/hidapi ${_name})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quivex)
set(CPACK_PACKAGE_VENDOR "the Quivex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quivex-${PROJECT_VERSION}-win32)
# Our component only: hidapi's own rules would add its pkg-config file.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Quivex;Quivex;/")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)
# Read by package-time.cmake, which runs inside cpack.
find_package(Git QUIET)
set(CPACK_QUIVEX_GIT_EXECUTABLE "${GIT_EXECUTABLE}")
set(CPACK_QUIVEX_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
include(CPack)
