/*
 * Turns the segment, record or point index asked of a view into an index of a source history and
 * forwards the read there. The point map and the index of the extended segment are fixed when a
 * view is built, while segment and record counts are asked of the sources on each call. A source
 * that gains segments under a living view would therefore shift what the view shows. A view is
 * itself a history, so one can serve as the source of another.
 */
#include "history/HistCombineViews.h"

#include <cstring>

// ---- a history on another point list ----

HistDataPointsList::HistDataPointsList(HistData* source, OVPointDefList* points, RefHolder<HistData> holder)
    : HistDataAccessor(source, std::move(holder)), defs_(points) {
    OVPointDefList* sourceDefs = source->GetPointDefs();
    const int32_t sourceCount = sourceDefs->Count();
    for (int32_t i = 0; i < defs_.Count(); ++i) {
        int32_t found = -1;
        for (int32_t j = 0; j < sourceCount && found < 0; ++j)
            if (std::strcmp(sourceDefs->Name(j), defs_.Name(i)) == 0) found = j;
        // One entry per wanted point: the index of the first source point with exactly that name,
        // or -1. A source with A, B, C seen through the list C, X gives the map {2, -1}.
        map_.push_back(found);
    }
}

// An index outside the list gives the same -1 as an unmatched name, so callers test only for that.
int32_t HistDataPointsList::SourcePoint(int32_t p) const {
    return p >= 0 && p < static_cast<int32_t>(map_.size()) ? map_[static_cast<size_t>(p)] : -1;
}

HistValue HistDataPointsList::Value(int32_t s, int32_t r, int32_t p) {
    const int32_t source = SourcePoint(p);
    return source >= 0 ? source_->Value(s, r, source) : HistValue{};
}

bool HistDataPointsList::HasPoint(int32_t, int32_t p) {
    return SourcePoint(p) >= 0;
}

// ---- segments of one history, then another's ----

HistDataCatSeg::HistDataCatSeg(RefHolder<HistData> a, RefHolder<HistData> b)
    : HistDataAccessor(a.Get(), a), b_(std::move(b)) {}

// With 3 segments in the first history, s = 2 stays segment 2 there and s = 3 becomes segment 0 of
// b_. The upper end is not checked here: a too large s is passed on to b_.
std::pair<HistData*, int32_t> HistDataCatSeg::Locate(int32_t s) {
    const int32_t first = source_->SegmentCount();
    return s < first ? std::pair{source_, s} : std::pair{b_.Get(), s - first};
}

int32_t HistDataCatSeg::SegmentCount() {
    return source_->SegmentCount() + b_->SegmentCount();
}

int32_t HistDataCatSeg::RecordCount(int32_t s) {
    auto [history, segment] = Locate(s);
    return history->RecordCount(segment);
}

uint64_t HistDataCatSeg::RecordTime(int32_t s, int32_t r) {
    auto [history, segment] = Locate(s);
    return history->RecordTime(segment, r);
}

HistValue HistDataCatSeg::Value(int32_t s, int32_t r, int32_t p) {
    auto [history, segment] = Locate(s);
    return history->Value(segment, r, p);
}

bool HistDataCatSeg::HasPoint(int32_t s, int32_t p) {
    auto [history, segment] = Locate(s);
    return history->HasPoint(segment, p);
}

// Relies on the first history being the older one, as no times are compared.
HistTimeSpan HistDataCatSeg::GetSpan() {
    return {source_->GetSpan().start, b_->GetSpan().end};
}

HistTimeSpan HistDataCatSeg::SegmentSpan(int32_t s) {
    auto [history, segment] = Locate(s);
    return history->SegmentSpan(segment);
}

int32_t HistDataCatSeg::SegmentInterval(int32_t s) {
    auto [history, segment] = Locate(s);
    return history->SegmentInterval(segment);
}

// ---- a last segment that goes on in another history ----

