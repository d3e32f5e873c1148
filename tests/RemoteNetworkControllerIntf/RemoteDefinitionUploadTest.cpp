// Sending a controller definition to the loopback server in chunks: what the server receives reads
// back as the same definition, and a refused chunk is retried, reported and ends the upload.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RemoteNetworkControllerIntf/RemoteCommandIds.h"
#include "RemoteNetworkControllerIntf/RemoteDefinitionLimits.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ValueBlocks.h"
#include "tests/RemoteNetworkControllerIntf/RemoteFixture.h"
#include "tests/support/records/RecordBuilder.h"
#include "tests/support/runtime/RecordingProgress.h"
#include "tools/tools_src/ByteStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes, so the offset needn't be aligned, as after chunk data of odd length. The value
// is in the host's byte order.
uint32_t U32At(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// One upload chunk as the server read it.
struct SentChunk {
    uint32_t type, version, total, length, index, count, uploadId;
    Bytes data;
};

// The data starts at byte 28 and the upload id follows it directly, so its place depends on the
// length: 1000 data bytes put it at 1028.
SentChunk ReadChunk(const RemoteRequest& r) {
    const Bytes& b = r.record;
    SentChunk c{U32At(b, 0), U32At(b, 4), U32At(b, 12), U32At(b, 16), U32At(b, 20), U32At(b, 24), 0, {}};
    c.data.assign(b.begin() + 28, b.begin() + 28 + c.length);
    c.uploadId = U32At(b, 28 + c.length);
    return c;
}

// Keeps the order of arrival and skips other requests, such as those that read the definition
// back.
std::vector<SentChunk> SentChunks(RemoteControllerServer& server) {
    std::vector<SentChunk> chunks;
    for (const RemoteRequest& r : server.Requests())
        if (r.id == kRcSetDef || r.id == kRcSyncDef) chunks.push_back(ReadChunk(r));
    return chunks;
}

// A controller whose first comm holds `devices` I/O devices of `hwType`, large enough for several chunks.
std::unique_ptr<ControllerDef> Plant(int devices, int32_t hwType = 20) {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeRemote, 0, "Plant"));
    for (int k = 0; k < devices; ++k) {
        const std::string name = "Unit" + std::to_string(k);
        def->FirstComm()->InsertDevice(DeviceHandle(CreateDefaultIODevice(hwType, name.c_str(), k + 1, 0)),
                                       -1);
    }
    return def;
}

// The saved bytes stand for the content, so two definitions can be compared without a comparison
// of their own. The inner scope ends the writer before the bytes are copied.
Bytes SavedBlock(ControllerDef* def) {
    std::unique_ptr<bStreamPlus> block(CreatebStreamPlus(4096));
    {
        pStreamWriter w(block.get(), kDefinitionBlockType, kDefinitionBlockVersion);
        def->Save(&w, true);
    }
    return Bytes(block->Data(), block->Data() + block->Size());
}

RemoteAnswer Accept() {
    testrec::RecordBuilder b;
    b.Begin(22101, 100).End();
    return RemoteAnswer{22101, b.Bytes()};
}

// The length includes the terminating zero, so "disk full" is sent as 10 bytes.
RemoteAnswer Refuse(const char* text) {
    return RemoteAnswer{1, Bytes(text, text + std::strlen(text) + 1)};
}

class RemoteDefinitionUploadTest : public RemoteFixture {};

