#pragma once
// The in-memory history of one device: segments appended at the end and trimmed at the front, each a
// chain of decimation levels. Level 0 holds the records as added; every ten records of a level
// average into one record of the next level (made on its first record).

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "history/HistAverage.h"
#include "history/HistData.h"

// One decimation level of one segment.
class HistLevelStore {
public:
    HistLevelStore(int32_t points, int32_t level);
    // A deep copy, its higher levels included.
    HistLevelStore(const HistLevelStore& other);
    HistLevelStore& operator=(const HistLevelStore&) = delete;

    // Adds a record; the tenth record since the last average closes the accumulator into the next level.
    void Add(uint64_t t, const HistValue* values);
    // Hands the partial accumulators down the chain, as far as a level has anything accumulated.
    void FlushPartials();
    // Drops the records older than t at every level.
    void TrimBefore(uint64_t t);
    // Drops the first `count` records of this level, and those of the higher levels older than the
    // first one kept.
    void DropFront(size_t count);

    int32_t Level() const { return level_; }
    HistLevelStore* Next() { return next_.get(); }
    std::deque<HistDataRecordImpl>& Records() { return records_; }

private:
    // The accumulator's average as a record of the next level; the accumulator starts again.
    void CloseAccumulator();

    int32_t points_;
    int32_t level_;
    std::deque<HistDataRecordImpl> records_;
    HistAverage average_;
    std::unique_ptr<HistLevelStore> next_;
};

class HistDataRAM : public HistFile {
public:
    // Copies the cord and the point definitions.
    HistDataRAM(const DeviceCord& cord, OVPointDefList* points);
    // A copy of the whole history, for a reader that works without the owner's lock.
    std::unique_ptr<HistDataRAM> Snapshot();

    // HistDataWriter
    void CloseSegment() override;
    void AddRecord(uint64_t t, const HistValue* values) override;
    void TrimBefore(uint64_t t) override;
    uint32_t SizeBefore(uint64_t t) override;
    uint32_t MemorySize() override;
    void FlushLevels() override;

    // LeveledHistData
    const DeviceCord* GetDeviceCord() override { return &cord_; }
    NameList* GetPointNames() override { return &names_; }
    OVPointDefList* GetPointDefs() override { return &defs_; }
    int32_t SegmentCount() override { return static_cast<int32_t>(segments_.size()); }
    HistTimeSpan GetSpan() override;
    HistTimeSpan SegmentSpan(int32_t s) override;
    int32_t LevelCount(int32_t s) override;
    int32_t LevelInterval(int32_t s, int32_t k) override;
    int32_t LevelRecordCount(int32_t s, int32_t k) override;
    uint64_t LevelRecordTime(int32_t s, int32_t k, int32_t r) override;
    HistValue LevelValue(int32_t s, int32_t k, int32_t r, int32_t p) override;

    int32_t PointCount() const { return points_; }

    // Trims by order, not by time, so a history whose clock was set back is trimmed from its
    // oldest records all the same. The seconds recorded: the spans of the segments added up, so the
    // gap of a clock set forward counts for nothing.
    double RecordedSeconds();
    // Drops records from the front until the segments span at most `keepSeconds`.
    void TrimFrontToSeconds(double keepSeconds);
    // Drops the first `count` records (level 0) and what the higher levels hold of them.
    void DropOldestRecords(size_t count);
    size_t TotalRecordCount();

private:
    HistLevelStore* Segment(int32_t s);
    // The store that level k of s reads: k past the last level reads the last, k <= 0 level 0.
    HistLevelStore* LevelToRead(int32_t s, int32_t k);
    HistDataRecordImpl* RecordAt(int32_t s, int32_t k, int32_t r);
    uint32_t RecordBytes() const { return 12u * static_cast<uint32_t>(points_) + 8u; }

    DeviceCord cord_;
    OVPointDefListCopy defs_;
    int32_t points_;
    std::deque<std::unique_ptr<HistLevelStore>> segments_;
    bool segmentOpen_ = false;
    OVPointDefListNameListImpl names_{&defs_};
};
