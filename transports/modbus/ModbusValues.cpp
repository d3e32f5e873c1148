/*
 * Converts between scaled values and register integers, and turns exception and function codes
 * into names. Both name lookups compare the code with the table size before indexing, so a code
 * beyond the table gets a fixed text.
 */
#include "transports/modbus/ModbusValues.h"

#include <cmath>

#include "transports/modbus/ModbusFunctions.h"

int32_t ScaleToRegister(float value, float scale) {
    float p = value * scale;
    // The cast at the end cuts toward zero, so a half is added away from zero first: 12.25 x 10 =
    // 122.5 becomes 123.0 and gives 123, and -122.5 gives -123.
    p = p > 0 ? p + 0.5f : p - 0.5f;
    // Out of range (NaN included) never reaches the integer conversion.
    if (!(p < 32767.0f)) return std::isnan(p) ? 0 : 32767;
    if (p <= -32768.0f) return -32768;
    return static_cast<int32_t>(p);
}

// The scale must not be 0 for a finite result; raw 125 with scale 10 gives 12.5.
float ScaleFromRegister(float scale, int32_t raw) {
    return static_cast<float>(raw) / scale;
}

const char* ModbusExceptionName(uint32_t code) {
    static const char* const kNames[] = {
        "Unknown Exception 00", "ILLEGAL FUNCTION",     "ILLEGAL DATA ADDRESS",     "ILLEGAL DATA VALUE",
        "SLAVE DEVICE FAILURE", "ACKNOWLEDGE",          "SLAVE DEVICE BUSY",        "Unknown Exception 07",
        "MEMORY PARITY ERROR",  "Unknown Exception 09", "GATEWAY PATH UNAVAILABLE", "No Responce"};
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "Unknown Exception code";
}

const char* ModbusFunctionName(uint32_t code) {
    static const char* const kNames[] = {"Undefined Function 00", "READ_COIL",
                                         "READ_DISCRETE_INPUT",   "READ_HOLDING_REG",
                                         "READ_INPUT_REG",        "WRITE_SINGLE_COIL",
                                         "WRITE_SINGLE_REG",      "Undefined Function 07",
                                         "Undefined Function 08", "Undefined Function 09",
                                         "Undefined Function 10", "Undefined Function 11",
                                         "Undefined Function 12", "Undefined Function 13",
                                         "Undefined Function 14", "Undefined Function 15",
                                         "WRITE_MULTIPLE_REG"};
    // Tested before the table, whose entries end at code 16, while this code is 70.
    if (code == kDeviceFunction) return "OVELTA_CMD";
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "Unknown Function code";
}
