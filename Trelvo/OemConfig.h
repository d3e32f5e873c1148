#pragma once
// The build's OEM configuration: the values compiled in, and the configuration resource (RCDATA 103,
// key=value lines) that may replace them before anything else runs.

#include <cstdint>

inline constexpr uint16_t kOemConfigResourceId = 103;
inline constexpr int32_t kSearchTextCount = 32;

// The application name: the window title's first part and the settings file's name.
const char* ApplicationName();
// Whether the main dialog offers the network-controller method.
bool NetworkControllerMethodEnabled();
// The "Server Gateway" method is offered only when the OEM configuration says ServerGateway=true.
bool ServerGatewayMethodEnabled();
// The text a program file's name must contain, per core (nothing reads it).
extern const char* HexFileSearchStr[kSearchTextCount];

// Reads the resource into the values above; false with "Read OEM RCData Error:" without one.
bool ReadOEMConfig(const char** errorText);
// Applies a configuration text (key=value lines) as the resource's content is applied.
void ApplyOemConfigText(const char* text);
// Puts every value back to its compiled-in default.
void ResetOemConfig();
