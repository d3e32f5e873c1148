# Project files: loading from and saving to a buffer, next to memcpy and a bare walk of the headers.
if(TARGET support_projectgen)
  add_executable(bench_project_files ${CMAKE_CURRENT_LIST_DIR}/ProjectFileBench.cpp)
  target_link_libraries(bench_project_files PRIVATE support_projectgen project_model benchmark::benchmark_main)
endif()
