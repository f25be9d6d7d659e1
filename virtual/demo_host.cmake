# The demo's launcher (scripts/run.sh): installs the virtual bus, starts the
# staged Quivex.exe on it, then clicks Stop and EXIT through its window at the
# session's end and takes the bus away.
add_executable(demo_host ${CMAKE_CURRENT_LIST_DIR}/demo_host.cpp)
target_link_options(demo_host PRIVATE -municode)
target_link_libraries(demo_host PRIVATE quivex_program_launcher virtual_stack)

# Everything the demo runs, for scripts/run.sh to build in one go: the
# 64-bit program and test parts as well, which it runs where this machine
# runs no 32-bit code.
add_custom_target(quivex_demo)
add_dependencies(quivex_demo demo_host quivex_script_check quivex_session_judge_host Quivex virtual_xinput
    stack_cfgmgr32)
if(TARGET quivex_virtual_bus)
    add_dependencies(quivex_demo quivex_virtual_bus quivex_x86_parts)
endif()
