/*
 * Lends each client's descriptor in turn to one libmodbus context, which reads a request and
 * answers it from the register mapping. The single serving thread makes this sharing possible.
 */
#include "tests/support/modbustcp/LibmodbusTcpServer.h"

LibmodbusTcpServer::LibmodbusTcpServer(int registerCount) {
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(0, 0, registerCount, registerCount);
    if (mapping_) {
        for (int i = 0; i < registerCount; ++i) {
            mapping_->tab_registers[i] = static_cast<uint16_t>(0x1000 + i);
            mapping_->tab_input_registers[i] = static_cast<uint16_t>(0x1000 + i);
        }
    }
}

LibmodbusTcpServer::~LibmodbusTcpServer() {
    // Joins the serving thread before the mapping and context that Serve uses are freed.
    Stop();
    if (mapping_) modbus_mapping_free(mapping_);
    if (ctx_) modbus_free(ctx_);  // the descriptors belong to the server
}

bool LibmodbusTcpServer::Serve(int fd) {
    if (!ctx_ || !mapping_) return false;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(ctx_, fd);
    const int length = modbus_receive(ctx_, query);
    if (length <= 0) return false;
    if (modbus_reply(ctx_, query, length, mapping_) > 0) answered_.Add();
    return true;
}
