/*
 * Derives spans, mean intervals and exact-time lookups from the counts and times that a concrete
 * history supplies. FindRecord narrows the search with GetSpan and SegmentSpan before it reads
 * single record times. These calls are virtual, so a view that changes counts or times gets
 * matching results from the same code. Nothing is cached, and the lookup needs times that ascend
 * within and across segments.
 */
#include "history/HistData.h"

#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TokenLists.h"

// ---- small records ----

int32_t HistTimeSpan::Compare(const HistTimeSpan& b) const {
    // Times are unsigned: a window open to the largest time is not a time before every other.
    const uint64_t aStart = start, aEnd = end;
    const uint64_t bStart = b.start, bEnd = b.end;
    // Shared end points count as overlap. Against a span of 10 to 20, b = 12..25 gives 1, 5..15
    // gives 2, 12..18 gives 3, 5..25 gives 4 and 21..30 gives 0. Equal spans give 3.
    if (bEnd < aStart || bStart > aEnd) return 0;
    if (bStart < aStart) return bEnd >= aEnd ? 4 : 2;
    return bEnd <= aEnd ? 3 : 1;
}

bool DeviceCord::Equals(const DeviceCord& other) const {
    return std::strcmp(controller, other.controller) == 0 && std::strcmp(comm, other.comm) == 0 &&
           std::strcmp(device, other.device) == 0;
}

const char* DeviceCord::Format(char* out, int32_t size) const {
    FormatText(out, static_cast<size_t>(size), "%s.%s.%s", controller, comm, device);
    return out;
}

int32_t IntervalSeconds(const HistTimeSpan& span, int32_t records, int32_t level) {
    // One record has no gap to measure, so the level's power of ten stands in.
    if (records < 2) return LevelScale(level);
    double scale = 1;
    for (int32_t i = 0; i < level; ++i) scale *= 10;
    // n records have n - 1 gaps. Scaling comes before rounding to keep fractions of a second: a
    // mean gap of 0.25 s at level 1 gives 2.5, rounded to 3.
    const int32_t interval =
        RoundInterval(scale * (FileTimeDiffSeconds(span.start, span.end) / (records - 1)));
    // Readers divide by it: records that share one time, or arrive out of order, still give 1.
    return interval < 1 ? 1 : interval;
}

int32_t LevelScale(int32_t level) {
    int32_t scale = 1;
    // Stops at 1000000000, the largest power of ten an int32_t holds; higher levels all get that
    // value.
    for (int32_t i = 0; i < level && scale < 1000000000; ++i) scale *= 10;
    return scale;
}

int32_t RoundInterval(double x) {
    // Halves round away from zero, as the cast cuts off the fraction: 2.5 gives 3 and -2.5 gives
    // -3. The limits are tested before the cast because converting a double out of range is
    // undefined.
    const double rounded = x > 0 ? x + 0.5 : x - 0.5;
    if (rounded >= 2147483647.0) return 2147483647;
    if (rounded <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// ---- records ----

HistDataRecordImpl::HistDataRecordImpl(int32_t points)
    : values(static_cast<size_t>(points < 0 ? 0 : points)) {}

namespace {

class BlankRecord : public HistDataRecord {
public:
    // The next call on the same thread overwrites the number behind the pointer, so a caller that
    // needs to keep it copies it.
    const uint64_t* Time() override {
        thread_local uint64_t now = 0;
        now = ActiveClock().NowFileTime();
        return &now;
    }
    // The index is ignored, so even a negative one is answered.
    const HistValue* Value(int32_t) override { return &missing_; }

private:
    const HistValue missing_{};
};

}  // namespace

// Built on first use and owned here; callers must not delete it.
HistDataRecord* HistDataRecordBlank() {
    static BlankRecord blank;
    return &blank;
}

// ---- the base behaviour of every history ----

bool HistData::HasPoint(int32_t, int32_t) {
    return true;
}

bool HistData::HasFirstRecord() {
    return GetPointNames()->Count() > 0 && SegmentCount() > 0 && RecordCount(0) > 0;
}

HistTimeSpan HistData::GetSpan() {
    HistTimeSpan span;
    if (HasFirstRecord()) span.start = RecordTime(0, 0);
    // Empty segments at the end are skipped, whereas the start is taken from segment 0 alone.
    const int32_t last = LastNonEmptySegment(SegmentCount() - 1);
    if (last >= 0) span.end = RecordTime(last, RecordCount(last) - 1);
    return span;
}

HistTimeSpan HistData::SegmentSpan(int32_t s) {
    HistTimeSpan span;
    if (s < 0) return span;
    const int32_t n = RecordCount(s);
    if (n > 0) {
        span.start = RecordTime(s, 0);
        span.end = RecordTime(s, n - 1);
    }
    return span;
}

int32_t HistData::SegmentInterval(int32_t s) {
    const int32_t n = RecordCount(s);
    return n < 2 ? 1 : IntervalSeconds(SegmentSpan(s), n, 0);
}

int32_t HistData::LastNonEmptySegment(int32_t s) {
    for (; s >= 0; --s)
        if (RecordCount(s) > 0) return s;
    return -1;
}

// Two binary searches, first for the segment whose span holds t, then for the record. If several
// records share the time, the one the halving meets first is returned.
std::pair<int32_t, int32_t> HistData::FindRecord(uint64_t t) {
    const std::pair<int32_t, int32_t> none{-1, -1};
    if (!HasFirstRecord()) return none;
    const HistTimeSpan whole = GetSpan();
    const uint64_t time = t;
    if (time < whole.start || time > whole.end) return none;
    int32_t lo = 0, hi = SegmentCount() - 1, segment = -1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const HistTimeSpan span = SegmentSpan(mid);
        if (time < span.start) {
            hi = mid - 1;
        } else if (time <= span.end) {
            segment = mid;
            break;
        } else {
            lo = mid + 1;
        }
    }
    // The time fell between two segments: with spans 10..20 and 30..40, t = 25 moves lo to 1, then
    // hi to 0, and the loop ends without a match.
    if (segment < 0) return none;
    lo = 0;
    hi = RecordCount(segment) - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const uint64_t at = RecordTime(segment, mid);
        if (at == time) return {segment, mid};
        if (time < at)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return none;
}

// Works from the segment's full records and scales by ten per level, so level k's own records are
// not read.
int32_t LeveledHistData::LevelInterval(int32_t s, int32_t k) {
    const int32_t n = RecordCount(s);
    return n < 2 ? 1 : IntervalSeconds(SegmentSpan(s), n, k);
}

// ---- cords ----

HistDeviceCordListImpl* MakeHistDeviceCordList(const NameList* names) {
    auto* list = new HistDeviceCordListImpl;
    const int32_t count = names ? names->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        cTokens parts(names->Name(i), ".", 0);
        DeviceCord cord;
        if (parts.Count() > 0) CopyText(cord.controller, parts.Token(0));
        if (parts.Count() > 1) CopyText(cord.comm, parts.Token(1));
        if (parts.Count() > 2) CopyText(cord.device, parts.Token(2));
        // Added even when the name has no parts, so cord i belongs to name i.
        list->cords.push_back(cord);
    }
    return list;
}
