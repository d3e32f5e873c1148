# Device replies read by the device protocol, and requests answered by the simulator.
trelvo_fuzzer(fuzz_device_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_device_replies.cpp LIBS device_access REACHING 1)
trelvo_fuzzer(fuzz_fieldsim_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_fieldsim_requests.cpp LIBS fieldsim_lib REACHING 1)
# The firmware image record and the device program text file.
trelvo_fuzzer(fuzz_firmware_and_program_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_firmware_and_program_text.cpp
  LIBS device_access REACHING 2)
# What a server gateway and the HTTP device-access service send back.
trelvo_fuzzer(fuzz_server_gateway_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_gateway_replies.cpp
  LIBS device_access shp REACHING 3)
trelvo_fuzzer(fuzz_service_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_service_replies.cpp LIBS device_access http_json REACHING 2)
# What an Ethernet-to-Modbus gateway sends back, through its transport on a loopback connection.
trelvo_fuzzer(fuzz_gateway_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gateway_replies.cpp LIBS device_access REACHING 4)
# Bursts from a serial line, cut into frames and judged as answers.
trelvo_fuzzer(fuzz_rtu_bursts SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rtu_bursts.cpp LIBS device_access REACHING 3)
