# Definition model: device clones, devices with remote blocks inserted into one channel, and the medium
# synthetic project.
if(TARGET support_projectgen)
  add_executable(bench_model ${CMAKE_CURRENT_LIST_DIR}/ModelBench.cpp)
  target_link_libraries(bench_model PRIVATE support_projectgen project_model benchmark::benchmark_main)
endif()
