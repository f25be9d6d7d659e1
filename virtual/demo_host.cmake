# The demo's launcher (scripts/run.sh): starts the staged Quivex.exe, then
# clicks Stop and EXIT through its window at the session's end.
add_executable(demo_host ${CMAKE_CURRENT_LIST_DIR}/demo_host.cpp)
target_link_options(demo_host PRIVATE -municode)
target_link_libraries(demo_host PRIVATE quivex_program_launcher)

# Everything the demo runs, for scripts/run.sh to build in one go.
add_custom_target(quivex_demo)
add_dependencies(quivex_demo Quivex demo_host virtual_hidapi virtual_xinput quivex_script_check
    quivex_session_judge_host)
