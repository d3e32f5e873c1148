# The history blob reader and the usage table.
trelvo_fuzzer(fuzz_history_blob SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_history_blob.cpp LIBS history REACHING 3)
