// Reading a controller definition back from the loopback server, chunk by chunk, and what a server
// whose figures do not add up gets instead of a definition.

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "network_controller/RemoteCommandIds.h"
#include "network_controller/RemoteDefinitionLimits.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "tests/network_controller/RemoteFixture.h"
#include "tests/support/records/RecordBuilder.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/LzoBlob.h"

namespace {

using testrec::RecordBuilder;
using Bytes = std::vector<uint8_t>;

// The packed definition block of a controller with one more channel than the default.
Bytes PackedDefinition() {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeRemote, 0, "Plant"));
    std::unique_ptr<bStreamPlus> block(CreatebStreamPlus(4096));
    {
        // The writer sits in its own scope so that it is destroyed before the size and bytes of
        // the block are read below; a record still open is not to be packed.
        pStreamWriter w(block.get(), kDefinitionBlockType, kDefinitionBlockVersion);
        def->Save(&w, true);
    }
    // The buffer starts at the packer's upper bound and is cut to the length it reports. Without
    // the cut the unused tail would count in packed.size(), which the tests announce as the total.
    Bytes packed(LzoPackedBound(block->Size()));
    uint32_t length = 0;
    EXPECT_TRUE(LzoPack(block->Data(), block->Size(), packed.data(), &length));
    packed.resize(length);
    return packed;
}

struct Chunk {
    uint32_t count, index, length, total;
    Bytes data;
};

// The index follows the 12 header bytes of the request record. It is copied out with memcpy, so
// the record data needs no alignment, but it must hold at least 16 bytes.
uint32_t AskedIndex(const RemoteRequest& r) {
    uint32_t index = 0;
    std::memcpy(&index, r.record.data() + 12, 4);
    return index;
}

// Writes the four figures as they stand, without comparing them with the data, so a case can
// announce a length or total that its bytes contradict.
RemoteAnswer ChunkReply(const Chunk& c) {
    RecordBuilder b;
    b.Begin(kRcGetDef, 100).U32(c.count).U32(c.index).U32(c.length).U32(c.total).Raw(c.data).End();
    return RemoteAnswer{kRcGetDef, b.Bytes()};
}

// Honest chunks of `size` bytes of `packed`.
Chunk Honest(const Bytes& packed, uint32_t index, uint32_t size) {
    const uint32_t total = static_cast<uint32_t>(packed.size());
    // Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3. Index 2 then starts at 8 with
    // length 2, and an index past the end is clamped to an empty chunk at 10.
    const uint32_t count = (total + size - 1) / size;
    const uint32_t from = std::min(total, index * size);
    const uint32_t length = std::min(size, total - from);
    return Chunk{count, index, length, total, Bytes(packed.begin() + from, packed.begin() + from + length)};
}

class RemoteDefinitionTest : public RemoteFixture {};

TEST_F(RemoteDefinitionTest, TheDefinitionIsReadBackInChunksUntilTheAnnouncedCount) {
    const Bytes packed = PackedDefinition();
    // A third plus one byte makes three chunks, the last one shorter: 3000 bytes give a size of
    // 1001 and chunks of 1001, 1001 and 998.
    const uint32_t size = static_cast<uint32_t>(packed.size() / 3 + 1);
    server.SetHandler(
        [&](const RemoteRequest& r) { return ChunkReply(Honest(packed, AskedIndex(r), size)); });
    auto controller = Direct();
    ControllerDef* def = nullptr;
    const StatusText result = controller->GetDef(&def);
    // Takes ownership before the assertions, since a failing ASSERT leaves the test at once.
    std::unique_ptr<ControllerDef> owned(def);
    ASSERT_EQ(result.code, kRTDone) << result.text;
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->name, "Plant");
    EXPECT_EQ(def->CommCount(), 1);
    std::vector<uint32_t> asked;
    // Covers every request the server recorded, so a repeated index or a fourth request after the
    // announced count would fail the comparison.
    for (const RemoteRequest& r : server.Requests()) asked.push_back(AskedIndex(r));
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(RemoteDefinitionTest, AServerWhoseFiguresDoNotAddUpGetsNoDefinition) {
    const Bytes packed = PackedDefinition();
    const uint32_t total = static_cast<uint32_t>(packed.size());
    const uint32_t size = total / 3 + 1;
    Bytes damaged = packed;
    // Flips bits from byte 4 on and keeps the size, so all the chunk figures still add up and the
    // damage shows only when the bytes are unpacked.
    for (size_t k = 4; k < damaged.size(); ++k) damaged[k] ^= 0x5A;
    const struct {
        const char* what;
        // Gets the index the controller asked for and returns the reply to it, so a case can
        // answer honestly up to the chunk it spoils.
        std::function<Chunk(uint32_t)> chunk;
        const char* text;
    } cases[] = {
        {"the same chunk again", [&](uint32_t i) { return Honest(packed, i == 2 ? 1 : i, size); },
         "The controller repeated a definition chunk; the read-back was stopped"},
        {"a total above the packed limit",
         [&](uint32_t i) {
             Chunk c = Honest(packed, i, size);
             c.total = kMaxPackedDefinition + 1;
             return c;
         },
         "error controller def. to large"},
        {"a length beyond the bytes sent",
         [&](uint32_t i) {
             Chunk c = Honest(packed, i, size);
             c.length += 100;
             return c;
         },
         "The controller sent a definition chunk that does not fit its announced size"},
        {"a chunk past the announced total",
         [&](uint32_t i) {
             Chunk c = Honest(packed, i, size);
             // Data and length grow together, so the chunk agrees with itself and only the sum is
             // wrong: with a total of 3000, 1001 + 1001 + 1048 makes 3050.
             if (i == 2) c.data.resize(c.data.size() + 50), c.length += 50;
             return c;
         },
         "The controller sent a definition chunk that does not fit its announced size"},
        {"a first chunk that is not chunk 0", [&](uint32_t i) { return Honest(packed, i + 1, size); },
         "The controller sent a definition chunk that does not fit its announced size"},
        {"fewer bytes than announced",
         [&](uint32_t i) {
             Chunk c = Honest(packed, i, size);
             // Length and data shrink together, so the shortfall is visible only once the last
             // chunk is in and the sum is one byte below the total.
             if (i == 2) c.data.pop_back(), --c.length;
             return c;
         },
         "The controller sent a definition chunk that does not fit its announced size"},
        {"damaged packed bytes", [&](uint32_t i) { return Honest(damaged, i, size); }, "error zipping file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetHandler([&](const RemoteRequest& r) { return ChunkReply(c.chunk(AskedIndex(r))); });
        auto controller = Direct();
        ControllerDef* def = nullptr;
        const StatusText result = controller->GetDef(&def);
        EXPECT_EQ(def, nullptr);
        // Does nothing on the expected null; it frees the definition if the expectation above
        // failed, as EXPECT lets the loop go on.
        delete def;
        EXPECT_EQ(result.code, kRTNotFound);
        EXPECT_STREQ(result.text, c.text);
    }
}

}  // namespace
