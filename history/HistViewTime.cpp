// The time-window view: per shown segment a range of source records inside the window.

#include "history/HistViews.h"

namespace {

struct SegmentRange {
    int32_t segment;
    int32_t first;
    int32_t last;  // inclusive; one below first when the window falls between two records
};

// The first record of segment s at or after t (the last record when every record is before t).
int32_t FirstAtOrAfter(HistData* source, int32_t s, uint64_t t) {
    const int32_t n = source->RecordCount(s);
    if (n <= 0 || (source->RecordTime(s, 0)) >= (t)) return 0;
    int32_t lo = 0, hi = n - 1, result = n - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint64_t at = (source->RecordTime(s, mid));
        if (at == (t)) return mid;
        if (at > (t)) {
            result = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return result;
}

// The last record of segment s at or before t (-1 when there is none to show).
int32_t LastAtOrBefore(HistData* source, int32_t s, uint64_t t) {
    const int32_t n = source->RecordCount(s);
    if (n <= 0) return -1;
    if ((source->RecordTime(s, n - 1)) <= (t)) return n - 1;
    int32_t lo = 0, hi = n - 1, result = -1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint64_t at = (source->RecordTime(s, mid));
        if (at == (t)) return mid;
        if (at < (t)) {
            result = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return result;
}

class HistDataTime : public HistDataAccessor {
public:
    HistDataTime(HistData* source, std::vector<SegmentRange> ranges, const HistTimeSpan& window,
                 RefHolder<HistData> holder)
        : HistDataAccessor(source, std::move(holder)), ranges_(std::move(ranges)), window_(window) {}

    int32_t SegmentCount() override { return static_cast<int32_t>(ranges_.size()); }
    int32_t RecordCount(int32_t s) override {
        const SegmentRange* range = At(s);
        return range && range->last >= range->first ? range->last - range->first + 1 : 0;
    }
    uint64_t RecordTime(int32_t s, int32_t r) override {
        const SegmentRange* range = At(s);
        return range ? source_->RecordTime(range->segment, range->first + r) : kHistNoTime;
    }
    HistValue Value(int32_t s, int32_t r, int32_t p) override {
        const SegmentRange* range = At(s);
        return range ? source_->Value(range->segment, range->first + r, p) : HistValue{};
    }
    bool HasPoint(int32_t s, int32_t p) override {
        const SegmentRange* range = At(s);
        return range && source_->HasPoint(range->segment, p);
    }
    HistTimeSpan GetSpan() override {
        const HistTimeSpan span = HistData::GetSpan();
        // Nothing shown: the window itself tells what was asked.
        return span.start == kHistNoTime && span.end == kHistNoTime ? window_ : span;
    }
    HistTimeSpan SegmentSpan(int32_t s) override { return HistData::SegmentSpan(s); }
    int32_t SegmentInterval(int32_t s) override {
        const SegmentRange* range = At(s);
        return range ? source_->SegmentInterval(range->segment) : 1;
    }

private:
    const SegmentRange* At(int32_t s) const {
        return s >= 0 && s < static_cast<int32_t>(ranges_.size()) ? &ranges_[static_cast<size_t>(s)]
                                                                  : nullptr;
    }

    std::vector<SegmentRange> ranges_;
    HistTimeSpan window_;
};

}  // namespace

HistData* MakeHistDataTime(HistData* source, const HistTimeSpan& window, RefHolder<HistData> holder) {
    if (!HistHasData(source)) return new EmptyHistData;
    // Segments come in the order they were recorded; after a clock set back a later one holds earlier
    // times, so each segment is matched against the window on its own.
    std::vector<SegmentRange> ranges;
    bool whole = true;
    const int32_t count = source->SegmentCount();
    for (int32_t s = 0; s < count; ++s) {
        if (source->RecordCount(s) <= 0) continue;
        const int32_t c = source->SegmentSpan(s).Compare(window);
        if (c != 4) whole = false;
        if (c == 0) continue;
        ranges.push_back({s, FirstAtOrAfter(source, s, window.start), LastAtOrBefore(source, s, window.end)});
    }
    if (whole) return new HistDataAccessor(source, std::move(holder));
    if (ranges.empty() && source->GetSpan().Compare(window) == 0) return new EmptyHistData;
    return new HistDataTime(source, std::move(ranges), window, std::move(holder));
}
