# quivex_warnings_as_errors(dir): -Werror for every target compiled in dir and
# in the folders below it that belong to this project. Walking the folders,
# rather than naming targets, lets a new target or folder be covered as it
# comes; third-party code built here (hidapi, patched in the build tree, GoogleTest from the
# system's sources) keeps its own warnings.
function(quivex_warnings_as_errors dir)
    get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            target_compile_options(${_target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
        endif()
    endforeach()
    get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    set(_deps "${PROJECT_SOURCE_DIR}/.deps")
    foreach(_sub IN LISTS _subdirs)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${_sub}" NORMALIZE _ours)
        cmake_path(IS_PREFIX _deps "${_sub}" NORMALIZE _third_party)
        cmake_path(IS_PREFIX QUIVEX_HIDAPI_PATCHED_DIR "${_sub}" NORMALIZE _hidapi)
        if(_ours AND NOT _third_party AND NOT _hidapi)
            quivex_warnings_as_errors("${_sub}")
        endif()
    endforeach()
endfunction()
