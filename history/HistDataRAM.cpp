#include "history/HistDataRAM.h"

#include <cfloat>

namespace {
constexpr int32_t kRecordsPerAverage = 10;
}  // namespace

// ---- one level ----

HistLevelStore::HistLevelStore(int32_t points, int32_t level)
    : points_(points < 0 ? 0 : points),
      level_(level),
      valueSum_(static_cast<size_t>(points_)),
      present_(static_cast<size_t>(points_)),
      min_(static_cast<size_t>(points_)),
      max_(static_cast<size_t>(points_)) {
    ResetAccumulator();
}

void HistLevelStore::ResetAccumulator() {
    accumulated_ = 0;
    timeSum_ = 0;
    for (size_t p = 0; p < static_cast<size_t>(points_); ++p) {
        valueSum_[p] = 0;
        present_[p] = 0;
        min_[p] = FLT_MAX;
        max_[p] = kHistMissingValue;
    }
}

void HistLevelStore::Add(uint64_t t, const HistValue* values) {
    records_.emplace_back(points_);
    HistDataRecordImpl& record = records_.back();
    record.time = t;
    for (size_t p = 0; p < static_cast<size_t>(points_); ++p) record.values[p] = values[p];
    timeSum_ += static_cast<int64_t>(t - kHistNoTime);
    // A missing sample is no number: it must not drag an average towards -1e37.
    for (size_t p = 0; p < static_cast<size_t>(points_); ++p) {
        const HistValue& v = values[p];
        if (!IsHistMissing(v.value)) {
            valueSum_[p] += v.value;
            ++present_[p];
        }
        if (!IsHistMissing(v.min) && v.min < min_[p]) min_[p] = v.min;
        if (!IsHistMissing(v.max) && v.max > max_[p]) max_[p] = v.max;
    }
    if (++accumulated_ == kRecordsPerAverage) CloseAccumulator();
}

void HistLevelStore::CloseAccumulator() {
    if (accumulated_ <= 0) return;
    const uint64_t t = static_cast<uint64_t>(timeSum_ / accumulated_) + kHistNoTime;
    std::vector<HistValue> average(static_cast<size_t>(points_));
    for (size_t p = 0; p < average.size(); ++p) {
        average[p].value =
            present_[p] > 0 ? static_cast<float>(valueSum_[p] / present_[p]) : kHistMissingValue;
        average[p].min = min_[p] == FLT_MAX ? kHistMissingValue : min_[p];
        average[p].max = max_[p];
    }
    if (!next_) next_ = std::make_unique<HistLevelStore>(points_, level_ + 1);
    ResetAccumulator();
    next_->Add(t, average.data());
}

void HistLevelStore::FlushPartials() {
    for (HistLevelStore* level = this; level->next_ && level->accumulated_ != 0; level = level->next_.get())
        level->CloseAccumulator();
}

void HistLevelStore::TrimBefore(uint64_t t) {
    for (HistLevelStore* level = this; level; level = level->next_.get())
        while (!level->records_.empty() && level->records_.front().time < t) level->records_.pop_front();
}

// ---- the device's history ----

HistDataRAM::HistDataRAM(const DeviceCord& cord, OVPointDefList* points)
    : cord_(cord), defs_(points), points_(defs_.Count()) {}

HistLevelStore* HistDataRAM::Segment(int32_t s) {
    if (s < 0 || s >= SegmentCount()) return nullptr;
    return segments_[static_cast<size_t>(s)].get();
}

void HistDataRAM::AddRecord(uint64_t t, const HistValue* values) {
    if (!(segmentOpen_ && HasFirstRecord())) {
        segments_.push_back(std::make_unique<HistLevelStore>(points_, 0));
        segmentOpen_ = true;
    }
    segments_.back()->Add(t, values);
}

void HistDataRAM::CloseSegment() {
    if (segmentOpen_ && HasFirstRecord()) segments_.back()->FlushPartials();
    segmentOpen_ = false;
}

void HistDataRAM::FlushLevels() {
    for (auto& segment : segments_) segment->FlushPartials();
    segmentOpen_ = false;
}

void HistDataRAM::TrimBefore(uint64_t t) {
    while (!segments_.empty()) {
        segments_.front()->TrimBefore(t);
        if (!segments_.front()->Records().empty()) return;
        segments_.pop_front();
    }
}

uint32_t HistDataRAM::MemorySize() {
    uint32_t size = 0;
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
    return level->Level() + 1;
}

int32_t HistDataRAM::LevelInterval(int32_t s, int32_t k) {
    HistLevelStore* segment = Segment(s);
    const int32_t n = segment ? static_cast<int32_t>(segment->Records().size()) : 0;
    return IntervalSeconds(SegmentSpan(s), n, k < 0 ? 0 : k);
}

int32_t HistDataRAM::LevelRecordCount(int32_t s, int32_t k) {
    for (HistLevelStore* level = Segment(s); level; level = level->Next())
        if (level->Level() == k) return static_cast<int32_t>(level->Records().size());
    return 0;
}

HistLevelStore* HistDataRAM::LevelToRead(int32_t s, int32_t k) {
    HistLevelStore* level = Segment(s);
    while (level && k > level->Level() && level->Next()) level = level->Next();
    return level;
}

HistDataRecordImpl* HistDataRAM::RecordAt(int32_t s, int32_t k, int32_t r) {
    HistLevelStore* level = LevelToRead(s, k);
    if (!level || level->Records().empty()) return nullptr;
    std::deque<HistDataRecordImpl>& records = level->Records();
    if (r < 0 || static_cast<size_t>(r) >= records.size()) return nullptr;
    return &records[static_cast<size_t>(r)];
}

uint64_t HistDataRAM::LevelRecordTime(int32_t s, int32_t k, int32_t r) {
    HistDataRecordImpl* record = RecordAt(s, k, r);
    return record ? record->time : *HistDataRecordBlank()->Time();
}

HistValue HistDataRAM::LevelValue(int32_t s, int32_t k, int32_t r, int32_t p) {
    HistDataRecordImpl* record = RecordAt(s, k, r);
    if (!record || p < 0 || p >= points_) return *HistDataRecordBlank()->Value(p);
    return record->values[static_cast<size_t>(p)];
}
