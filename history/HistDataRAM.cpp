/*
 * Holds a device's history in memory as a queue of segments, each the head of a chain of ever
 * coarser levels. AddRecord writes to level 0 of the newest segment, and each full group of ten
 * passes its average up the chain, which can fill a group there in turn. CloseSegment and
 * FlushLevels pass up unfinished groups and end the run, so the next record opens a new segment.
 * Trimming works from the oldest end and removes whole segments once nothing in them is kept.
 * Reads walk the chain to a level and fall back to the blank record when none is found.
 */
#include "history/HistDataRAM.h"

#include <algorithm>

#include "tools/tools_src/FileTime.h"

namespace {
// Tied to the factor ten in IntervalSeconds and LevelScale: changed here alone, the level
// intervals would no longer fit the averages.
constexpr int32_t kRecordsPerAverage = 10;
}  // namespace

// ---- one level ----

HistLevelStore::HistLevelStore(int32_t points, int32_t level)
    : points_(points < 0 ? 0 : points), level_(level), average_(points_) {}

// Clones the whole chain recursively, with the unfinished average of each level, so the copy can
// go on recording independently.
HistLevelStore::HistLevelStore(const HistLevelStore& other)
    : points_(other.points_),
      level_(other.level_),
      records_(other.records_),
      average_(other.average_),
      next_(other.next_ ? std::make_unique<HistLevelStore>(*other.next_) : nullptr) {}

void HistLevelStore::Add(uint64_t t, const HistValue* values) {
    records_.emplace_back(points_);
    HistDataRecordImpl& record = records_.back();
    record.time = t;
    // The caller's array must hold at least points_ triples, as its length cannot be checked here.
    for (size_t p = 0; p < static_cast<size_t>(points_); ++p) record.values[p] = values[p];
    average_.AddRecord(t, values);
    // Record 100 closes the tenth group of level 0. That average is the tenth record of level 1,
    // which closes its own group and starts level 2.
    if (average_.Count() == kRecordsPerAverage) CloseAccumulator();
}

void HistLevelStore::CloseAccumulator() {
    if (average_.Count() <= 0) return;
    std::vector<HistValue> average(static_cast<size_t>(points_));
    // Time and values have to be taken before Reset.
    const uint64_t t = average_.Time();
    average_.Values(average.data());
    // A level comes into being with its first average, so a segment of fewer than ten records has
    // level 0 alone.
    if (!next_) next_ = std::make_unique<HistLevelStore>(points_, level_ + 1);
    average_.Reset();
    next_->Add(t, average.data());
}

// Never creates a level: the top one keeps its unfinished group. With 25 records the last 5 become
// a third record of level 1, whose own group of 3 then stays open because no level 2 exists.
void HistLevelStore::FlushPartials() {
    for (HistLevelStore* level = this; level->next_ && level->average_.Count() != 0;
         level = level->next_.get())
        level->CloseAccumulator();
}

void HistLevelStore::TrimBefore(uint64_t t) {
    // A record exactly at t stays. Each level is cut by its own record times.
    for (HistLevelStore* level = this; level; level = level->next_.get())
        while (!level->records_.empty() && level->records_.front().time < t) level->records_.pop_front();
}

void HistLevelStore::DropFront(size_t count) {
    count = std::min(count, records_.size());
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
    if (records_.empty() || !next_) return;
    // The count applies to this level only, so the coarser ones are cut by the time of the oldest
    // record left.
    next_->TrimBefore(records_.front().time);
}

// ---- the device's history ----

HistDataRAM::HistDataRAM(const DeviceCord& cord, OVPointDefList* points)
    : cord_(cord), defs_(points), points_(defs_.Count()) {}

std::unique_ptr<HistDataRAM> HistDataRAM::Snapshot() {
    auto copy = std::make_unique<HistDataRAM>(cord_, &defs_);
    for (const auto& segment : segments_)
        copy->segments_.push_back(std::make_unique<HistLevelStore>(*segment));
    // The copied flag lets a record added to the copy continue its last segment.
    copy->segmentOpen_ = segmentOpen_;
    return copy;
}

HistLevelStore* HistDataRAM::Segment(int32_t s) {
    if (s < 0 || s >= SegmentCount()) return nullptr;
    return segments_[static_cast<size_t>(s)].get();
}

void HistDataRAM::AddRecord(uint64_t t, const HistValue* values) {
    // The flag alone is not enough: trimming can remove every segment while it is still set, and
    // back() on an empty queue is undefined.
    if (!(segmentOpen_ && HasFirstRecord())) {
        segments_.push_back(std::make_unique<HistLevelStore>(points_, 0));
        segmentOpen_ = true;
    }
    segments_.back()->Add(t, values);
}

void HistDataRAM::CloseSegment() {
    // Just the newest segment can be open. A second call finds the flag cleared and does nothing.
    if (segmentOpen_ && HasFirstRecord()) segments_.back()->FlushPartials();
    segmentOpen_ = false;
}

void HistDataRAM::FlushLevels() {
    for (auto& segment : segments_) segment->FlushPartials();
    // Ends the run as well, so no later record joins a segment whose unfinished groups were
    // already averaged.
    segmentOpen_ = false;
}

void HistDataRAM::TrimBefore(uint64_t t) {
    while (!segments_.empty()) {
        segments_.front()->TrimBefore(t);
        // Later segments are newer, so the first one that keeps a record ends the work.
        if (!segments_.front()->Records().empty()) return;
        segments_.pop_front();
    }
}

namespace {

double SegmentSeconds(const std::deque<HistDataRecordImpl>& records) {
    if (records.size() < 2) return 0.0;
    // A clock set back within a segment counts as 0 rather than reducing the total.
    return std::max(0.0, FileTimeDiffSeconds(records.front().time, records.back().time));
}

}  // namespace

