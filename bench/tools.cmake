# Foundation library: record streams and digests.
add_executable(bench_tools ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp)
target_link_libraries(bench_tools PRIVATE trelvo_options tools_src benchmark::benchmark_main)
