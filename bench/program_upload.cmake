# A whole program upload through the device programmer against the simulator on a pty.
add_executable(bench_program_upload ${CMAKE_CURRENT_LIST_DIR}/ProgramUploadBench.cpp)
target_link_libraries(bench_program_upload PRIVATE device_access fieldsim_lib benchmark::benchmark)
