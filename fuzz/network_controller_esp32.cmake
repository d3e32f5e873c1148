# Dev32 frames from a device, opened without and with a password, and every reply record decoded.
trelvo_fuzzer(fuzz_dev32_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dev32_frames.cpp LIBS network_controller_esp32 REACHING 2)
# Reply records of the block, recording, device-state, image and proxy commands.
trelvo_fuzzer(fuzz_dev32_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dev32_records.cpp LIBS network_controller_esp32 REACHING 7)
