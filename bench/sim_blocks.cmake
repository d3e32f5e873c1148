# Simulated function blocks: steps per second of one simulated device of 500 blocks.
add_executable(bench_sim_blocks ${CMAKE_CURRENT_LIST_DIR}/SimBlocksBench.cpp)
target_link_libraries(bench_sim_blocks PRIVATE trelvo_options runtime_sim benchmark::benchmark_main)

# The same device stepped through the simulated port's step.
add_executable(bench_sim_port ${CMAKE_CURRENT_LIST_DIR}/SimPortBench.cpp)
target_link_libraries(bench_sim_port PRIVATE trelvo_options runtime_sim benchmark::benchmark_main)
