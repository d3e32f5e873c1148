#pragma once
// How the history of one device is read: segments of records (runs recorded without a break), each
// record a time and one value triple per point, and per segment decimation levels in which ten
// records of level k average into one of level k+1. HistData is every history's read side,
// LeveledHistData adds the levels, HistDataWriter is the recorder's write side. Nothing here locks:
// the recorder holds its own lock around every use.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "history/HistTypes.h"
#include "project_model/PointDefList.h"
#include "tools/tools_src/NameList.h"

class HistDataRecord {
public:
    virtual ~HistDataRecord() = default;
    virtual const uint64_t* Time() = 0;
    virtual const HistValue* Value(int32_t p) = 0;
};

// A record of N points, made with time 0 and every triple missing.
class HistDataRecordImpl : public HistDataRecord {
public:
    explicit HistDataRecordImpl(int32_t points);
    const uint64_t* Time() override { return &time; }
    const HistValue* Value(int32_t p) override { return &values[static_cast<size_t>(p)]; }

    uint64_t time = 0;
    std::vector<HistValue> values;
};

// The one record that stands in for a missing one: every triple missing, the time now. Shared by
// every thread, so reading it changes nothing in it (the time comes from a per-thread copy).
HistDataRecord* HistDataRecordBlank();

class HistData {
public:
    virtual ~HistData() = default;
    virtual const DeviceCord* GetDeviceCord() = 0;
    virtual NameList* GetPointNames() = 0;
    virtual OVPointDefList* GetPointDefs() = 0;
    virtual int32_t SegmentCount() = 0;
    virtual int32_t RecordCount(int32_t s) = 0;
    virtual uint64_t RecordTime(int32_t s, int32_t r) = 0;
    virtual HistValue Value(int32_t s, int32_t r, int32_t p) = 0;
    virtual bool HasPoint(int32_t s, int32_t p);
    virtual HistTimeSpan GetSpan();
    virtual HistTimeSpan SegmentSpan(int32_t s);
    // The mean interval between the records of segment s, in whole seconds (1 for fewer than two).
    virtual int32_t SegmentInterval(int32_t s);

    // From s downwards the first segment with records; -1 when none.
    int32_t LastNonEmptySegment(int32_t s);
    // The record whose time is exactly t: {segment, record}, or {-1, -1}.
    std::pair<int32_t, int32_t> FindRecord(uint64_t t);

protected:
    // Points, segments and a first record: what a span needs.
    bool HasFirstRecord();
};

class LeveledHistData : public HistData {
public:
    virtual int32_t LevelCount(int32_t s) = 0;
    virtual int32_t LevelInterval(int32_t s, int32_t k);
    virtual int32_t LevelRecordCount(int32_t s, int32_t k) = 0;
    virtual uint64_t LevelRecordTime(int32_t s, int32_t k, int32_t r) = 0;
    virtual HistValue LevelValue(int32_t s, int32_t k, int32_t r, int32_t p) = 0;

    int32_t RecordCount(int32_t s) override { return LevelRecordCount(s, 0); }
    uint64_t RecordTime(int32_t s, int32_t r) override { return LevelRecordTime(s, 0, r); }
    HistValue Value(int32_t s, int32_t r, int32_t p) override { return LevelValue(s, 0, r, p); }
    int32_t SegmentInterval(int32_t s) override { return LevelInterval(s, 0); }
};

class HistDataWriter {
public:
    virtual ~HistDataWriter() = default;
    virtual void CloseSegment() = 0;
    // One triple per point.
    virtual void AddRecord(uint64_t t, const HistValue* values) = 0;
    virtual void TrimBefore(uint64_t t) = 0;
    virtual uint32_t SizeBefore(uint64_t t) = 0;
    virtual uint32_t MemorySize() = 0;
    virtual void FlushLevels() = 0;
};

class HistFile : public HistDataWriter, public LeveledHistData {};

// The null history that factories and readers answer when there is nothing to show.
class EmptyHistData : public LeveledHistData {
public:
    const DeviceCord* GetDeviceCord() override { return &cord_; }
    NameList* GetPointNames() override { return &names_; }
    OVPointDefList* GetPointDefs() override { return &defs_; }
    int32_t SegmentCount() override { return 0; }
    bool HasPoint(int32_t, int32_t) override { return false; }
    HistTimeSpan GetSpan() override { return {}; }
    HistTimeSpan SegmentSpan(int32_t) override { return {}; }
    int32_t LevelCount(int32_t) override { return 1; }
    int32_t LevelInterval(int32_t, int32_t) override { return 1; }
    int32_t LevelRecordCount(int32_t, int32_t) override { return 0; }
    uint64_t LevelRecordTime(int32_t, int32_t, int32_t) override { return kHistNoTime; }
    HistValue LevelValue(int32_t, int32_t, int32_t, int32_t) override { return {}; }

private:
    DeviceCord cord_;
    EmptyNameList names_;
    EmptyOVPointDefList defs_;
};

class HistDeviceCordList {
public:
    virtual ~HistDeviceCordList() = default;
    virtual int32_t Count() = 0;
    virtual const DeviceCord* At(int32_t i) = 0;
};

class HistDeviceCordListImpl : public HistDeviceCordList {
public:
    int32_t Count() override { return static_cast<int32_t>(cords.size()); }
    const DeviceCord* At(int32_t i) override { return &cords[static_cast<size_t>(i)]; }
    std::vector<DeviceCord> cords;
};

// One cord per "controller.comm.device" name; missing parts stay empty, further parts are ignored.
// The caller owns the list.
HistDeviceCordListImpl* MakeHistDeviceCordList(const NameList* names);
