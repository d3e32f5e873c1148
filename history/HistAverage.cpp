/*
 * Gathers sums, counts and extremes record by record, and divides only when Time or Values is
 * asked. Times and points are counted apart, so a point missing from some records is averaged over
 * its own samples alone.
 */
#include "history/HistAverage.h"

#include <cfloat>
#include <cstddef>

// The other vectors take their size from valueSum_, which must stay declared before them.
HistAverage::HistAverage(int32_t points)
    : valueSum_(static_cast<std::size_t>(points < 0 ? 0 : points)),
      present_(valueSum_.size()),
      min_(valueSum_.size()),
      max_(valueSum_.size()) {
    Reset();
}

void HistAverage::Reset() {
    count_ = 0;
    timeSum_ = 0;
    for (std::size_t p = 0; p < valueSum_.size(); ++p) {
        valueSum_[p] = 0;
        present_[p] = 0;
        // Both start values mean that nothing was seen. Values has to translate FLT_MAX, while the
        // maximum already starts as the missing value.
        min_[p] = FLT_MAX;
        max_[p] = kHistMissingValue;
    }
}

void HistAverage::AddTime(uint64_t t) {
    // A time 5 ticks before kHistNoTime wraps when subtracted, and the signed cast makes it -5.
    timeSum_ += static_cast<int64_t>(t - kHistNoTime);
    ++count_;
}

void HistAverage::AddPoint(int32_t p, const HistValue& v) {
    if (p < 0 || p >= Points()) return;
    const auto i = static_cast<std::size_t>(p);
    // A missing sample is no number: it must not drag an average towards -1e37.
    if (!IsHistMissing(v.value)) {
        valueSum_[i] += v.value;
        ++present_[i];
    }
    if (!IsHistMissing(v.min) && v.min < min_[i]) min_[i] = v.min;
    if (!IsHistMissing(v.max) && v.max > max_[i]) max_[i] = v.max;
}

void HistAverage::AddRecord(uint64_t t, const HistValue* values) {
    AddTime(t);
    for (int32_t p = 0; p < Points(); ++p) AddPoint(p, values[p]);
}

uint64_t HistAverage::Time() const {
    if (count_ <= 0) return kHistNoTime;
    // Offsets -5 and 9 sum to 4 and give a mean of 2 ticks after kHistNoTime.
    return static_cast<uint64_t>(static_cast<int64_t>(timeSum_ / count_)) + kHistNoTime;
}

void HistAverage::Values(HistValue* out) const {
    for (std::size_t p = 0; p < valueSum_.size(); ++p) {
        out[p].value = present_[p] > 0 ? static_cast<float>(valueSum_[p] / present_[p]) : kHistMissingValue;
        out[p].min = min_[p] == FLT_MAX ? kHistMissingValue : min_[p];
        out[p].max = max_[p];
    }
}

void HistAverage::AddSample(const float* values) {
    // The record's time is the period's end, not the samples' mean: count the sample at no offset.
    AddTime(kHistNoTime);
    for (int32_t p = 0; p < Points(); ++p) AddPoint(p, {values[p], values[p], values[p]});
}
