// Sending a controller definition to the loopback server in chunks: what the server receives reads
// back as the same definition, and a refused chunk is retried, reported and ends the upload. One comm
// channel's or one device's definition goes unpacked in larger chunks, or as one record to an old server.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network_controller/RemoteCommandIds.h"
#include "network_controller/RemoteDefinitionLimits.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DeviceDef.h"
#include "project_model/ValueBlocks.h"
#include "tests/network_controller/RemoteFixture.h"
#include "tests/support/records/RecordBuilder.h"
#include "tests/support/runtime/RecordingProgress.h"

namespace remote_definition_upload_test {

using Bytes = std::vector<uint8_t>;

// Reads in the host's byte order and checks no bounds: the caller must know that four bytes exist
// at `at`.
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

// The data starts at byte 28 and the upload id follows it, so the id's place depends on the
// announced length: with 1000 data bytes it is at 1028. The word at byte 8 is passed over. Only
// whole-definition uploads have this layout; comm and device requests go through ReadSyncRequest.
SentChunk ReadChunk(const RemoteRequest& r) {
    const Bytes& b = r.record;
    SentChunk c{U32At(b, 0), U32At(b, 4), U32At(b, 12), U32At(b, 16), U32At(b, 20), U32At(b, 24), 0, {}};
    c.data.assign(b.begin() + 28, b.begin() + 28 + c.length);
    c.uploadId = U32At(b, 28 + c.length);
    return c;
}

// Keeps the recorded order and drops other requests, such as a read-back, whose records do not
// have the chunk layout ReadChunk expects.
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
        // Names count from 0 and addresses from 1, so Unit0 is at address 1. Position -1 appends,
        // which the device test relies on when it picks the last two devices.
        const std::string name = "Unit" + std::to_string(k);
        def->FirstComm()->InsertDevice(DeviceHandle(CreateDefaultIODevice(hwType, name.c_str(), k + 1, 0)),
                                       -1);
    }
    return def;
}

// Two definitions are compared through these bytes, which covers everything Save writes without
// naming single fields.
Bytes SavedBlock(ControllerDef* def) {
    return Saved(kDefinitionBlockType, kDefinitionBlockVersion, [&](pStreamW* w) { def->Save(w, true); });
}

// The body of a request record after its point address.
struct SyncRequest {
    uint32_t type = 0, version = 0;
    Bytes address;  // the whole address record
    Bytes rest;
};

SyncRequest ReadSyncRequest(const RemoteRequest& r) {
    const Bytes& b = r.record;
    SyncRequest q{U32At(b, 0), U32At(b, 4), {}, {}};
    // The address is a record of its own at byte 12, with its body length in its third word, at
    // byte 20. Its end is therefore 12 + 12 + length: a body of 40 bytes ends at 64.
    const size_t addressEnd = 24 + U32At(b, 20);
    // An address that would run past the record leaves address and rest empty, so the caller's
    // comparison fails instead of the copy reading out of range.
    if (addressEnd > b.size()) return q;
    q.address.assign(b.begin() + 12, b.begin() + static_cast<long>(addressEnd));
    q.rest.assign(b.begin() + static_cast<long>(addressEnd), b.end());
    return q;
}

// The fields of a comm or device chunk after its address.
struct SyncChunk {
    uint32_t total, length, index, count;
    Bytes data;
};

// Too short a body gives all zeros, which no expected chunk matches. The data is everything after
// the four figures, not cut to the length, so a test can check the two against each other.
SyncChunk ReadSyncChunk(const Bytes& rest) {
    if (rest.size() < 16) return {0, 0, 0, 0, {}};
    SyncChunk c{U32At(rest, 0), U32At(rest, 4), U32At(rest, 8), U32At(rest, 12),
                Bytes(rest.begin() + 16, rest.end())};
    return c;
}

// An empty record is enough for the controller to count a chunk as taken.
RemoteAnswer Accept() {
    testrec::RecordBuilder b;
    b.Begin(22101, 100).End();
    return RemoteAnswer{22101, b.Bytes()};
}

// The answer is the bare text with its terminating zero, without a record header; the controller
// hands this text on in its status.
RemoteAnswer Refuse(const char* text) {
    return RemoteAnswer{1, Bytes(text, text + std::strlen(text) + 1)};
}

