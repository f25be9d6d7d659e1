# Run by cpack before it builds the archive (CPACK_PROJECT_CONFIG_FILE).
# CPack (3.25 as well) stamps every archive entry with SOURCE_DATE_EPOCH when
# that is set in its environment, instead of the staged files' times. The
# value is the commit's date, read here at packaging time so that a build
# tree that outlives a commit still stamps the commit it packs.
# Zip entries hold local time: make it the same for every builder.
set(ENV{TZ} UTC0)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()  # whoever builds has chosen a time
endif()

set(_epoch "")
if(CPACK_QUIVEX_GIT_EXECUTABLE)
    execute_process(
        COMMAND "${CPACK_QUIVEX_GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${CPACK_QUIVEX_SOURCE_DIR}"
        OUTPUT_VARIABLE _epoch
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
        RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0 OR NOT _epoch MATCHES "^[0-9]+$")
        set(_epoch "")
    endif()
endif()
if(_epoch STREQUAL "")
    # No repository (a source tarball, say): a fixed time, 1980-01-01, the
    # earliest a zip entry can hold.
    set(_epoch 315532800)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
