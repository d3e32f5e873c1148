#pragma once
// The dialog resources of the non-volatile, clock and Modbus-parameter jobs.

#include <cstdint>

#include "forms/forms_src/ItemDef.h"

inline constexpr uint32_t kDateTimeDialogId = 551;
inline constexpr uint32_t kModbusParamsDialogId = 571;
inline constexpr uint32_t kReadNVDialogId = 576;
inline constexpr uint32_t kWriteNVDialogId = 577;

// Registers the templates once; later calls do nothing.
void RegisterJobTemplates();

// The item table of dialog 571: the 33 second-port options of combo 1059.
const ItemDef* const* ModbusParamsItemDefs();
// "Same As(COM1)" for option 0, "Fixed at (n)" for 1..32; "" outside.
const char* Com2OptionText(int32_t option);
