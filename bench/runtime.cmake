# Controller run-time and history: a request routed through the guards to a comm run-time, and a
# record added to the history of a device of 100 points.
if(TARGET support_runtime)
  add_executable(bench_runtime ${CMAKE_CURRENT_LIST_DIR}/RuntimeBench.cpp)
  target_link_libraries(bench_runtime PRIVATE support_runtime runtime history benchmark::benchmark_main)
endif()

# Register reads per second through the Modbus scan manager against libmodbus's own client loop on
# the same libmodbus RTU slave.
if(TARGET support_serial)
  add_executable(bench_mbscan ${CMAKE_CURRENT_LIST_DIR}/MBScanBench.cpp)
  target_link_libraries(bench_mbscan PRIVATE runtime device_access support_serial benchmark::benchmark)
endif()

# Scanner cycle time of a physical comm port against fieldsim on a paced pty.
if(TARGET support_runtime AND TARGET fieldsim_lib)
  add_executable(bench_scanner_cycle ${CMAKE_CURRENT_LIST_DIR}/ScannerCycleBench.cpp)
  target_link_libraries(bench_scanner_cycle PRIVATE support_runtime support_diag runtime_sim fieldsim_lib
                        benchmark::benchmark)
endif()
