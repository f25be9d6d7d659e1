# The version record of Quivex.exe takes its numbers from the project's
# version, through res/version.h. A version record has four parts; missing
# ones count as 0.
foreach(_part PATCH TWEAK)
    if(PROJECT_VERSION_${_part} STREQUAL "")
        set(QUIVEX_VERSION_${_part} 0)
    else()
        set(QUIVEX_VERSION_${_part} ${PROJECT_VERSION_${_part}})
    endif()
endforeach()
set(QUIVEX_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${QUIVEX_VERSION_PATCH}.${QUIVEX_VERSION_TWEAK}")
configure_file(${PROJECT_SOURCE_DIR}/res/version.h.in ${PROJECT_BINARY_DIR}/res/version.h @ONLY)

if(TARGET Quivex)
    target_include_directories(Quivex PRIVATE ${PROJECT_BINARY_DIR}/res)
    # The resource compiler reports no header dependencies.
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/res/Quivex.rc TARGET_DIRECTORY Quivex
                 APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/res/version.h)
endif()
