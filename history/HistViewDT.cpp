// The resampling view: per segment, groups of f source records averaged into one record, computed
// on the first read and kept.

#include <algorithm>
#include <optional>

#include "history/HistAverage.h"
#include "history/HistViews.h"

namespace {

// values holds one entry per source point, so a point index can be used on it directly once it has
// been checked against points_.
struct ResampledRecord {
    uint64_t time = 0;
    std::vector<HistValue> values;
};

// Plan for one source segment plus its cache. segment is the index in the source, factor the
// number of source records behind one record here, and records has one slot per averaged record,
// empty until that record is read.
struct ResampledSegment {
    int32_t segment;
    int32_t factor;
    int32_t interval;
    std::vector<std::optional<ResampledRecord>> records;
};

// Narrows a 64-bit result without wrapping. A source interval of 2000000000 s with 2000000001 s
// asked gives factor 2, and the product 4000000000 is stored as 2147483647.
int32_t Saturated(int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

class HistDataDT : public HistDataAccessor {
public:
    // The point count is read from the source once, here, and later sizes each averaged record and
    // bounds each point index.
    HistDataDT(HistData* source, std::vector<ResampledSegment> segments, RefHolder<HistData> holder)
        : HistDataAccessor(source, std::move(holder)),
          points_(source->GetPointNames()->Count()),
          segments_(std::move(segments)) {}

    int32_t SegmentCount() override { return static_cast<int32_t>(segments_.size()); }
    int32_t RecordCount(int32_t s) override {
        const ResampledSegment* segment = At(s);
        return segment ? static_cast<int32_t>(segment->records.size()) : 0;
    }
    uint64_t RecordTime(int32_t s, int32_t r) override {
        const ResampledRecord* record = Record(s, r);
        return record ? record->time : kHistNoTime;
    }
    HistValue Value(int32_t s, int32_t r, int32_t p) override {
        const ResampledRecord* record = Record(s, r);
        if (!record || p < 0 || p >= points_) return {};
        return record->values[static_cast<size_t>(p)];
    }
    bool HasPoint(int32_t s, int32_t p) override {
        const ResampledSegment* segment = At(s);
        return segment && source_->HasPoint(segment->segment, p);
    }
    // The qualified call goes past HistDataAccessor to HistData's own version, as SegmentSpan does
    // below.
    HistTimeSpan GetSpan() override { return HistData::GetSpan(); }
    HistTimeSpan SegmentSpan(int32_t s) override { return HistData::SegmentSpan(s); }
    int32_t SegmentInterval(int32_t s) override {
        const ResampledSegment* segment = At(s);
        return segment ? segment->interval : 1;
    }

private:
    ResampledSegment* At(int32_t s) {
        return s >= 0 && s < static_cast<int32_t>(segments_.size()) ? &segments_[static_cast<size_t>(s)]
                                                                    : nullptr;
    }

    // Returns a pointer into the cache, or null for an index out of range. The records vectors are
    // not resized after construction, so the pointer stays good as long as the view.
    const ResampledRecord* Record(int32_t s, int32_t r) {
        ResampledSegment* segment = At(s);
        if (!segment || r < 0 || r >= static_cast<int32_t>(segment->records.size())) return nullptr;
        std::optional<ResampledRecord>& cached = segment->records[static_cast<size_t>(r)];
        // The whole record is averaged on the first request for its time or for one of its points;
        // later reads find the slot filled.
        if (!cached) cached = Resample(*segment, r);
        return &*cached;
    }

    // With factor 3 and 8 source records, r = 2 starts at 6 and ends at min(9, 8) = 8, so the last
    // group averages two records.
    ResampledRecord Resample(const ResampledSegment& segment, int32_t r) {
        // Multiplied in 64 bits, because a saturated factor times r can exceed 32 bits.
        const int64_t first = int64_t{segment.factor} * r;
        const int64_t end = std::min<int64_t>(first + segment.factor, source_->RecordCount(segment.segment));
        // HasPoint is asked once per point instead of once per record; a point the segment lacks
        // adds nothing to the average.
        std::vector<bool> carried(static_cast<size_t>(points_));
        for (int32_t p = 0; p < points_; ++p)
            carried[static_cast<size_t>(p)] = source_->HasPoint(segment.segment, p);
        HistAverage average(points_);
        for (int64_t i = first; i < end; ++i) {
            const auto record = static_cast<int32_t>(i);
            average.AddTime(source_->RecordTime(segment.segment, record));
            for (int32_t p = 0; p < points_; ++p)
                if (carried[static_cast<size_t>(p)])
                    average.AddPoint(p, source_->Value(segment.segment, record, p));
        }
        ResampledRecord out;
        out.time = average.Time();
        // Values writes through a bare pointer, so the room for points_ entries must exist first.
        out.values.resize(static_cast<size_t>(points_));
        average.Values(out.values.data());
        return out;
    }

    int32_t points_;
    std::vector<ResampledSegment> segments_;
};

}  // namespace

HistData* MakeHistDataDT(HistData* source, int32_t intervalSeconds, RefHolder<HistData> holder) {
    if (!HistHasData(source)) return new EmptyHistData;
    std::vector<ResampledSegment> segments;
    for (int32_t s = 0; s < source->SegmentCount(); ++s) {
        // Records that share one time give an interval of 0: count it as 1 s so the factor stays defined.
        const int64_t interval = std::max(source->SegmentInterval(s), 1);
        // Rounds up: 300 s asked of a 120 s segment gives (299 + 120) / 120 = 3. An interval of 0
        // asked would give 0, which the lower bound turns into 1, one record per group.
        const int64_t factor = std::max<int64_t>((intervalSeconds - 1 + interval) / interval, 1);
        const int64_t records = std::max(source->RecordCount(s), 0);
        // Also rounds up, so a short last group gets a slot: 8 records by 3 make 3. An empty
        // segment gets no slots but is still pushed, which keeps segment numbers equal to the
        // source's.
        const auto count = static_cast<size_t>((records + factor - 1) / factor);
        segments.push_back({s, Saturated(factor), Saturated(interval * factor),
                            std::vector<std::optional<ResampledRecord>>(count)});
    }
    return new HistDataDT(source, std::move(segments), std::move(holder));
}