HistDataCatExt* HistDataCatExt::Make(RefHolder<HistData> a, RefHolder<HistData> b, int32_t e, int32_t k) {
    // At k equal to the record count there would be nothing to append. The first history needs at
    // least one segment, since otherwise last_ becomes -1 and no segment is extended.
    if (k < 0 || k >= b->RecordCount(e)) return nullptr;
    return new HistDataCatExt(std::move(a), std::move(b), e, k);
}

// The base gets a copy of a, not a moved one, because the order in which arguments are evaluated
// is not fixed and a.Get() might then read an emptied holder. The base is built before the
// members, so last_ can already use source_.
HistDataCatExt::HistDataCatExt(RefHolder<HistData> a, RefHolder<HistData> b, int32_t e, int32_t k)
    : HistDataAccessor(a.Get(), a), b_(std::move(b)), e_(e), k_(k), last_(source_->SegmentCount() - 1) {}

int32_t HistDataCatExt::RecordCount(int32_t s) {
    if (s != last_) return source_->RecordCount(s);
    // With 5 own records, 8 in segment e_ and k_ = 3 the segment shows 5 + 8 - 3 = 10. Record 5 is
    // then record 3 of the other side, and record 9 is its record 7.
    return source_->RecordCount(last_) + b_->RecordCount(e_) - k_;
}

uint64_t HistDataCatExt::RecordTime(int32_t s, int32_t r) {
    const int32_t own = source_->RecordCount(last_);
    if (s != last_ || r < own) return source_->RecordTime(s, r);
    return b_->RecordTime(e_, k_ + r - own);
}

HistValue HistDataCatExt::Value(int32_t s, int32_t r, int32_t p) {
    const int32_t own = source_->RecordCount(last_);
    if (s != last_ || r < own) return source_->Value(s, r, p);
    return b_->Value(e_, k_ + r - own, p);
}

bool HistDataCatExt::HasPoint(int32_t s, int32_t p) {
    // The extended segment holds records of both sides: a point either side carries is there.
    if (s != last_) return source_->HasPoint(s, p);
    return source_->HasPoint(s, p) || b_->HasPoint(e_, p);
}

HistTimeSpan HistDataCatExt::GetSpan() {
    // Ends with segment e_, not with b_ as a whole: later segments of b_ are not part of this
    // view.
    return {source_->GetSpan().start, b_->SegmentSpan(e_).end};
}

HistTimeSpan HistDataCatExt::SegmentSpan(int32_t s) {
    if (s != last_) return source_->SegmentSpan(s);
    return {source_->SegmentSpan(last_).start, b_->SegmentSpan(e_).end};
}

// ---- a window of a history ----

HistDataHix::HistDataHix(RefHolder<HistData> b, int32_t f, int32_t fr, int32_t l, int32_t lr)
    : HistDataAccessor(b.Get(), b), f_(f), fr_(fr), l_(l), lr_(lr) {}

int32_t HistDataHix::RecordCount(int32_t s) {
    if (!Inside(s)) return 0;
    // lr_ is inclusive, hence the + 1. When the window begins and ends in one segment both cuts
    // apply: fr_ = 4 and lr_ = 9 give 10 - 4 = 6 records.
    int32_t count = f_ + s == l_ ? lr_ + 1 : source_->RecordCount(f_ + s);
    if (s == 0) count -= fr_;
    return count < 0 ? 0 : count;
}

// Just the segment is checked here. The caller keeps r below RecordCount(s), or the read reaches
// source records beyond the window.
uint64_t HistDataHix::RecordTime(int32_t s, int32_t r) {
    return Inside(s) ? source_->RecordTime(f_ + s, SourceRecord(s, r)) : kHistNoTime;
}

HistValue HistDataHix::Value(int32_t s, int32_t r, int32_t p) {
    return Inside(s) ? source_->Value(f_ + s, SourceRecord(s, r), p) : HistValue{};
}

bool HistDataHix::HasPoint(int32_t s, int32_t p) {
    return Inside(s) && source_->HasPoint(f_ + s, p);
}

int32_t HistDataHix::SegmentInterval(int32_t s) {
    // The interval is that of the full source segment, even where the window cuts it short.
    return Inside(s) ? source_->SegmentInterval(f_ + s) : 1;
}
