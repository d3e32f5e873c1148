// Joining a cloud history blob with a controller history blob, and the views the join is made of.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "history/HistBlob.h"
#include "history/HistCombine.h"
#include "history/HistCombineViews.h"
#include "tests/support/history/HistTestData.h"

namespace {

using namespace histtest;
using Segments = std::vector<std::vector<double>>;
using Bytes = std::vector<uint8_t>;

// Takes the points and one list of record times per segment, and hands back a raw blob that the
// caller must own or pass on to CombineHistDataBlobs. The RAM history it was written from is gone
// by the time it returns.
Blob* BlobOf(OVPointDefList* points, std::initializer_list<std::vector<double>> segments,
             const DeviceCord& cord = Cord()) {
    auto ram = Ram(points, segments, cord);
    return WriteHistDataBlob(ram.get());
}

// Makes an independent copy of the bytes. The tests take it before the join, so that they can
// still compare afterwards, whatever became of the blob.
Bytes BytesOf(const Blob* blob) {
    return Bytes(blob->Data(), blob->Data() + blob->Size());
}

// The joined blob, read back; the blob stays alive beside its reader.
struct Joined {
    // Declared before `history` so that it is destroyed after it: members go in reverse order, and
    // the reader must not outlive the bytes it reads.
    std::unique_ptr<Blob> blob;
    std::unique_ptr<HistData> history;
    HistJoin join = HistJoin::kNothing;

