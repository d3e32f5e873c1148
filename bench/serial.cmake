# Modbus CRC-16 throughput against libmodbus's table CRC, and an RTU round trip on a pty pair.
if(TARGET support_serial)
  add_executable(bench_serial ${CMAKE_CURRENT_LIST_DIR}/SerialBench.cpp)
  target_link_libraries(bench_serial PRIVATE modbus serial_port support_serial benchmark::benchmark)
endif()

# Two-register reads through a paced pty relay to a libmodbus RTU server: libmodbus's RTU client and
# our serial transport, one request of each in turn.
if(TARGET support_serial)
  add_executable(bench_serial_line ${CMAKE_CURRENT_LIST_DIR}/SerialLineBench.cpp)
  target_link_libraries(bench_serial_line PRIVATE device_access support_serial benchmark::benchmark)
endif()
