# History recorder: bytes of one device-hour at the default rate, against the recorder's cap.
if(TARGET support_clock)
  add_executable(bench_history ${CMAKE_CURRENT_LIST_DIR}/HistoryBench.cpp)
  target_link_libraries(bench_history PRIVATE history support_clock benchmark::benchmark_main)
endif()
