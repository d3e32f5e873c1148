#pragma once
// The units, number format, range and named states of a block value, and the built-in scales.

#include <cstdint>
#include <vector>

struct StateEntry {
    char name[20] = {};
    float value = 0.0f;
};
using StateList = std::vector<StateEntry>;

struct ValueFormat {
    StateList states;  // sorted by value
    char units[16] = {};
    int32_t formatIndex = 0;  // 0..15 into the format strings
    float min = 0.0f;
    float max = 100.0f;

    ValueFormat() = default;
    ValueFormat(const char* units, int32_t formatIndex, float min, float max);

    // Copies states (names cut to 19), format index, range and units (cut to 15).
    void Assign(const ValueFormat& scale);
    // The text of a value, at most 63 characters, into out.
    char* FormatValue(char out[64], bool useStates, float value) const;
    // Rebuilds the states from lines of "value, name"; min and max follow the first and last state.
    void ParseStates(const char* text);
};

// The built-in scales share the value format's layout.
using PointScale = ValueFormat;

// The printf format of a format index; indexes outside 0..15 use the format of index 0.
const char* ValueFormatString(int32_t formatIndex);

// Built-in scales.
extern const PointScale kScaleGeneric;
extern const PointScale kScaleTemperature;
extern const PointScale kScaleCounts;
extern const PointScale kScaleCurrent10;
extern const PointScale kScaleCurrent20;
extern const PointScale kScaleCurrent50;
extern const PointScale kScaleInputDelta;
extern const PointScale kScaleDeviceAddress;
extern const PointScale kScaleLoopTime;
extern const PointScale kScaleLastComm;
extern const PointScale kScaleResets;
extern const PointScale kScaleCalibrationOffset;
extern const PointScale kScaleErrorCounts;
extern const PointScale kScaleMemory;
extern const PointScale kScaleUsagePercent;
extern const PointScale kScaleTasks;
extern const PointScale kScaleFlags;
extern const PointScale kScaleConnections;
extern const PointScale kScaleSerial;

// The scales of AI types 0..14; null outside.
const PointScale* AITypeScale(int32_t aiType);
constexpr int32_t kAITypeCount = 15;

// A named diagnostic value of a device.
struct DiagPoint {
    const char* name;
    int32_t index;
    const PointScale* scale;
};
// "Device Address", index 0: the one diagnostic point the definitions use.
extern const DiagPoint kDeviceAddressDiagPoint;