class RemoteDefinitionUploadTest : public RemoteFixture {};

TEST_F(RemoteDefinitionUploadTest, AnUploadedDefinitionReadsBackEqual) {
    std::unique_ptr<ControllerDef> def = Plant(200);
    Bytes packed;  // what the server stored, chunk by chunk
    // One handler plays both directions: it appends upload chunks in order of arrival, then serves
    // the stored bytes back. Any request other than kRcGetDef is read as an upload chunk, so the
    // test must not cause other kinds.
    server.SetHandler([&](const RemoteRequest& r) {
        if (r.id != kRcGetDef) {
            const SentChunk c = ReadChunk(r);
            packed.insert(packed.end(), c.data.begin(), c.data.end());
            return Accept();
        }
        // Serve it back in 1000-byte chunks from index 0.
        const uint32_t index = U32At(r.record, 12), total = static_cast<uint32_t>(packed.size());
        // With 2500 bytes stored, index 2 starts at 2000 and has 500 bytes; index 3 is clamped to
        // an empty chunk at 2500.
        const uint32_t from = std::min(total, index * 1000), length = std::min(1000u, total - from);
        testrec::RecordBuilder b;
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
    // The monitor first hears 0 of count, then one step for each chunk, then done. The whole list
    // is compared, so an extra or lost report fails.
    std::vector<std::string> expected{"progress 0/" + std::to_string(count)};
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const SentChunk& c = chunks[i];
        EXPECT_EQ(c.type, kRcSetDef);
        EXPECT_EQ(c.version, 114u);
        // Upload chunks are numbered from 1, while the read-back asks from index 0.
        EXPECT_EQ(c.index, i + 1);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.total, packed.size());
        // All chunks but the last are full; the last carries what remains after i full ones.
        EXPECT_EQ(c.length, i + 1 < count ? kDefinitionChunkSize : packed.size() - i * kDefinitionChunkSize);
        // The id ties the chunks of one upload together, so it must not change between them; its
        // value stays within 15 bits.
        EXPECT_EQ(c.uploadId, chunks[0].uploadId);
        EXPECT_LE(c.uploadId, 32767u);
        expected.push_back("progress " + std::to_string(i + 1) + "/" + std::to_string(count));
    }
    expected.push_back("done");
    EXPECT_EQ(progress.Reports(), expected);

    ControllerDef* back = nullptr;
    const StatusText read = controller->GetDef(&back);
    std::unique_ptr<ControllerDef> owned(back);
    ASSERT_EQ(read.code, kRTDone) << read.text;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SavedBlock(back), SavedBlock(def.get()));
}

TEST_F(RemoteDefinitionUploadTest, ADefinitionWithADev32DeviceIsSentAsTheNewerRecordBySync) {
    // One device of type 27 instead of the default 20. The chunk is then expected with version
    // 115, where the SetDef test above expects 114.
    std::unique_ptr<ControllerDef> def = Plant(1, 27);
    server.SetHandler([](const RemoteRequest&) { return Accept(); });
    const StatusText sent = Direct()->SyncDef(def.get(), nullptr);
    ASSERT_EQ(sent.code, kRTDone) << sent.text;
    const std::vector<SentChunk> chunks = SentChunks(server);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].type, kRcSyncDef);
    EXPECT_EQ(chunks[0].version, 115u);
}

