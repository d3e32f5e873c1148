# Multi-frame messages on loopback: a paced megabyte and an unpaced ten kilobytes.
add_executable(bench_udp ${CMAKE_CURRENT_LIST_DIR}/UdpMultiBench.cpp)
target_link_libraries(bench_udp PRIVATE udp_multiframe benchmark::benchmark_main)
