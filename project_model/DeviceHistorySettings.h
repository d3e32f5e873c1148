#pragma once
// The history options of a device and its list of history points; record 2003 with one 2002 per point.

#include <cstdint>
#include <vector>

#include "tools/tools_src/RefHolder.h"

class pStreamW;
class pStreamR;

struct DeviceHistoryPoint {
    char blockName[16] = {};
    char secondText[16] = {};
    uint8_t optionA = 0;
    uint8_t optionB = 0;
    uint8_t optionC = 1;
    uint8_t optionD = 0;
    uint8_t optionE = 0;

    // Record 2002 version 108 (options D, E, C in that order).
    void Save(pStreamW* parent) const;
    void Load(pStreamR* parent);
};

struct DeviceHistorySettings {
    uint8_t option1 = 0;
    uint32_t value1 = 300;
    std::vector<RefHolder<DeviceHistoryPoint>> points;
    uint8_t option2 = 1;
    uint32_t value2 = 10;
    uint8_t option3 = 0;
    uint32_t value3 = 5;
    uint8_t option4 = 0;
    uint8_t option5 = 1;
    uint32_t value4 = 7;
    uint8_t option6 = 0;
    uint8_t option7 = 0;
    uint8_t option8 = 0;
    uint8_t option9 = 0;

    // Record 2003 version 109.
    void Save(pStreamW* parent) const;
    // Reads record 2003 at the parent's cursor; fields the record does not hold keep their values.
    void Load(pStreamR* parent);
};
