# Start-up: the time to the first window of the program and of a bare Qt dialog with as many
# controls (the floor), measured by an X client that starts both the same way.
if(TARGET trelvo)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  find_package(X11 REQUIRED)
  add_executable(bench_startup_floor ${CMAKE_CURRENT_LIST_DIR}/StartupFloor.cpp)
  target_link_libraries(bench_startup_floor PRIVATE trelvo_options Qt6::Widgets)
  add_executable(bench_startup_probe ${CMAKE_CURRENT_LIST_DIR}/StartupProbe.cpp)
  target_link_libraries(bench_startup_probe PRIVATE trelvo_options X11::X11)
endif()