TEST_F(RemoteDefinitionUploadTest, ARefusedChunkIsRetriedThenEndsTheUpload) {
    std::unique_ptr<ControllerDef> def = Plant(200);
    const struct {
        const char* what;
        bool refuseLast;  // else the second chunk is refused
        // A chunk before the last is sent three times in all before the upload gives up; the last
        // chunk is sent once and not repeated.
        int attempts;     // exchanges of the refused chunk
    } cases[] = {{"a chunk before the last", false, 3}, {"the last chunk", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetHandler([&](const RemoteRequest& r) {
            const SentChunk chunk = ReadChunk(r);
            const bool refused = c.refuseLast ? chunk.index == chunk.count : chunk.index == 2;
            return refused ? Refuse("disk full") : Accept();
        });
        // The server keeps its requests across the cases, so only those from this position on
        // belong to the current one.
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
        // With fewer than three chunks, chunk 2 could itself be the last and the two cases would
        // no longer differ.
        ASSERT_GE(count, 3u);
        const uint32_t refused = c.refuseLast ? count : 2;
        std::vector<uint32_t> expectedIndices;
        // Each chunk before the refused one is sent once. Refusing chunk 2 three times gives 1, 2,
        // 2, 2; refusing the last of four gives 1, 2, 3, 4, with nothing sent after it.
        for (uint32_t i = 1; i < refused; ++i) expectedIndices.push_back(i);
        expectedIndices.insert(expectedIndices.end(), c.attempts, refused);
        EXPECT_EQ(indices, expectedIndices);

        const std::string at = std::to_string(refused) + "/" + std::to_string(count);
        std::vector<std::string> tail;
        // Three attempts leave three notes before the final error. The middle note has no full
        // stop after "Retrying", and the comparison is exact. The last chunk goes straight to the
        // error.
        if (c.attempts == 3)
            tail = {"note disk full Retrying. " + at, "note disk full Retrying " + at,
                    "note disk full Retrying. " + at};
        tail.push_back("error disk full " + at);
        const std::vector<std::string> reports = progress.Reports();
        // Guards the iterator arithmetic below, which would step before the start of a shorter
        // list.
        ASSERT_GE(reports.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(reports.end() - static_cast<long>(tail.size()), reports.end()),
                  tail);
    }
}

TEST_F(RemoteDefinitionUploadTest, AFirstDeviceWithTooManyBlocksIsRefusedBeforeAnythingIsSent) {
    std::unique_ptr<ControllerDef> def = Plant(1);
    DeviceDef* device = def->FirstComm()->DeviceAt(0);
    ASSERT_NE(device, nullptr);
    // Adds blocks until the device's own count is one above the limit, so blocks it may already
    // have are included.
    for (int k = 0; device->CountBlocks(63) < kMaxProgramBlocks + 1; ++k)
        device->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(k)).c_str())));
    rttest::RecordingProgress progress;
    const StatusText sent = Direct()->SetDef(def.get(), &progress);
    EXPECT_EQ(sent.code, kRTNotFound);
    EXPECT_STREQ(sent.text, "error controller program has to many blocks");
    // The figures are 0/0 because the refusal comes before there are any chunks to count.
    EXPECT_EQ(progress.Reports(),
              (std::vector<std::string>{"error error controller program has to many blocks 0/0"}));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RemoteDefinitionUploadTest, NoDefinitionSendsNothing) {
    rttest::RecordingProgress progress;
    const StatusText sent = Direct()->SetDef(nullptr, &progress);
    EXPECT_EQ(sent.code, kRTNotFound);
    EXPECT_TRUE(server.Requests().empty());
    // The monitor gets one report even though no chunk exists.
    EXPECT_EQ(progress.Reports().size(), 1u);
}

