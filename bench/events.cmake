# Foundation library: event flag round trips with other threads waiting.
add_executable(bench_events ${CMAKE_CURRENT_LIST_DIR}/EventsBench.cpp)
target_link_libraries(bench_events PRIVATE trelvo_options tools_src benchmark::benchmark_main)
