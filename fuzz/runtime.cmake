# Modbus and device replies into the run-time's managers and a device run-time.
trelvo_fuzzer(fuzz_runtime_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_runtime_replies.cpp
              LIBS runtime project_model device_access REACHING 1)
# The firmware record handed to a background flash.
trelvo_fuzzer(fuzz_flash_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_flash_image.cpp
              LIBS runtime project_model device_access REACHING 1)

# A simulated device's file of settable values.
trelvo_fuzzer(fuzz_sim_nv_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sim_nv_file.cpp LIBS runtime_sim project_model REACHING 2)