    // Takes over both arguments; the tests never delete a blob they passed in. The join runs in
    // the body, not in the initializer list, because there the default value of `join`, the last
    // member, would be set afterwards and wipe out the answer.
    Joined(Blob* cloud, Blob* controller) {
        blob.reset(CombineHistDataBlobs(cloud, controller, &join));
        history.reset(ReadHistDataBlob(blob.get()));
    }
};

// Each test gets a fresh point list with T as point 0 and U as point 1. Sample values are the time
// in seconds plus the point index, so a value tells both which record and which source point it
// came from.
class HistCombineTest : public ::testing::Test {
protected:
    MutableOVPointDefListImpl points = Points({"T", "U"});
};

TEST_F(HistCombineTest, ARecordInBothKeepsTheCloudCopyAndTheControllerGoesOn) {
    Blob* cloud = BlobOf(&points, {{0, 10}, {100, 110, 120}});
    auto controllerRam = Ram(&points, {{120, 130, 140}, {300, 310}});
    // The controller's copy of the shared record differs: the cloud's must win.
    std::unique_ptr<HistDataRAM> shifted = std::make_unique<HistDataRAM>(Cord(), &points);
    // One entry per point, T and U. The value -5 cannot be confused with the 120 and 121 that the
    // cloud holds at this time.
    std::vector<HistValue> odd{{-5, -5, -5}, {-5, -5, -5}};
    shifted->AddRecord(At(120), odd.data());
    for (double t : {130.0, 140.0}) {
        std::vector<HistValue> v{Sample(t, 0), Sample(t, 1)};
        shifted->AddRecord(At(t), v.data());
    }
    // Ends the segment that continues the cloud's, so that 300 and 310 form a segment of their own
    // in the result.
    shifted->CloseSegment();
    for (double t : {300.0, 310.0}) {
        std::vector<HistValue> v{Sample(t, 0), Sample(t, 1)};
        shifted->AddRecord(At(t), v.data());
    }
    Joined joined(cloud, WriteHistDataBlob(shifted.get()));
    EXPECT_EQ(joined.join, HistJoin::kJoined);
    // The controller's first segment is merged into the cloud's last one at 120, which appears
    // once; its second segment follows as a separate one.
    EXPECT_EQ(SegmentTimes(joined.history.get()), (Segments{{0, 10}, {100, 110, 120, 130, 140}, {300, 310}}));
    // Record 2 of segment 1 is the shared one at 120: 120 + 0 means the cloud's copy, -5 would
    // mean the controller's. Record 3 is the controller's first own record, 130 + 1 for point U.
    EXPECT_FLOAT_EQ(joined.history->Value(1, 2, 0).value, 120);
    EXPECT_FLOAT_EQ(joined.history->Value(1, 3, 1).value, 131);
    // The interval is taken over the merged segment: 40 seconds over four gaps, from 100 to 140.
    EXPECT_EQ(joined.history->SegmentInterval(1), 10);
}

TEST_F(HistCombineTest, WithoutASharedRecordTheSegmentsFollowEachOther) {
    // The controller begins at 115, a time the cloud has no record for, so there is no record to
    // merge on. The cloud's 120 lies past that start and is dropped, while 110 stays.
    Joined joined(BlobOf(&points, {{0, 10}, {100, 110, 120}}), BlobOf(&points, {{115, 125}, {200}}));
    EXPECT_EQ(joined.join, HistJoin::kJoined);
    // The cloud is cut where the controller's history begins.
    EXPECT_EQ(SegmentTimes(joined.history.get()), (Segments{{0, 10}, {100, 110}, {115, 125}, {200}}));
}

TEST_F(HistCombineTest, AControllerSegmentOfOnlyTheSharedRecordAddsNothingButItsLaterSegments) {
    // The shared record at 10 is all the controller's first segment holds. It must neither be
    // repeated nor leave an empty segment behind, so 50 and 60 come directly as segment 1.
    Joined later(BlobOf(&points, {{0, 10}}), BlobOf(&points, {{10}, {50, 60}}));
    EXPECT_EQ(SegmentTimes(later.history.get()), (Segments{{0, 10}, {50, 60}}));
    // With no later segment the controller's one record is the cloud's last: the cloud's history
    // stays whole, with that record once.
    Joined none(BlobOf(&points, {{0, 10}}), BlobOf(&points, {{10}}));
    // Ending at the same time as the cloud still counts as joined; only a controller that ends
    // earlier has the cloud left out, as the case {5} against {0, 10} shows further down.
    EXPECT_EQ(none.join, HistJoin::kJoined);
    EXPECT_EQ(SegmentTimes(none.history.get()), (Segments{{0, 10}}));
}

TEST_F(HistCombineTest, DifferentPointListsJoinOnTheirUnionInTheCloudsOrder) {
    auto cloudPoints = Points({"T", "U"});
    auto controllerPoints = Points({"V", "U", "T"});
    Joined joined(BlobOf(&cloudPoints, {{0, 10}}), BlobOf(&controllerPoints, {{20, 30}}));
    HistData* h = joined.history.get();
    // Asserted rather than expected, since the checks below use these positions: T and U keep the
    // cloud's indices 0 and 1, and V, known only to the controller, is appended as 2.
    ASSERT_EQ(PointNames(h), (std::vector<std::string>{"T", "U", "V"}));
    EXPECT_EQ(SegmentTimes(h), (Segments{{0, 10}, {20, 30}}));
    EXPECT_TRUE(IsHistMissing(h->Value(0, 0, 2).value));  // the cloud never had V
    // HasPoint is answered per segment: V is in the joined list for both, but only the segment
    // that came from the controller has it.
    EXPECT_FALSE(h->HasPoint(0, 2));
    EXPECT_TRUE(h->HasPoint(1, 2));
    // Values must follow the point name and not the index. T is point 2 in the controller's list,
    // so its sample at 20 is 20 + 2, and V, its point 0, is 20 + 0.
    EXPECT_FLOAT_EQ(h->Value(1, 0, 0).value, 22);  // controller's T was its point 2
    EXPECT_FLOAT_EQ(h->Value(1, 0, 2).value, 20);
}

TEST_F(HistCombineTest, HistoriesThatCannotBeJoinedGiveTheControllersBlobUnchanged) {
    const struct {
        const char* what;
        DeviceCord controllerCord;
        std::vector<double> controllerTimes;
    } cases[] = {
        {"another device", Cord("Plant", "Line1", "4"), {20, 30}},
        {"reaching no further than the cloud", Cord(), {5}},
    };
    // The first case differs only in its device cord, with times that would otherwise follow on.
    // The second has the same cord but ends at 5, before the cloud's last record at 10.
    for (const auto& c : cases) {
        Blob* controller = BlobOf(&points, {c.controllerTimes}, c.controllerCord);
        const Bytes expected = BytesOf(controller);
        // Preset to an answer that is wrong here, so that a call that leaves it untouched fails
        // the check.
        HistJoin join = HistJoin::kJoined;
        std::unique_ptr<Blob> out(CombineHistDataBlobs(BlobOf(&points, {{0, 10}}), controller, &join));
        // Compares pointers: the very blob passed in must come back, not an equal copy. The byte
        // comparison then shows it was not altered in place.
        EXPECT_EQ(out.get(), controller) << c.what;
        EXPECT_EQ(BytesOf(out.get()), expected) << c.what;
        EXPECT_EQ(join, HistJoin::kCloudLeftOut) << c.what;
        EXPECT_STRNE(HistJoinText(join), "");
    }
}

TEST_F(HistCombineTest, AMissingOrEmptySideGivesTheOtherBlobUnchanged) {
    EmptyHistData empty;
    const struct {
        const char* what;
        bool cloudMissing, cloudEmpty, controllerMissing, controllerEmpty;
        bool expectCloud;
    } cases[] = {
        {"no cloud blob", true, false, false, false, false},
        {"no controller blob", false, false, true, false, true},
        {"an empty controller history", false, false, false, true, true},
        {"an empty cloud history", false, true, false, false, false},
    };
    for (const auto& c : cases) {
        Blob* cloud = c.cloudMissing ? nullptr
                      : c.cloudEmpty ? WriteHistDataBlob(&empty)
                                     : BlobOf(&points, {{0, 10}});
        Blob* controller = c.controllerMissing ? nullptr
                           : c.controllerEmpty ? WriteHistDataBlob(&empty)
                                               : BlobOf(&points, {{20}});
        // Chosen and copied before the call, because the call takes over both blobs.
        Blob* expected = c.expectCloud ? cloud : controller;
        const Bytes bytes = BytesOf(expected);
        std::unique_ptr<Blob> out(CombineHistDataBlobs(cloud, controller));
        EXPECT_EQ(out.get(), expected) << c.what;
        EXPECT_EQ(BytesOf(out.get()), bytes) << c.what;
    }
    HistJoin join = HistJoin::kJoined;
    // With neither side present the result is still a real blob and not null, so callers can read
    // its size without a check.
    std::unique_ptr<Blob> nothing(CombineHistDataBlobs(nullptr, nullptr, &join));
    EXPECT_EQ(nothing->Size(), 176);
    EXPECT_EQ(join, HistJoin::kNothing);
}

// A copy of the history blob of {{0, 10}} spoiled as `spoil` says.
Blob* Spoiled(OVPointDefList* points, const std::function<void(Bytes&)>& spoil) {
    std::unique_ptr<Blob> whole(BlobOf(points, {{0, 10}}));
    // The damage is done on a vector because `spoil` may change the length as well as the
    // contents.
    Bytes bytes = BytesOf(whole.get());
    spoil(bytes);
    // Sized after `spoil` has run, so a shortened copy gives a blob that really is one byte
    // smaller.
    auto* spoiled = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(bytes.size())));
    std::memcpy(spoiled->MutableData(), bytes.data(), bytes.size());
    return spoiled;
}

