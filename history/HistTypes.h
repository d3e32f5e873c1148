#pragma once
// The small records of the history: the missing-value marker, the no-time stamp, a point's value
// triple, a time span and the cord that names a recorded device.

#include <cstdint>

// A value, min or max that is not known (f32 bits 0xFCF0BDC2).
inline constexpr float kHistMissingValue = -1e37f;
// 2000-01-01 00:00:00 UTC as a FILETIME: what spans and times that do not exist answer.
inline constexpr uint64_t kHistNoTime = 125911584000000000ull;

inline bool IsHistMissing(float v) {
    return v == kHistMissingValue;
}

// Also the on-disk and on-wire form: value, min, max.
struct HistValue {
    float value = kHistMissingValue;
    float min = kHistMissingValue;
    float max = kHistMissingValue;
};
static_assert(sizeof(HistValue) == 12);

struct HistTimeSpan {
    uint64_t start = kHistNoTime;
    uint64_t end = kHistNoTime;

    // With this span a: 0 when b lies wholly before or after a; b starting before a: 4 when b covers
    // a, else 2; b starting within a: 3 when b lies inside a, else 1. Times compare signed.
    int32_t Compare(const HistTimeSpan& b) const;
};

// Stored as is in history blobs: three NUL-terminated names of at most 47 characters.
struct DeviceCord {
    char controller[48] = {};
    char comm[48] = {};
    char device[48] = {};

    bool Equals(const DeviceCord& other) const;
    // "%s.%s.%s" into out (at most size - 1 characters).
    const char* Format(char* out, int32_t size) const;
};
static_assert(sizeof(DeviceCord) == 144);

// The rounding of every interval: half away from zero, saturated to the i32 range.
int32_t RoundInterval(double x);
// 10^level, saturated.
int32_t LevelScale(int32_t level);
// The mean interval of `records` records over `span`, times 10^level, rounded and at least 1; fewer
// than two records give 10^level.
int32_t IntervalSeconds(const HistTimeSpan& span, int32_t records, int32_t level);
