#include "history/HistCombine.h"

#include <memory>

#include "history/HistBlob.h"
#include "history/HistCombineViews.h"
#include "history/HistViews.h"

namespace {

// Both sides on one point list: plain views when the lists match, else each over the union.
std::pair<RefHolder<HistData>, RefHolder<HistData>> OnePointList(HistData* a, HistData* b) {
    if (NameListsEqual(a->GetPointNames(), b->GetPointNames()))
        return {MakeRef<HistDataAccessor>(a, RefHolder<HistData>()),
                MakeRef<HistDataAccessor>(b, RefHolder<HistData>())};
    std::unique_ptr<MutableOVPointDefListImpl> merged(
        MakeMutablePointDefList(a->GetPointDefs(), b->GetPointDefs()));
    return {MakeRef<HistDataPointsList>(a, merged.get(), RefHolder<HistData>()),
            MakeRef<HistDataPointsList>(b, merged.get(), RefHolder<HistData>())};
}

void Set(HistJoin* out, HistJoin join) {
    if (out) *out = join;
}

}  // namespace

const char* HistJoinText(HistJoin join) {
    switch (join) {
        case HistJoin::kJoined:
            return "";
        case HistJoin::kOneSide:
            return "Only one history had data; it is shown alone.";
        case HistJoin::kCloudLeftOut:
            return "The cloud history could not be joined to the controller's (another device, or it "
                   "reaches no further back); only the controller's history is shown.";
        case HistJoin::kNothing:
            return "No history was available.";
        case HistJoin::kCloudDamaged:
            return "The cloud history is damaged (it does not read as a history); it is left out. Ask for "
                   "the history again.";
        case HistJoin::kControllerDamaged:
            return "The controller's history is damaged (it does not read as a history); it is left out. "
                   "Ask for the history again.";
    }
    return "";
}

HistData* CombineHistData(HistData* older, HistData* newer) {
    if (!older->GetDeviceCord()->Equals(*newer->GetDeviceCord())) return nullptr;
    const uint64_t newerEnd = newer->GetSpan().end;
    const uint64_t olderEnd = older->GetSpan().end;
    if (newerEnd < olderEnd) return nullptr;
    auto [va, vb] = OnePointList(older, newer);
    if (newerEnd == olderEnd) {
        // The newer history ends on the older's last record (the one both hold): the older holds it all.
        const auto [segment, record] = va->FindRecord(newerEnd);
        if (segment < 0 || record < 0) return nullptr;
        return new HistDataAccessor(va.Get(), va);
    }
    const auto [e, r] = vb->FindRecord(va->GetSpan().end);
    if (e < 0 || r < 0) return new HistDataCatSeg(va, vb);
    // The record at the older history's last time is in both: the older copy stays.
    RefHolder<HistData> joined = va;
    if (r + 1 < vb->RecordCount(e)) joined = RefHolder<HistData>(HistDataCatExt::Make(va, vb, e, r + 1));
    if (e + 1 >= vb->SegmentCount()) return new HistDataAccessor(joined.Get(), joined);
    const int32_t l = vb->LastNonEmptySegment(vb->SegmentCount() - 1);
    const int32_t lr = l >= 0 ? vb->RecordCount(l) - 1 : -1;
    return new HistDataCatSeg(joined, MakeRef<HistDataHix>(vb, e + 1, 0, l, lr));
}

Blob* CombineHistDataBlobs(Blob* cloudHist, Blob* controllerHist, HistJoin* join) {
    std::unique_ptr<Blob> cloud(cloudHist), controller(controllerHist);
    if (!cloud && !controller) {
        Set(join, HistJoin::kNothing);
        EmptyHistData empty;
        return WriteHistDataBlob(&empty);
    }
    // A damaged side reads as no history: the other one is returned, and the damage said.
    const bool cloudDamaged = IsDamagedHistDataBlob(cloud.get());
    const bool controllerDamaged = IsDamagedHistDataBlob(controller.get());
    Set(join, controllerDamaged ? HistJoin::kControllerDamaged
                                : (cloudDamaged ? HistJoin::kCloudDamaged : HistJoin::kOneSide));
    if (!cloud) return controller.release();
    if (!controller) return cloud.release();
    std::unique_ptr<HistData> c(ReadHistDataBlob(cloud.get()));
    std::unique_ptr<HistData> t(ReadHistDataBlob(controller.get()));
    // With no data on the other side, the damaged blob itself is returned: its reader tells of the damage.
    if (controllerDamaged) return HistHasData(c.get()) ? cloud.release() : controller.release();
    if (!HistHasData(t.get())) return cloud.release();
    if (!HistHasData(c.get())) return controller.release();

    const HistTimeSpan window{c->GetSpan().start, t->GetSpan().start};
    std::unique_ptr<HistData> older(MakeHistDataTime(c.get(), window, RefHolder<HistData>()));
    std::unique_ptr<HistData> joined(CombineHistData(older.get(), t.get()));
    if (!joined) {
        Set(join, HistJoin::kCloudLeftOut);
        return controller.release();
    }
    Set(join, HistJoin::kJoined);
    return WriteHistDataBlob(joined.get());
}
