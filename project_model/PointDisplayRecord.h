#pragma once
// How a page shows one value of the project: the names of its controller, comm channel, device and
// block, and the display settings. Stored as record 8005.

#include <cstdint>

class pStreamW;
class pStreamR;
struct PointAddress;

struct PointDisplayRecord {
    char controllerName[48] = {};
    char commName[48] = {};
    char deviceAddress[48] = {};  // the device's Modbus address as decimal text
    char blockName[48] = {};
    char units[48] = {};
    int32_t formatIndex = 0;
    float rangeMin = 0.0f;
    float rangeMax = 100.0f;
    uint8_t valueFlag = 0;
    char text[1024] = {};
    char label[64] = {};
    char secondText[256] = {};
    uint8_t digital = 0;
    uint8_t secondFlag = 0;
    // 20 bytes stored as they lie in memory: three i32, two f32.
    struct Settings {
        int32_t i[3] = {0, 0, 0};
        float f[2] = {-1.0e37f, -1.0e37f};
    } settings;
    uint8_t thirdFlag = 1;
    uint8_t followDefinition = 1;  // refresh units, format, range and digital from the block
    uint8_t fourthFlag = 0;
    float timeSpan = 7200.0f;  // seconds
    char thirdText[256] = {};
    uint8_t flags[2] = {0, 0};
    int32_t values[3] = {0, 0, 0};

    // Record 8005 version 202 as a child of `parent`.
    void Write(pStreamW* parent) const;
    // Reads the record 8005 at the parent's cursor; fields the record does not hold keep their values.
    void Read(pStreamR* parent);

    // Sets the four names from an address (the device address as decimal text), each cut to 47.
    void SetNamesFrom(const PointAddress& address);
    // The address the four names make (PointAddress::Init with the device text read as a number).
    PointAddress Address() const;
};
static_assert(sizeof(PointDisplayRecord::Settings) == 20);