TEST_F(RemoteDefinitionUploadTest, CommSyncSendsChunksAndACommitOrOneRecordToAnOldServer) {
    // 300 devices make the comm's block larger than one 63900-byte chunk, so the chunked path has
    // to split it.
    std::unique_ptr<ControllerDef> def = Plant(300);
    CommDef* comm = def->FirstComm();
    PointAddress address;
    address.Init("Plant", "Line", 0, nullptr);
    const Bytes expectedAddress = AddressBytes(address);
    // The comm saved as a block of its own is what the joined chunks must equal, byte for byte.
    const Bytes block =
        Saved(kDefinitionBlockType, kDefinitionBlockVersion, [&](pStreamW* w) { comm->Save(w, true); });
    server.SetHandler([](const RemoteRequest&) { return Accept(); });

    // The two versions lie on either side of 101, from which the chunked form is expected.
    for (const uint32_t serverVersion : {120u, 100u}) {
        SCOPED_TRACE(serverVersion);
        server.SetVersion(serverVersion);
        const size_t before = server.Requests().size();
        rttest::RecordingProgress progress;
        const StatusText sent = Direct()->CommSyncDef(address, comm, &progress);
        ASSERT_EQ(sent.code, kRTDone) << sent.text;

        std::vector<SyncRequest> requests;
        const std::vector<RemoteRequest> all = server.Requests();
        for (size_t k = before; k < all.size(); ++k)
            if (all[k].id == kRcCommSyncDef) requests.push_back(ReadSyncRequest(all[k]));
        ASSERT_FALSE(requests.empty());
        for (const SyncRequest& q : requests) {
            EXPECT_EQ(q.type, kRcCommSyncDef);
            EXPECT_EQ(q.address, expectedAddress);
        }
        if (serverVersion < 101) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].version, 112u);
            // Leaving out the block's 12-byte header gives the comm's own record, which is what
            // the old form carries directly after the address.
            EXPECT_EQ(requests[0].rest, Bytes(block.begin() + 12, block.end()))
                << "the comm record, not a block";
            EXPECT_EQ(progress.Reports(), (std::vector<std::string>{"progress 1/1", "done"}));
            continue;
        }
        // Rounds up: a block of 150000 bytes needs three chunks, of 63900, 63900 and 22200 bytes.
        const uint32_t count = static_cast<uint32_t>((block.size() + 63899) / 63900);
        ASSERT_GE(count, 2u) << "the comm should need several chunks";
        // The one request beyond the data chunks is the commit, checked after the loop.
        ASSERT_EQ(requests.size(), count + 1);
        Bytes received;
        std::vector<std::string> expected{"progress 0/" + std::to_string(count)};
        for (uint32_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const SyncChunk c = ReadSyncChunk(requests[i].rest);
            EXPECT_EQ(requests[i].version, 113u);
            EXPECT_EQ(c.total, block.size());
            EXPECT_EQ(c.length, i + 1 < count ? 63900u : block.size() - i * 63900);
            EXPECT_EQ(c.index, i + 1);
            EXPECT_EQ(c.count, count);
            EXPECT_EQ(c.data.size(), c.length);
            received.insert(received.end(), c.data.begin(), c.data.end());
            expected.push_back("progress " + std::to_string(i + 1) + "/" + std::to_string(count));
        }
        EXPECT_EQ(received, block);
        // The commit has the same layout as a chunk but carries no data: length 0 and index 9999
        // mark it, while total and count repeat the figures of the chunks before it.
        const SyncChunk commit = ReadSyncChunk(requests[count].rest);
        EXPECT_EQ(requests[count].version, 113u);
        EXPECT_EQ(commit.total, block.size());
        EXPECT_EQ(commit.length, 0u);
        EXPECT_EQ(commit.index, 9999u);
        EXPECT_EQ(commit.count, count);
        EXPECT_TRUE(commit.data.empty());
        // The commit reports its own step, so count/count appears twice before done.
        expected.push_back("progress " + std::to_string(count) + "/" + std::to_string(count));
        expected.push_back("done");
        EXPECT_EQ(progress.Reports(), expected);
    }
}

// A commit (or an old server's single record) the controller refuses ends with an error for the
// monitor, not with done.
TEST_F(RemoteDefinitionUploadTest, ARefusedCommSyncTellsTheMonitorAnError) {
    std::unique_ptr<ControllerDef> def = Plant(300);
    CommDef* comm = def->FirstComm();
    PointAddress address;
    address.Init("Plant", "Line", 0, nullptr);
    server.SetHandler([](const RemoteRequest& r) {
        const SyncRequest q = ReadSyncRequest(r);
        // The version is tested first because a 112 request carries the comm record after the
        // address, not chunk figures. Data chunks are accepted, so on the newer server the refusal
        // meets the commit alone.
        const bool refuse = q.version == 112u || ReadSyncChunk(q.rest).index == 9999u;
        return refuse ? Refuse("no room") : Accept();
    });
    for (const uint32_t serverVersion : {120u, 100u}) {
        SCOPED_TRACE(serverVersion);
        server.SetVersion(serverVersion);
        rttest::RecordingProgress progress;
        const StatusText sent = Direct()->CommSyncDef(address, comm, &progress);
        EXPECT_EQ(sent.code, kRTRemoteFailed);
        ASSERT_FALSE(progress.Reports().empty());
        // Searching backwards from position 0 makes this a prefix test; the figures that follow
        // the text are left open.
        EXPECT_EQ(progress.Reports().back().rfind("error no room", 0), 0u) << progress.Reports().back();
        for (const std::string& report : progress.Reports()) EXPECT_NE(report, "done");
    }
}

