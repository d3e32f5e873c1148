#pragma once
// The views that join two histories of one device without copying records: a history put onto
// another point list, the segments of one history followed by another's, a history whose last
// segment goes on with the records of another's segment, and a window of a history.

#include <cstdint>
#include <memory>
#include <vector>

#include "history/HistDataAccessor.h"
#include "project_model/PointDefList.h"

// The source seen through `points`: a point the source lacks reads as missing and absent.
class HistDataPointsList : public HistDataAccessor {
public:
    HistDataPointsList(HistData* source, OVPointDefList* points, RefHolder<HistData> holder);

    NameList* GetPointNames() override { return &names_; }
    OVPointDefList* GetPointDefs() override { return &defs_; }
    HistValue Value(int32_t s, int32_t r, int32_t p) override;
    bool HasPoint(int32_t s, int32_t p) override;

private:
    int32_t SourcePoint(int32_t p) const;

    OVPointDefListCopy defs_;
    OVPointDefListNameListImpl names_{&defs_};
    std::vector<int32_t> map_;
};

// The segments of a, then those of b; names, definitions and cord are a's.
class HistDataCatSeg : public HistDataAccessor {
public:
    HistDataCatSeg(RefHolder<HistData> a, RefHolder<HistData> b);

    int32_t SegmentCount() override;
    int32_t RecordCount(int32_t s) override;
    uint64_t RecordTime(int32_t s, int32_t r) override;
    HistValue Value(int32_t s, int32_t r, int32_t p) override;
    bool HasPoint(int32_t s, int32_t p) override;
    HistTimeSpan GetSpan() override;
    HistTimeSpan SegmentSpan(int32_t s) override;
    int32_t SegmentInterval(int32_t s) override;

private:
    // The history and its segment that segment s of the view shows.
    std::pair<HistData*, int32_t> Locate(int32_t s);

    RefHolder<HistData> b_;
};

// a, with its last segment extended by the records of b's segment e from record k on.
class HistDataCatExt : public HistDataAccessor {
public:
    // Null when k is not below b's record count of segment e.
    static HistDataCatExt* Make(RefHolder<HistData> a, RefHolder<HistData> b, int32_t e, int32_t k);

    int32_t RecordCount(int32_t s) override;
    uint64_t RecordTime(int32_t s, int32_t r) override;
    HistValue Value(int32_t s, int32_t r, int32_t p) override;
    bool HasPoint(int32_t s, int32_t p) override;
    HistTimeSpan GetSpan() override;
    HistTimeSpan SegmentSpan(int32_t s) override;

private:
    HistDataCatExt(RefHolder<HistData> a, RefHolder<HistData> b, int32_t e, int32_t k);

    RefHolder<HistData> b_;
    int32_t e_;
    int32_t k_;
    int32_t last_;
};

// b from segment f record fr to segment l record lr (both inclusive).
class HistDataHix : public HistDataAccessor {
public:
    HistDataHix(RefHolder<HistData> b, int32_t f, int32_t fr, int32_t l, int32_t lr);

    int32_t SegmentCount() override { return l_ >= f_ ? l_ - f_ + 1 : 0; }
    int32_t RecordCount(int32_t s) override;
    uint64_t RecordTime(int32_t s, int32_t r) override;
    HistValue Value(int32_t s, int32_t r, int32_t p) override;
    bool HasPoint(int32_t s, int32_t p) override;
    HistTimeSpan GetSpan() override { return HistData::GetSpan(); }
    HistTimeSpan SegmentSpan(int32_t s) override { return HistData::SegmentSpan(s); }
    int32_t SegmentInterval(int32_t s) override;

private:
    bool Inside(int32_t s) { return s >= 0 && s < SegmentCount(); }
    int32_t SourceRecord(int32_t s, int32_t r) const { return s == 0 ? r + fr_ : r; }

    int32_t f_, fr_, l_, lr_;
};
