# Readers of the definition model's records, and the formula compiler.
trelvo_fuzzer(fuzz_model_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_model_records.cpp LIBS project_model REACHING 7)
trelvo_fuzzer(fuzz_fx_formula SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_fx_formula.cpp LIBS fx_compiler REACHING 1)
trelvo_fuzzer(fuzz_image_builders SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_image_builders.cpp LIBS image_builders REACHING 5)
