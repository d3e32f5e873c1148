# Program images: the largest PIC18, Dravik and DEV32 devices their formats allow, and every device of the
# medium synthetic project.
if(TARGET support_projectgen)
  add_executable(bench_image_builders ${CMAKE_CURRENT_LIST_DIR}/DeviceImageBench.cpp)
  target_link_libraries(bench_image_builders PRIVATE support_projectgen image_builders benchmark::benchmark_main)
endif()
