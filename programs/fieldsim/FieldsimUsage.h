#pragma once
// fieldsim's usage: its options, the device settings, the faults and the config-file form.

namespace fieldsim {

const char* UsageText();

}  // namespace fieldsim