// A round trip: the handler stores the uploaded data and serves it again for GetDef, so both the
// chunk fields and the resulting definition can be checked.
TEST_F(RemoteDefinitionUploadTest, AnUploadedDefinitionReadsBackEqual) {
    std::unique_ptr<ControllerDef> def = Plant(200);
    Bytes packed;  // what the server stored, chunk by chunk
    server.SetHandler([&](const RemoteRequest& r) {
        if (r.id != kRcGetDef) {
            const SentChunk c = ReadChunk(r);
            // Plain appending relies on chunks arriving in order and once each, which holds
            // because this handler refuses none.
            packed.insert(packed.end(), c.data.begin(), c.data.end());
            return Accept();
        }
        // Serve it back in 1000-byte chunks from index 0.
        const uint32_t index = U32At(r.record, 12), total = static_cast<uint32_t>(packed.size());
        // For 2500 stored bytes, index 2 gives 500 bytes from 2000. An index past the end is held
        // at the total and gives an empty chunk instead of a range outside the vector.
        const uint32_t from = std::min(total, index * 1000), length = std::min(1000u, total - from);
        testrec::RecordBuilder b;
        // The chunk count is rounded up, so 2500 bytes make 3 chunks.
        b.Begin(kRcGetDef, 100).U32((total + 999) / 1000).U32(index).U32(length).U32(total);
        b.Raw(Bytes(packed.begin() + from, packed.begin() + from + length)).End();
        return RemoteAnswer{kRcGetDef, b.Bytes()};
    });
    auto controller = Direct();
    rttest::RecordingProgress progress;
    const StatusText sent = controller->SetDef(def.get(), &progress);
    ASSERT_EQ(sent.code, kRTDone) << sent.text;

    const std::vector<SentChunk> chunks = SentChunks(server);
    ASSERT_GE(chunks.size(), 2u) << "the definition should need several chunks";
    const uint32_t count = static_cast<uint32_t>(chunks.size());
    // The whole list of reports must match: one at zero before the chunks, one for each chunk,
    // then the end.
    std::vector<std::string> expected{"progress 0/" + std::to_string(count)};
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const SentChunk& c = chunks[i];
        EXPECT_EQ(c.type, kRcSetDef);
        EXPECT_EQ(c.version, 114u);
        // Uploaded chunks count from 1, unlike the indices the handler serves for GetDef.
        EXPECT_EQ(c.index, i + 1);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.total, packed.size());
        // All chunks but the last are full, and the last holds the rest. If the size is an exact
        // multiple, the rest is a full chunk too.
        EXPECT_EQ(c.length, i + 1 < count ? kDefinitionChunkSize : packed.size() - i * kDefinitionChunkSize);
        // One id marks all chunks of an upload. Its value isn't fixed, so only its sameness and
        // upper limit are checked.
        EXPECT_EQ(c.uploadId, chunks[0].uploadId);
        EXPECT_LE(c.uploadId, 32767u);
        expected.push_back("progress " + std::to_string(i + 1) + "/" + std::to_string(count));
    }
    expected.push_back("done");
    EXPECT_EQ(progress.Reports(), expected);

    ControllerDef* back = nullptr;
    const StatusText read = controller->GetDef(&back);
    // Takes ownership before the assertions, since a failing ASSERT returns from the test at once.
    std::unique_ptr<ControllerDef> owned(back);
    ASSERT_EQ(read.code, kRTDone) << read.text;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SavedBlock(back), SavedBlock(def.get()));
}

// The hardware type 27 is what raises the record version here: the plant of the default type in
// the test above is sent as 114. The null progress also checks that an upload runs without one.
TEST_F(RemoteDefinitionUploadTest, ADefinitionWithADev32DeviceIsSentAsTheNewerRecordBySync) {
    std::unique_ptr<ControllerDef> def = Plant(1, 27);
    server.SetHandler([](const RemoteRequest&) { return Accept(); });
    const StatusText sent = Direct()->SyncDef(def.get(), nullptr);
    ASSERT_EQ(sent.code, kRTDone) << sent.text;
    const std::vector<SentChunk> chunks = SentChunks(server);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].type, kRcSyncDef);
    EXPECT_EQ(chunks[0].version, 115u);
}

