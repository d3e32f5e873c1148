// The level view (one decimation level per segment) and the point-subset view.

#include <cstring>
#include <memory>

#include "history/HistViews.h"
#include "project_model/PointDefList.h"

namespace {

// Each call turns the view's segment into a source segment and its chosen level, then asks the
// source's level methods. An unknown segment answers with no records, kHistNoTime, an empty value
// or an interval of 1.
class HistDataLevel : public HistDataAccessor {
public:
    struct Choice {
        int32_t segment;
        int32_t level;
    };

    // The source is stored twice: the base class takes it as a HistData, while leveled_ keeps the
    // type that has the level calls.
    HistDataLevel(LeveledHistData* source, std::vector<Choice> choices, RefHolder<HistData> holder)
        : HistDataAccessor(source, std::move(holder)), leveled_(source), choices_(std::move(choices)) {}

    int32_t SegmentCount() override { return static_cast<int32_t>(choices_.size()); }
    int32_t RecordCount(int32_t s) override {
        const Choice* c = At(s);
        return c ? leveled_->LevelRecordCount(c->segment, c->level) : 0;
    }
    uint64_t RecordTime(int32_t s, int32_t r) override {
        const Choice* c = At(s);
        return c ? leveled_->LevelRecordTime(c->segment, c->level, r) : kHistNoTime;
    }
    HistValue Value(int32_t s, int32_t r, int32_t p) override {
        const Choice* c = At(s);
        return c ? leveled_->LevelValue(c->segment, c->level, r, p) : HistValue{};
    }
    bool HasPoint(int32_t s, int32_t p) override {
        const Choice* c = At(s);
        // Takes no level: whether a point is present is asked of the segment as a whole.
        return c && leveled_->HasPoint(c->segment, p);
    }
    int32_t SegmentInterval(int32_t s) override {
        const Choice* c = At(s);
        return c ? leveled_->LevelInterval(c->segment, c->level) : 1;
    }

private:
    const Choice* At(int32_t s) const {
        return s >= 0 && s < static_cast<int32_t>(choices_.size()) ? &choices_[static_cast<size_t>(s)]
                                                                   : nullptr;
    }

    LeveledHistData* leveled_;
    std::vector<Choice> choices_;
};

// Renumbers points and leaves segments and records as the base class gives them. With indexes_ {4,
// 1}, point 0 here is source point 4 and point 1 is source point 1.
class HistDataPoints : public HistDataAccessor {
public:
    HistDataPoints(HistData* source, std::vector<int32_t> indexes, RefHolder<HistData> holder)
        : HistDataAccessor(source, std::move(holder)),
          indexes_(std::move(indexes)),
          defs_(MakeMutablePointDefListSubset(source->GetPointDefs(), indexes_)),
          names_(defs_.get()) {}

    NameList* GetPointNames() override { return &names_; }
    OVPointDefList* GetPointDefs() override { return defs_.get(); }
    HistValue Value(int32_t s, int32_t r, int32_t p) override {
        return Shown(p) ? source_->Value(s, r, indexes_[static_cast<size_t>(p)]) : HistValue{};
    }
    bool HasPoint(int32_t s, int32_t p) override {
        return Shown(p) && source_->HasPoint(s, indexes_[static_cast<size_t>(p)]);
    }

private:
    // Guards each use of indexes_; a point outside the subset reads as an empty value and as not
    // present.
    bool Shown(int32_t p) const { return p >= 0 && p < static_cast<int32_t>(indexes_.size()); }

    // Members are initialized in this order, whatever the initializer list says: defs_ is built
    // from indexes_, and names_ is built on the list that defs_ owns. Moving one of them would
    // read a member before it is set.
    std::vector<int32_t> indexes_;
    std::unique_ptr<MutableOVPointDefListImpl> defs_;
    OVPointDefListNameListImpl names_;
};

// The indexes that show a point each: inside the source and not naming a point already chosen.
std::vector<int32_t> DistinctPointIndexes(HistData* source, const std::vector<int32_t>& indexes) {
    NameList* names = source->GetPointNames();
    const int32_t count = names->Count();
    std::vector<int32_t> kept;
    for (int32_t index : indexes) {
        if (index < 0 || index >= count) continue;
        bool seen = false;
        // Compares names, not indexes, so two source points with the same name count as one and
        // the first one asked for wins. With names A, B, A and indexes {2, 0, 1} the result is {2,
        // 1}.
        for (int32_t k : kept) seen = seen || std::strcmp(names->Name(k), names->Name(index)) == 0;
        if (!seen) kept.push_back(index);
    }
    return kept;
}

}  // namespace

HistData* MakeHistDataLevel(LeveledHistData* source, int32_t intervalSeconds, RefHolder<HistData> holder) {
    if (!HistHasData(source)) return new EmptyHistData;
    std::vector<HistDataLevel::Choice> choices;
    // Doubled in 64 bits, since an interval above 1073741823 s would overflow 32.
    const int64_t widest = 2 * int64_t{intervalSeconds};
    for (int32_t s = 0; s < source->SegmentCount(); ++s) {
        int32_t level = 0;
        // Searches from the highest level down and stops at the first that fits. With 60, 600 and
        // 3600 s at levels 1 to 3 and 300 s asked, widest is 600 and level 2 is taken. Level 0 is
        // not tested, so it also serves a segment with no other level.
        for (int32_t j = source->LevelCount(s) - 1; j >= 1; --j) {
            if (source->LevelInterval(s, j) <= widest) {
                level = j;
                break;
            }
        }
        // One choice per source segment, pushed in source order, so the view's segment numbers
        // match the source's.
        choices.push_back({s, level});
    }
    return new HistDataLevel(source, std::move(choices), std::move(holder));
}

HistData* MakeHistDataPoints(HistData* source, const std::vector<int32_t>& indexes,
                             RefHolder<HistData> holder) {
    if (!HistHasData(source)) return new EmptyHistData;
    std::vector<int32_t> kept = DistinctPointIndexes(source, indexes);
    // When each index was out of range, or none was given, there is no point to show.
    if (kept.empty()) return new EmptyHistData;
    return new HistDataPoints(source, std::move(kept), std::move(holder));
}
