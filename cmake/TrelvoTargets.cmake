# Shared build settings and the helpers every folder uses to declare its targets.

add_library(trelvo_options INTERFACE)
target_include_directories(trelvo_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(trelvo_options INTERFACE cxx_std_20)
target_compile_options(trelvo_options INTERFACE -Wall -Wextra -Werror)
find_package(Threads REQUIRED)
target_link_libraries(trelvo_options INTERFACE Threads::Threads)

# trelvo_library(<name> SOURCES ... [DEPS ...])
# One static library per source folder; DEPS are linked publicly.
function(trelvo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC trelvo_options ${A_DEPS})
endfunction()

# trelvo_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest executable whose cases are registered with CTest one by one.
# Every case runs offscreen and under a watchdog (the CTest timeout).
function(trelvo_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE trelvo_options ${A_LIBS} GTest::gmock GTest::gtest_main)
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY TRELVO_THREADING_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # List-valued properties (several labels, two environment variables) do not survive
  # gtest_discover_tests' PROPERTIES, so a script that CTest reads after the discovered list sets
  # them on every case.
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties_file}
    "foreach(test_case IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test_case}\" PROPERTIES\n"
    "    LABELS \"${A_LABELS}\"\n"
    "    TIMEOUT ${A_TIMEOUT}\n"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;TRELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()