// Runs both cases against the same server and definition. A chunk before the last is tried three
// times, the last chunk only once.
TEST_F(RemoteDefinitionUploadTest, ARefusedChunkIsRetriedThenEndsTheUpload) {
    std::unique_ptr<ControllerDef> def = Plant(200);
    const struct {
        const char* what;
        bool refuseLast;  // else the second chunk is refused
        int attempts;     // exchanges of the refused chunk
    } cases[] = {{"a chunk before the last", false, 3}, {"the last chunk", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetHandler([&](const RemoteRequest& r) {
            const SentChunk chunk = ReadChunk(r);
            // Refusal goes by chunk index, not by a count of requests, so each retry of that chunk
            // is refused as well.
            const bool refused = c.refuseLast ? chunk.index == chunk.count : chunk.index == 2;
            return refused ? Refuse("disk full") : Accept();
        });
        // The server keeps the requests of the earlier case, so this marks where the current one
        // begins.
        const size_t before = server.Requests().size();
        auto controller = Direct();
        rttest::RecordingProgress progress;
        const StatusText sent = controller->SetDef(def.get(), &progress);
        EXPECT_EQ(sent.code, kRTRemoteFailed);
        EXPECT_STREQ(sent.text, "disk full");

        std::vector<uint32_t> indices;
        uint32_t count = 0;
        for (size_t k = before; k < server.Requests().size(); ++k) {
            const SentChunk chunk = ReadChunk(server.Requests()[k]);
            indices.push_back(chunk.index);
            count = chunk.count;
        }
        // With fewer than three chunks, the second would be the last and the two cases would be
        // the same.
        ASSERT_GE(count, 3u);
        const uint32_t refused = c.refuseLast ? count : 2;
        std::vector<uint32_t> expectedIndices;
        // Chunks before the refused one go once, then the refused one repeats: 1, 2, 2, 2 in the
        // first case. Nothing may follow it.
        for (uint32_t i = 1; i < refused; ++i) expectedIndices.push_back(i);
        expectedIndices.insert(expectedIndices.end(), c.attempts, refused);
        EXPECT_EQ(indices, expectedIndices);

        const std::string at = std::to_string(refused) + "/" + std::to_string(count);
        std::vector<std::string> tail;
        // Each of the three attempts leaves a note, even the last, before the error. The middle
        // note has no full stop after "Retrying", and the comparison is exact.
        if (c.attempts == 3)
            tail = {"note disk full Retrying. " + at, "note disk full Retrying " + at,
                    "note disk full Retrying. " + at};
        tail.push_back("error disk full " + at);
        const std::vector<std::string> reports = progress.Reports();
        // Guards the iterator arithmetic below, which would otherwise step before the start of the
        // vector.
        ASSERT_GE(reports.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(reports.end() - static_cast<long>(tail.size()), reports.end()),
                  tail);
    }
}

TEST_F(RemoteDefinitionUploadTest, AFirstDeviceWithTooManyBlocksIsRefusedBeforeAnythingIsSent) {
    std::unique_ptr<ControllerDef> def = Plant(1);
    DeviceDef* device = def->FirstComm()->DeviceAt(0);
    ASSERT_NE(device, nullptr);
    // Goes by the device's own count and not by k, so blocks it already has are included. The loop
    // ends at one block above the limit.
    for (int k = 0; device->CountBlocks(63) < kMaxProgramBlocks + 1; ++k)
        device->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(k)).c_str())));
    rttest::RecordingProgress progress;
    const StatusText sent = Direct()->SetDef(def.get(), &progress);
    EXPECT_EQ(sent.code, kRTNotFound);
    // The text is compared literally, so its spelling has to match what the controller returns.
    EXPECT_STREQ(sent.text, "error controller program has to many blocks");
    // The report ends in 0/0 because the refusal comes before any chunk is counted.
    EXPECT_EQ(progress.Reports(),
              (std::vector<std::string>{"error error controller program has to many blocks 0/0"}));
    EXPECT_TRUE(server.Requests().empty());
}

// A null definition gives an error status and a single report, and no request reaches the server.
TEST_F(RemoteDefinitionUploadTest, NoDefinitionSendsNothing) {
    rttest::RecordingProgress progress;
    const StatusText sent = Direct()->SetDef(nullptr, &progress);
    EXPECT_EQ(sent.code, kRTNotFound);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(progress.Reports().size(), 1u);
}

}  // namespace
