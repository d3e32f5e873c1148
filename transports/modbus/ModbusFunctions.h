#pragma once
// The Modbus function codes this system sends, checks and names, and function 70, which carries the
// device protocol of the product family. An exception reply sets the high bit of the request's code.

#include <cstdint>

inline constexpr uint8_t kModbusReadCoils = 1;
inline constexpr uint8_t kModbusReadDiscreteInputs = 2;
inline constexpr uint8_t kModbusReadHoldingRegisters = 3;
inline constexpr uint8_t kModbusReadInputRegisters = 4;
inline constexpr uint8_t kModbusWriteSingleCoil = 5;
inline constexpr uint8_t kModbusWriteSingleRegister = 6;
inline constexpr uint8_t kModbusDiagnostics = 8;
inline constexpr uint8_t kModbusWriteMultipleCoils = 15;
inline constexpr uint8_t kModbusWriteMultipleRegisters = 16;
inline constexpr uint8_t kModbusMaskWriteRegister = 22;
inline constexpr uint8_t kModbusReadWriteMultipleRegisters = 23;
inline constexpr uint8_t kDeviceFunction = 0x46;

inline constexpr uint8_t kModbusExceptionBit = 0x80;
