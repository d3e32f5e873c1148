#pragma once
// Small histories for the history tests: in-memory histories built from lists of record times (in
// seconds after the history's origin), whose point p holds {t + p, t + p - 1, t + p + 1} at time t.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "history/HistDataRAM.h"
#include "project_model/PointDefList.h"

namespace histtest {

constexpr uint64_t kSecond = 10000000ull;

inline uint64_t At(double seconds) {
    return kHistNoTime + static_cast<uint64_t>(seconds * kSecond);
}

inline double Seconds(uint64_t t) {
    return static_cast<double>(static_cast<int64_t>(t - kHistNoTime)) / kSecond;
}

inline HistValue Sample(double seconds, int32_t p) {
    const auto v = static_cast<float>(seconds + p);
    return {v, v - 1, v + 1};
}

inline DeviceCord Cord(const char* controller = "Plant", const char* comm = "Line1",
                       const char* device = "3") {
    DeviceCord cord;
    std::strncpy(cord.controller, controller, 47);
    std::strncpy(cord.comm, comm, 47);
    std::strncpy(cord.device, device, 47);
    return cord;
}

inline MutableOVPointDefListImpl Points(std::initializer_list<const char*> names) {
    MutableOVPointDefListImpl defs;
    int32_t i = 0;
    for (const char* name : names) defs.Add(name, OVPointDef::Analog(i++, "degC", 1, 0, 100));
    return defs;
}

// One segment per list of times.
inline std::unique_ptr<HistDataRAM> Ram(OVPointDefList* points,
                                        std::initializer_list<std::vector<double>> segments,
                                        const DeviceCord& cord = Cord()) {
    auto ram = std::make_unique<HistDataRAM>(cord, points);
    for (const std::vector<double>& times : segments) {
        ram->CloseSegment();
        for (double t : times) {
            std::vector<HistValue> values;
            for (int32_t p = 0; p < ram->PointCount(); ++p) values.push_back(Sample(t, p));
            ram->AddRecord(At(t), values.data());
        }
    }
    return ram;
}

// Evenly spaced times: n records from `start`, `step` seconds apart.
inline std::vector<double> Times(int32_t n, double start = 0, double step = 10) {
    std::vector<double> times;
    for (int32_t i = 0; i < n; ++i) times.push_back(start + i * step);
    return times;
}

// The record times of every segment, in seconds.
inline std::vector<std::vector<double>> SegmentTimes(HistData* history) {
    std::vector<std::vector<double>> out(static_cast<size_t>(history->SegmentCount()));
    for (int32_t s = 0; s < history->SegmentCount(); ++s)
        for (int32_t r = 0; r < history->RecordCount(s); ++r)
            out[static_cast<size_t>(s)].push_back(Seconds(history->RecordTime(s, r)));
    return out;
}

inline std::vector<std::string> PointNames(HistData* history) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < history->GetPointNames()->Count(); ++i)
        names.emplace_back(history->GetPointNames()->Name(i));
    return names;
}

}  // namespace histtest
