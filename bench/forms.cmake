# Forms: a tree view built item by item, the cost per item at two sizes of the tree.
if(TARGET forms)
  add_executable(bench_forms_tree ${CMAKE_CURRENT_LIST_DIR}/FormsTreeBench.cpp)
  target_link_libraries(bench_forms_tree PRIVATE trelvo_options forms benchmark::benchmark_main)
endif()
