# Modbus TCP round trips on loopback: the gateway transport against libmodbus's client, one server.
if(TARGET support_modbustcp)
  add_executable(bench_modbus_tcp ${CMAKE_CURRENT_LIST_DIR}/ModbusTcpBench.cpp)
  target_link_libraries(bench_modbus_tcp PRIVATE device_access support_modbustcp benchmark::benchmark)
endif()
# An absent device behind the Modbus TCP gateway and the server gateway, against "no such device".
if(TARGET support_modbustcp AND TARGET support_shp)
  add_executable(bench_gateway_absent_device ${CMAKE_CURRENT_LIST_DIR}/GatewayAbsentDeviceBench.cpp)
  target_link_libraries(bench_gateway_absent_device PRIVATE device_access support_modbustcp support_shp benchmark::benchmark)
endif()