TEST_F(HistCombineTest, ADamagedSideIsSaidAsDamagedAndNeverTakenForAnEmptyOne) {
    const struct {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } damage[] = {
        {"a segment count far past the blob", [](Bytes& b) { b[164] = 0x7F; }},
        {"cut short by one byte", [](Bytes& b) { b.pop_back(); }},
        {"a changed magic word", [](Bytes& b) { b[0] ^= 1; }},
        {"a point-definition offset past the end", [](Bytes& b) { b[171] = 0x40; }},
    };
    enum Side { kMissing, kEmpty, kGood, kDamaged };
    // A whole side with records wins over a damaged one. Against a missing or empty side the
    // damaged blob itself comes back, so its bytes are kept. When both are damaged, the
    // controller's blob and its verdict are given.
    const struct {
        Side cloud, controller;
        HistJoin join;
        bool returnsCloud;
    } cases[] = {
        {kDamaged, kGood, HistJoin::kCloudDamaged, false},
        {kGood, kDamaged, HistJoin::kControllerDamaged, true},
        {kDamaged, kMissing, HistJoin::kCloudDamaged, true},
        {kMissing, kDamaged, HistJoin::kControllerDamaged, false},
        {kDamaged, kEmpty, HistJoin::kCloudDamaged, true},
        {kEmpty, kDamaged, HistJoin::kControllerDamaged, false},
        {kDamaged, kDamaged, HistJoin::kControllerDamaged, false},
    };
    EmptyHistData empty;
    for (const auto& d : damage) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(d.what) + ", cloud " + std::to_string(c.cloud) + ", controller " +
                         std::to_string(c.controller));
            // Builds new blobs for each combination, since every call to CombineHistDataBlobs uses
            // up the two it is given.
            auto make = [&](Side side, std::initializer_list<std::vector<double>> good) -> Blob* {
                switch (side) {
                    case kMissing:
                        return nullptr;
                    case kEmpty:
                        return WriteHistDataBlob(&empty);
                    case kGood:
                        return BlobOf(&points, good);
                    case kDamaged:
                        return Spoiled(&points, d.spoil);
                }
                return nullptr;
            };
            Blob* cloud = make(c.cloud, {{0, 10}});
            Blob* controller = make(c.controller, {{20}});
            // Proves first that the spoiling had an effect, as each row has at least one damaged
            // side. It must come before the join, which takes the blobs over.
            ASSERT_TRUE(IsDamagedHistDataBlob(c.cloud == kDamaged ? cloud : controller));
            Blob* expected = c.returnsCloud ? cloud : controller;
            HistJoin join = HistJoin::kJoined;
            std::unique_ptr<Blob> out(CombineHistDataBlobs(cloud, controller, &join));
            EXPECT_EQ(out.get(), expected);
            EXPECT_EQ(join, c.join);
            EXPECT_NE(std::string(HistJoinText(join)).find("damaged"), std::string::npos);
        }
    }
    // What is whole, or the empty blob, or no bytes at all, is not damaged.
    std::unique_ptr<Blob> whole(BlobOf(&points, {{0, 10}})), none(WriteHistDataBlob(&empty)),
        noBytes(CreateBlob(0));
    EXPECT_FALSE(IsDamagedHistDataBlob(whole.get()));
    EXPECT_FALSE(IsDamagedHistDataBlob(none.get()));
    EXPECT_FALSE(IsDamagedHistDataBlob(noBytes.get()));
    // Null counts as missing, not damaged, so callers may ask without a null check.
    EXPECT_FALSE(IsDamagedHistDataBlob(nullptr));
}

