# Device protocol requests over the serial transport against the simulator on a pty.
add_executable(bench_device_protocol ${CMAKE_CURRENT_LIST_DIR}/DeviceProtocolBench.cpp)
target_link_libraries(bench_device_protocol PRIVATE device_access fieldsim_lib benchmark::benchmark)