// Adds up time inside segments; the pauses between them do not count.
double HistDataRAM::RecordedSeconds() {
    double seconds = 0.0;
    for (auto& segment : segments_) seconds += SegmentSeconds(segment->Records());
    return seconds;
}

size_t HistDataRAM::TotalRecordCount() {
    size_t count = 0;
    for (auto& segment : segments_) count += segment->Records().size();
    return count;
}

// With segments of 100 s and 50 s and 30 s to keep, the excess is 120: the first segment goes, and
// the remaining 20 s are cut from the second. A segment of one record spans 0 s and goes whenever
// excess is left.
void HistDataRAM::TrimFrontToSeconds(double keepSeconds) {
    double excess = RecordedSeconds() - keepSeconds;
    while (excess > 0.0 && !segments_.empty()) {
        std::deque<HistDataRecordImpl>& records = segments_.front()->Records();
        const double span = SegmentSeconds(records);
        if (span <= excess) {
            excess -= span;
            segments_.pop_front();
            continue;
        }
        // Inside one segment the times only grow: the records before the cut go.
        const uint64_t cut = records.front().time + static_cast<uint64_t>(excess * 1e7);
        // File times count 100 ns steps, hence the factor 1e7 in the cut. A record exactly at the
        // cut is kept.
        size_t older = 0;
        while (older < records.size() && records[older].time < cut) ++older;
        segments_.front()->DropFront(older);
        excess = 0.0;
    }
}

// With 5 and 8 records, a count of 7 removes the first segment and 2 records of the second.
void HistDataRAM::DropOldestRecords(size_t count) {
    while (count > 0 && !segments_.empty()) {
        const size_t held = segments_.front()->Records().size();
        if (held <= count) {
            count -= held;
            segments_.pop_front();
            continue;
        }
        segments_.front()->DropFront(count);
        count = 0;
    }
}

uint32_t HistDataRAM::MemorySize() {
    uint32_t size = 0;
    // Counts the full records of level 0; the averages in coarser levels are left out.
    for (auto& segment : segments_) size += RecordBytes() * static_cast<uint32_t>(segment->Records().size());
    return size;
}

uint32_t HistDataRAM::SizeBefore(uint64_t t) {
    uint32_t size = 0;
    for (auto& segment : segments_)
        for (const HistDataRecordImpl& record : segment->Records())
            if (record.time >= t) size += RecordBytes();
    return size;
}

HistTimeSpan HistDataRAM::GetSpan() {
    if (!HasFirstRecord()) return {};
    const std::deque<HistDataRecordImpl>& newest = segments_.back()->Records();
    // HasFirstRecord vouches only for the first segment, so the newest is tested before back() is
    // used.
    return {segments_.front()->Records().front().time,
            newest.empty() ? *HistDataRecordBlank()->Time() : newest.back().time};
}

HistTimeSpan HistDataRAM::SegmentSpan(int32_t s) {
    HistLevelStore* segment = Segment(s);
    if (!segment || segment->Records().empty()) return {};
    return {segment->Records().front().time, segment->Records().back().time};
}

int32_t HistDataRAM::LevelCount(int32_t s) {
    HistLevelStore* level = Segment(s);
    if (!level) return 0;
    while (level->Next()) level = level->Next();
    // Levels are numbered from 0 without gaps, so the last one's number gives the count.
    return level->Level() + 1;
}

int32_t HistDataRAM::LevelInterval(int32_t s, int32_t k) {
    HistLevelStore* segment = Segment(s);
    const int32_t n = segment ? static_cast<int32_t>(segment->Records().size()) : 0;
    // An unknown segment has n = 0 and gets the plain power of ten for the level.
    return IntervalSeconds(SegmentSpan(s), n, k < 0 ? 0 : k);
}

int32_t HistDataRAM::LevelRecordCount(int32_t s, int32_t k) {
    for (HistLevelStore* level = Segment(s); level; level = level->Next())
        if (level->Level() == k) return static_cast<int32_t>(level->Records().size());
    // Matches the level exactly, unlike LevelToRead, which settles for the coarsest level there
    // is. Callers should take their record range from this count.
    return 0;
}

HistLevelStore* HistDataRAM::LevelToRead(int32_t s, int32_t k) {
    HistLevelStore* level = Segment(s);
    while (level && k > level->Level() && level->Next()) level = level->Next();
    return level;
}

// The pointer leads into the queue and is good only until that record is trimmed, so the callers
// copy out of it.
HistDataRecordImpl* HistDataRAM::RecordAt(int32_t s, int32_t k, int32_t r) {
    HistLevelStore* level = LevelToRead(s, k);
    if (!level || level->Records().empty()) return nullptr;
    std::deque<HistDataRecordImpl>& records = level->Records();
    if (r < 0 || static_cast<size_t>(r) >= records.size()) return nullptr;
    return &records[static_cast<size_t>(r)];
}

uint64_t HistDataRAM::LevelRecordTime(int32_t s, int32_t k, int32_t r) {
    HistDataRecordImpl* record = RecordAt(s, k, r);
    // A missing record reads as the time now, not as kHistNoTime.
    return record ? record->time : *HistDataRecordBlank()->Time();
}

HistValue HistDataRAM::LevelValue(int32_t s, int32_t k, int32_t r, int32_t p) {
    HistDataRecordImpl* record = RecordAt(s, k, r);
    if (!record || p < 0 || p >= points_) return *HistDataRecordBlank()->Value(p);
    return record->values[static_cast<size_t>(p)];
}
