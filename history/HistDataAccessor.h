#pragma once
// The base of every history view: it reads one source history and answers every operation by
// forwarding it; a view replaces only what it changes. The holder keeps the source alive when it is
// not empty; with an empty holder the caller keeps the source alive for the life of the view.

#include "history/HistData.h"
#include "tools/tools_src/RefHolder.h"

class HistDataAccessor : public HistData {
public:
    HistDataAccessor(HistData* source, RefHolder<HistData> holder)
        : source_(source), holder_(std::move(holder)) {}

    const DeviceCord* GetDeviceCord() override { return source_->GetDeviceCord(); }
    NameList* GetPointNames() override { return source_->GetPointNames(); }
    OVPointDefList* GetPointDefs() override { return source_->GetPointDefs(); }
    int32_t SegmentCount() override { return source_->SegmentCount(); }
    int32_t RecordCount(int32_t s) override { return source_->RecordCount(s); }
    uint64_t RecordTime(int32_t s, int32_t r) override { return source_->RecordTime(s, r); }
    HistValue Value(int32_t s, int32_t r, int32_t p) override { return source_->Value(s, r, p); }
    bool HasPoint(int32_t s, int32_t p) override { return source_->HasPoint(s, p); }
    HistTimeSpan GetSpan() override { return source_->GetSpan(); }
    HistTimeSpan SegmentSpan(int32_t s) override { return source_->SegmentSpan(s); }
    int32_t SegmentInterval(int32_t s) override { return source_->SegmentInterval(s); }

protected:
    HistData* source_;
    RefHolder<HistData> holder_;
};

// Points, at least one segment and a record in segment 0: what every view and the blob need.
inline bool HistHasData(HistData* history) {
    return history && history->GetPointNames()->Count() > 0 && history->SegmentCount() > 0 &&
           history->RecordCount(0) > 0;
}
