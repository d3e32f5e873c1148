# Controller run-time and history: a request routed through the guards to a comm run-time, and a
# record added to the history of a device of 100 points.
if(TARGET support_runtime)
  add_executable(bench_runtime ${CMAKE_CURRENT_LIST_DIR}/RuntimeBench.cpp)
  target_link_libraries(bench_runtime PRIVATE support_runtime runtime history benchmark::benchmark_main)
endif()
