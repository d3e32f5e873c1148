# Shared build settings and the helpers every folder uses to declare its targets.

add_library(trelvo_options INTERFACE)
target_include_directories(trelvo_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(trelvo_options INTERFACE cxx_std_20)
target_compile_options(trelvo_options INTERFACE -Wall -Wextra)
# The presets turn warnings into errors; a plain build with another compiler version only warns, so a
# new false positive of that compiler does not stop a user's build.
option(TRELVO_WERROR "Treat compiler warnings as errors" OFF)
if(TRELVO_WERROR)
  target_compile_options(trelvo_options INTERFACE -Werror)
endif()
find_package(Threads REQUIRED)
target_link_libraries(trelvo_options INTERFACE Threads::Threads)
# lld links the sanitizer builds' hundred programs in less than half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TRELVO_HAVE_LLD)
if(TRELVO_HAVE_LLD)
  target_link_options(trelvo_options INTERFACE -fuse-ld=lld)
endif()

# trelvo_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...])
# One static library per source folder. PUBLIC: what the library's headers include, so its users need
# it too; PRIVATE: what only its sources include. Every target shares one include root, so the
# compiler cannot refuse an include no line declares: scripts/check-includes.py does, against the
# drawing in cmake/library-drawing.txt.
# Its sources are compiled in batches of 16, as the tests' are (see trelvo_test): a name with internal
# linkage must be unique within its library.
function(trelvo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "trelvo_library(${name}): unexpected ${A_UNPARSED_ARGUMENTS}; "
                        "name dependencies after PUBLIC (the headers include them) or PRIVATE")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC trelvo_options ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# trelvo_program(<name> SOURCES ... [LIBS ...])
# A program people run. Every program lands in <build>/bin, wherever its sources live, so that the
# paths the README gives stay the same when sources move.
function(trelvo_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE trelvo_options ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# In a build with UBSan, the tests' own sources keep only its integer checks (signed overflow, shifts,
# division by zero): its other checks, in the test framework's macros and templates, made a test
# source take from a few to over twenty per cent longer to build. The libraries under test keep every
# check, and the tests' own memory errors are still AddressSanitizer's to catch.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
  set(TRELVO_TEST_CODE_SANITIZE -fno-sanitize=undefined
                                -fsanitize=signed-integer-overflow,shift,integer-divide-by-zero)
endif()

# The sanitizer builds link their programs at a fixed address. A position-independent program of
# that build carries over a million relocations (the sanitizers' data about every global and every
# check points into the program), and every start of it writes them all before main: some 40 % of
# the processor time the desktop's test program took to start and end, and each test case is a
# process of its own. These builds are for testing; the release build keeps its programs
# position-independent.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*(address|thread)")
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# trelvo_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [AS_USER])
# A GoogleTest executable whose cases are registered with CTest one by one.
# Every case runs offscreen and under a watchdog (the CTest timeout).
# AS_USER: the program touches files, sockets or lines where root gets through and a user does not;
# scripts/test-unprivileged.sh runs it once more as an ordinary user. A program that links the pty
# pair or the simulator opens a line and is run so without the flag.
function(trelvo_test name)
  cmake_parse_arguments(A "AS_USER" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  # Test sources are compiled in batches: the test framework's headers and templates then cost once
  # per batch, not once per file, which roughly halves the time to build the tests. A test file's
  # helpers therefore live in a namespace of their own or carry names no other file of the program
  # uses. The anonymous-namespace fixtures are fine in one batch; GCC only warns because the batch
  # includes them.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>
                                         ${TRELVO_TEST_CODE_SANITIZE})
  target_link_libraries(${name} PRIVATE trelvo_options ${A_LIBS} GTest::gmock GTest::gtest_main)
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY TRELVO_THREADING_TESTS ${name})
  endif()
  if(A_AS_USER OR "support_serial" IN_LIST A_LIBS OR "fieldsim_lib" IN_LIST A_LIBS)
    set_property(GLOBAL APPEND PROPERTY TRELVO_AS_USER_TESTS ${name})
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