TEST_F(HistCombineTest, ViewsAnswerOutsideTheirRangeWithoutReadingPastTheSources) {
    auto ram = Ram(&points, {{0, 10}});
    auto other = Points({"U"});
    // The view lists U alone, so its point 0 is point 1 of the source: the record at 10 reads 10 +
    // 1. Index 1 is valid in the source but not in the view, and must give a missing value.
    HistDataPointsList list(ram.get(), &other, {});
    EXPECT_FLOAT_EQ(list.Value(0, 1, 0).value, 11);
    EXPECT_TRUE(IsHistMissing(list.Value(0, 0, 1).value));
    EXPECT_FALSE(list.HasPoint(0, 1));
    EXPECT_FALSE(list.HasPoint(0, -1));

    RefHolder<HistData> a(Ram(&points, {{0, 10}}).release());
    RefHolder<HistData> b(new EmptyHistData);
    // Puts an empty history after one with a segment: the count is the first one's alone, while
    // the end of the span is the no-time value that an empty history gives, not the time of the
    // last record.
    HistDataCatSeg cat(a, b);
    EXPECT_EQ(cat.SegmentCount(), 1);
    EXPECT_EQ(cat.GetSpan().start, At(0));
    EXPECT_EQ(cat.GetSpan().end, kHistNoTime);

    // These arguments give null instead of a view, so a result of Make has to be tested before
    // use.
    EXPECT_EQ(HistDataCatExt::Make(a, a, 0, 2), nullptr);
    HistDataHix nothing(a, 1, 0, -1, -1);
    EXPECT_EQ(nothing.SegmentCount(), 0);
    EXPECT_EQ(nothing.RecordCount(0), 0);
}

}  // namespace
