#pragma once
// One text setting of the local-machine registry store with its built-in default: the default is
// used when the value is missing, empty or the store cannot be read.

#include <string>

std::string RegistrySettingText(const char* keyPath, const char* valueName, const char* fallback);
