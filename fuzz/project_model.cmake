# Readers of the definition model's records, and the formula compiler.
trelvo_fuzzer(fuzz_model_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_model_records.cpp LIBS project_model REACHING 7)
trelvo_fuzzer(fuzz_fx_formula SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_fx_formula.cpp LIBS fx_compiler REACHING 1)
trelvo_fuzzer(fuzz_device_images SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_device_images.cpp LIBS device_images REACHING 5)
