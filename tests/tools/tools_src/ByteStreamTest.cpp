/*
 * Checks byte buffers and the streams built over them: a fixed caller buffer, a growing block, and
 * files. The tests write a known pattern, move the position and compare what comes back, and they
 * pin how each kind behaves at its end. The fixed buffer cuts a write or read short, the growing
 * stream enlarges itself or refuses the whole write, and the file reader returns nothing when too
 * few bytes are left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/GrowableMemory.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    // Values wrap at 256 (index 36 gives 255, index 37 gives 6) and repeat only after 256 bytes,
    // so bytes moved by a small offset do not match.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

}  // namespace

TEST(Blob, OwningCopyingAndViewing) {
    std::unique_ptr<Blob> made(CreateBlob(16));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Size(), 16);
    // 0x80000000 is one above the largest signed 32-bit value; such a size gives null.
    EXPECT_EQ(CreateBlob(0x80000000u), nullptr);

    const uint8_t bytes[] = {1, 2, 3};
    BlobWrapper view(bytes, 3);
    std::unique_ptr<Blob> copy(CopyBlob(&view));
    ASSERT_EQ(copy->Size(), 3);
    EXPECT_NE(copy->Data(), bytes);
    EXPECT_EQ(std::memcmp(copy->Data(), bytes, 3), 0);
    std::unique_ptr<Blob> copyOfNull(CopyBlob(nullptr));
    EXPECT_EQ(copyOfNull->Size(), 0);

    std::unique_ptr<uint8_t[]> adopted(new uint8_t[5]{9, 8, 7, 6, 5});
    const uint8_t* raw = adopted.get();
    // The array is handed over, not copied: raw still matches Data(), and selfDel now owns the
    // bytes.
    BlobSelfDel selfDel(std::move(adopted), 5);
    EXPECT_EQ(selfDel.Data(), raw);
    EXPECT_EQ(selfDel.Size(), 5);
}

TEST(bStreamMem, StaysInsideTheCallersBuffer) {
    uint8_t buffer[10] = {};
    std::unique_ptr<bStream> s(CreatebStreamMem(buffer, sizeof buffer));
    const auto data = Pattern(15);
    ASSERT_TRUE(s->Seek(4));
    // From position 4 only 10 - 4 = 6 bytes fit, so the write is cut to 6 instead of failing.
    EXPECT_EQ(s->Write(data.data(), 15), 6u);
    EXPECT_EQ(s->Tell(), 10u);
    EXPECT_EQ(std::memcmp(buffer + 4, data.data(), 6), 0);
    EXPECT_FALSE(s->Seek(20));
    EXPECT_EQ(s->Tell(), 10u);
    EXPECT_EQ(s->Size(), 10u);

    ASSERT_TRUE(s->Seek(8));
    uint8_t out[5] = {};
    EXPECT_EQ(s->Peek(out, 5), 2u);
    EXPECT_EQ(s->Tell(), 8u);
    EXPECT_EQ(s->Read(out, 5), 2u);
    EXPECT_EQ(s->Tell(), 10u);
    EXPECT_EQ(s->Read(out, 5), 0u);
}

TEST(GrowableMemory, GrowsByFourUpToTheCap) {
    std::unique_ptr<vMemory> block(CreatevMemory(4096));
    const char* err = nullptr;
    ASSERT_TRUE(block->Reserve(5000, &err));
    // Capacity is multiplied by four until it fits: 4096 is below 5000, and 4096 * 4 = 16384
    // covers it.
    EXPECT_EQ(block->Capacity(), 16384);
    ASSERT_TRUE(block->Reserve(16384, &err));
    EXPECT_EQ(block->Capacity(), 16384);
    EXPECT_FALSE(block->Reserve(kMaxGrowableMemory + 1, &err));
    EXPECT_STREQ(err, "exceeds max");
    EXPECT_EQ(block->Capacity(), 16384);
    // Sizes far beyond the cap fail at once instead of overflowing the growth loop.
    err = nullptr;
    EXPECT_FALSE(block->Reserve(INT64_MAX, &err));
    EXPECT_STREQ(err, "exceeds max");
}

TEST(GrowableMemory, ExactlyTheCapIsAccepted) {
    std::unique_ptr<vMemory> block(CreatevMemory(4096));
    block->Data()[0] = 0x5A;
    const char* err = nullptr;
    ASSERT_TRUE(block->Reserve(kMaxGrowableMemory, &err));
    EXPECT_EQ(block->Capacity(), kMaxGrowableMemory);
    EXPECT_EQ(block->Data()[0], 0x5A);
}

TEST(bStreamPlus, GrowsKeepsBytesAndIsABlob) {
    std::unique_ptr<bStreamPlus> s(CreatebStreamPlus(4096));
    const auto data = Pattern(5000);
    EXPECT_EQ(s->Write(data.data(), 5000), 5000u);
    // The cast picks the stream's Size, since the class has another through its Blob side.
    EXPECT_EQ(static_cast<bStream&>(*s).Size(), 5000u);
    const Blob& blob = *s;
    EXPECT_EQ(blob.Size(), 5000);
    EXPECT_EQ(std::memcmp(blob.Data(), data.data(), 5000), 0);

    // Refused growth writes nothing and keeps position and size.
    EXPECT_EQ(s->Write(data.data(), kMaxGrowableMemory + 1), 0u);
    EXPECT_EQ(s->Tell(), 5000u);
    EXPECT_EQ(blob.Size(), 5000);

    ASSERT_TRUE(s->Seek(10));
    uint8_t out[4];
    EXPECT_EQ(s->Read(out, 4), 4u);
    EXPECT_EQ(std::memcmp(out, data.data() + 10, 4), 0);
    ASSERT_TRUE(s->Seek(4998));
    EXPECT_EQ(s->Peek(out, 4), 2u);

    // Seeking past the end grows the stream; the gap reads as zeros.
    ASSERT_TRUE(s->Seek(6000));
    EXPECT_EQ(blob.Size(), 6000);
    EXPECT_EQ(s->Data()[5500], 0);

    s->Clear();
    EXPECT_EQ(blob.Size(), 0);
    EXPECT_EQ(s->Tell(), 0u);
    EXPECT_EQ(s->Read(out, 1), 0u);
}

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name goes into the path, so the tests of this fixture do not share a
        // file.
        path_ = ::testing::TempDir() + "bstream_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
};

TEST_F(FileStreamTest, WritesSeeksAndReadsBack) {
    {
        // w lives only in this block, so the writer is destroyed before the reader opens the file.
        std::unique_ptr<bStream> w(CreatebStreamFileWrite(path_.c_str()));
        ASSERT_TRUE(w);
        const auto data = Pattern(20);
        EXPECT_EQ(w->Write(data.data(), 20), 20u);
        EXPECT_EQ(w->Size(), 20u);
        // Patching bytes in the middle and reading them back on the same file.
        ASSERT_TRUE(w->Seek(2));
        const uint8_t patch[2] = {0xEE, 0xFF};
        EXPECT_EQ(w->Write(patch, 2), 2u);
        uint8_t next = 0;
        // Writing 2 bytes at 2 leaves the position at 4, so the next read gives the untouched
        // data[4].
        EXPECT_EQ(w->Read(&next, 1), 1u);
        EXPECT_EQ(next, data[4]);
    }
    std::unique_ptr<bStream> r(CreatebStreamFileRead(path_.c_str()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Size(), 20u);
    uint8_t out[12];
    EXPECT_EQ(r->Peek(out, 4), 4u);
    EXPECT_EQ(r->Tell(), 0u);
    EXPECT_EQ(out[2], 0xEE);
    ASSERT_TRUE(r->Seek(15));
    // Not enough left: nothing is read and the position stays.
    EXPECT_EQ(r->Read(out, 12), 0u);
    EXPECT_EQ(r->Tell(), 15u);
    EXPECT_EQ(r->Read(out, 5), 5u);
}

TEST_F(FileStreamTest, BlankOrMissingPathsGiveNoStream) {
    // A path of only blanks, commas and tabs counts as no path.
    EXPECT_EQ(CreatebStreamFileRead(" ,\t"), nullptr);
    EXPECT_EQ(CreatebStreamFileWrite(""), nullptr);
    EXPECT_EQ(CreatebStreamFileRead(nullptr), nullptr);
    EXPECT_EQ(CreatebStreamFileRead((path_ + ".missing").c_str()), nullptr);
    EXPECT_EQ(CreatebStreamFileWrite("/nonexistent-dir/x/y.bin"), nullptr);

    std::unique_ptr<bStream> temp(CreatebStreamFileTemp());
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->Write("abc", 3), 3u);
    // Writing left the position at 3, so it must go back to 0 before the bytes can be read.
    ASSERT_TRUE(temp->Seek(0));
    char out[3];
    EXPECT_EQ(temp->Read(out, 3), 3u);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
}
