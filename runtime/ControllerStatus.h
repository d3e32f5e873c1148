#pragma once
// The records that CtrlGetStatus and GetRecInfo fill. A network controller fills every field from its
// controller's reply; the local run-time writes the fields its operations name.

#include <cstdint>
#include <vector>

struct ControllerStatus {
    uint32_t flags = 0;  // 0x80 while history recording is on
    uint64_t stampSum = 0;
    uint64_t secondStampSum = 0;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    char version[256] = {};
    char text1[256] = {};
    char text2[256] = {};
    uint64_t time = 0;
    uint64_t time2 = 0;
    char text3[64] = {};
    uint32_t word3 = 0;
    uint32_t word4 = 0;
    uint8_t nvChanged = 0;
    std::vector<uint32_t> cycleTimes;  // ms: the internal device first, then each comm port
    uint32_t recordRate = 0;
    char nodeName[32] = {};
    char cloudHistName[128] = {};
    char cloudHistAccount[128] = {};
    char text4[128] = {};
    uint32_t recordVersion = 0;
    uint32_t word5 = 0;
    uint32_t serialNumber = 0;
    uint64_t time3 = 0;
    uint32_t word6 = 0;
    uint64_t lastNvSave = 0;
};

struct RecInfo {
    uint64_t recordingStamp = 0;
    uint32_t recordRate = 0;
    uint8_t recording = 0;
    char accountName[64] = {};
    char historyName[64] = {};
};

// Status flags of the local run-time.
inline constexpr uint32_t kStatusFlagsLocal = 0x60;
inline constexpr uint32_t kStatusFlagRecording = 0x80;
