#pragma once
// The running average of a run of history records: the mean time, per point the mean of the values
// that are not missing, the least min and the greatest max. Decimation levels and resampled views
// both average this way, so a record reads the same whichever of them made it.

#include <cstdint>
#include <vector>

#include "history/HistTypes.h"

class HistAverage {
public:
    explicit HistAverage(int32_t points);

    void Reset();
    // One record: its time, then each point that takes part.
    void AddTime(uint64_t t);
    void AddPoint(int32_t p, const HistValue& v);
    void AddRecord(uint64_t t, const HistValue* values);
    // One raw sample of every point: each value stands for its own min and max.
    void AddSample(const float* values);

    int32_t Count() const { return count_; }
    int32_t Points() const { return static_cast<int32_t>(valueSum_.size()); }
    // The average of the records added (Count() > 0); a point without a value reads as missing.
    uint64_t Time() const;
    void Values(HistValue* out) const;

private:
    // Ticks after kHistNoTime, summed wide: a history from outside (a blob) may hold any times, and
    // the sum of a few far from kHistNoTime leaves the range of 64 bits. Their mean never does.
    __int128 timeSum_ = 0;
    int32_t count_ = 0;
    std::vector<double> valueSum_;
    std::vector<int32_t> present_;
    std::vector<float> min_;
    std::vector<float> max_;
};
