# Modbus TCP round trips on loopback: the gateway transport against libmodbus's client, one server.
if(TARGET support_modbustcp)
  add_executable(bench_modbus_tcp ${CMAKE_CURRENT_LIST_DIR}/ModbusTcpBench.cpp)
  target_link_libraries(bench_modbus_tcp PRIVATE device_access support_modbustcp benchmark::benchmark)
endif()
