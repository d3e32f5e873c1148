# Project files (current, older pages, legacy import) and page files.
trelvo_fuzzer(fuzz_project_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_project_file.cpp LIBS project_model REACHING 6)
