# Parsers of the foundation library that read outside bytes.
trelvo_fuzzer(fuzz_record_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_record_stream.cpp LIBS tools_src REACHING 5)
trelvo_fuzzer(fuzz_settings_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_text.cpp LIBS device_access tools_src REACHING 2)
trelvo_fuzzer(fuzz_modbus_tcp_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_modbus_tcp_reply.cpp LIBS modbus_tcp REACHING 1)
trelvo_fuzzer(fuzz_lzo_unpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_lzo_unpack.cpp LIBS tools_src REACHING 2)
trelvo_fuzzer(fuzz_http_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_json.cpp LIBS http_json REACHING 3)