TEST_F(RemoteDefinitionUploadTest, DevSyncSendsTheDeviceAndACopyAsTheDeviceItMirrors) {
    std::unique_ptr<ControllerDef> def = Plant(1);
    CommDef* comm = def->FirstComm();
    // The 1 is the address of the ordinary device, the one mirrored, and the 9 is the number the
    // point address below is given.
    comm->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Mirror", 1, 9)), -1);
    DeviceDef* ordinary = comm->DeviceAt(comm->DeviceCount() - 2);  // at Modbus address 1
    DeviceDef* copy = comm->DeviceAt(comm->DeviceCount() - 1);
    ASSERT_TRUE(copy && copy->IsCopy());
    PointAddress address;
    address.Init("Plant", "Line", 9, nullptr);
    const Bytes expectedAddress = AddressBytes(address);
    const Bytes copyAsDevice = Saved(0, 0, [&](pStreamW* w) { copy->SaveAsDevice(w); });
    // Saved wraps the content in an outer record; dropping its 12 header bytes leaves the records
    // SaveAsDevice wrote.
    const Bytes copyRecord(copyAsDevice.begin() + 12, copyAsDevice.end());
    // The name record, then the ordinary device's record (not the copy's) under the copy's name.
    ASSERT_GT(copyRecord.size(), 24u);
    // Skips the first record by its header and body length: a body of 10 bytes puts the second
    // record at 22, where its type must be 3001.
    EXPECT_EQ(U32At(copyRecord, 12 + U32At(copyRecord, 8)), 3001u);
    EXPECT_NE(std::search(copyRecord.begin(), copyRecord.end(), "Mirror", "Mirror" + 6), copyRecord.end());
    server.SetHandler([](const RemoteRequest&) { return Accept(); });

    const struct {
        const char* what;
        DeviceDef* device;
        uint32_t serverVersion;
        uint32_t requestVersion;
        Bytes body;  // the block in chunks, or the record after the address
    } cases[] = {
        {"ordinary device", ordinary, 120, 113, Saved(1, 107, [&](pStreamW* w) { ordinary->Save(w); })},
        {"copied device", copy, 120, 113,
         Saved(1, 108,
               [&](pStreamW* w) {
                   {
                       // An empty-typed record holding 3001 comes ahead of the copy's bytes. Its
                       // scope closes it first, so that those bytes follow it and do not become
                       // part of it.
                       pStreamWChild marker(w, 0, 0);
                       marker.WriteU32(3001);
                   }
                   w->WriteBytes(copyRecord.data(), static_cast<int32_t>(copyRecord.size()));
               })},
        {"copied device, old server", copy, 100, 112, copyRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetVersion(c.serverVersion);
        const size_t before = server.Requests().size();
        const StatusText sent = Direct()->DevSyncDef(address, c.device);
        ASSERT_EQ(sent.code, kRTDone) << sent.text;
        std::vector<RemoteRequest> requests = server.Requests();
        // Drops what earlier cases sent, then keeps only device requests, so the count below
        // belongs to this case alone.
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
        std::erase_if(requests, [](const RemoteRequest& r) { return r.id != kRcDevSyncDef; });
        // One request is expected on each path: the device fits a single chunk, and unlike a comm
        // sync no commit follows it.
        ASSERT_EQ(requests.size(), 1u);
        const SyncRequest q = ReadSyncRequest(requests[0]);
        EXPECT_EQ(q.version, c.requestVersion);
        EXPECT_EQ(q.address, expectedAddress);
        // The old form has no chunk figures, so the rest is compared whole and the chunk checks
        // are skipped.
        if (c.requestVersion == 112) {
            EXPECT_EQ(q.rest, c.body);
            continue;
        }
        const SyncChunk chunk = ReadSyncChunk(q.rest);
        // With a single chunk, total and length are both the size of the whole block.
        EXPECT_EQ(chunk.total, c.body.size());
        EXPECT_EQ(chunk.length, c.body.size());
        EXPECT_EQ(chunk.index, 1u);
        EXPECT_EQ(chunk.count, 1u);
        EXPECT_EQ(chunk.data, c.body);
    }
}

}  // namespace remote_definition_upload_test
