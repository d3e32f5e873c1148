# Modbus through a network controller on loopback: the upload application's transport against the
# controller simulator, on the local network and through a name server of our own.
if(TARGET fieldsim_lib AND TARGET support_vnode)
  add_executable(bench_network_controller ${CMAKE_CURRENT_LIST_DIR}/NetworkControllerBench.cpp)
  target_link_libraries(bench_network_controller PRIVATE network_controller_esp32 fieldsim_lib support_vnode support_udp
                        benchmark::benchmark)
endif()
# What the transport's guards cost against their controls: mostly-off registers, an absent device.
if(TARGET fieldsim_lib)
  add_executable(bench_network_controller_guards ${CMAKE_CURRENT_LIST_DIR}/NetworkControllerGuardBench.cpp)
  # The controller bench of the tests reports a simulator that does not start as a test failure.
  target_link_libraries(bench_network_controller_guards PRIVATE network_controller_esp32 fieldsim_lib GTest::gtest
                        benchmark::benchmark)
endif()
