// The write buffer in front of a file: records written through it come out byte for byte as written
// straight into memory, whatever the window, the target sees a few large writes, and a target that
// stops taking bytes is reported.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/WriteBackStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records nested three deep whose sizes straddle small windows, after some bytes of another kind.
void WriteRecords(bStream* out) {
    out->Write("lead", 4);
    pStreamWriter top(out, 1, 1);
    for (int32_t i = 0; i < 50; ++i) {
        pStreamWChild outer(&top, 2, 2);
        outer.WriteI32(i);
        for (int32_t j = 0; j < i % 4; ++j) {
            pStreamWChild inner(&outer, 3, 3);
            inner.WriteString(std::string(static_cast<size_t>(i * 3), 'x').c_str());
        }
        outer.WriteU64(0x0102030405060708ull * static_cast<uint64_t>(i));
    }
}

Bytes FileBytes(bStream* file) {
    Bytes bytes(file->Size());
    file->Seek(0);
    if (!bytes.empty()) file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Counts what reaches the stream it passes bytes to.
class CountingStream : public bStream {
public:
    explicit CountingStream(bStream* inner) : inner_(inner) {}
    uint32_t Peek(void* dst, uint32_t n) override { return inner_->Peek(dst, n); }
    uint32_t Read(void* dst, uint32_t n) override { return inner_->Read(dst, n); }
    uint32_t Write(const void* src, uint32_t n) override {
        ++writes;
        return inner_->Write(src, n);
    }
    bool Seek(uint64_t pos) override {
        ++seeks;
        return inner_->Seek(pos);
    }
    uint64_t Tell() override { return inner_->Tell(); }
    uint64_t Size() override { return inner_->Size(); }
    int writes = 0;
    int seeks = 0;

private:
    bStream* inner_;
};

TEST(WriteBackStream, RecordsComeOutAsWrittenStraightWhateverTheWindow) {
    std::unique_ptr<bStreamPlus> direct(CreatebStreamPlus(16));
    WriteRecords(direct.get());
    const Blob& blob = *direct;
    const Bytes expected(blob.Data(), blob.Data() + blob.Size());
    for (const size_t window : {size_t{1}, size_t{11}, size_t{12}, size_t{100}, size_t{1} << 20}) {
        SCOPED_TRACE(window);
        std::unique_ptr<bStream> file(CreatebStreamFileTemp());
        ASSERT_TRUE(file);
        {
            WriteBackStream buffered(file.get(), window);
            WriteRecords(&buffered);
            EXPECT_EQ(buffered.Tell(), expected.size());
            ASSERT_TRUE(buffered.Flush());
        }
        EXPECT_EQ(FileBytes(file.get()), expected);
    }
}

TEST(WriteBackStream, AFlushLeavesTheTargetWhereTheCursorStood) {
    std::unique_ptr<bStream> file(CreatebStreamFileTemp());
    ASSERT_TRUE(file);
    WriteBackStream buffered(file.get());
    buffered.Write("abcdefghij", 10);
    ASSERT_TRUE(buffered.Seek(2));
    buffered.Write("X", 1);
    ASSERT_TRUE(buffered.Flush());
    buffered.Write("Y", 1);
    ASSERT_TRUE(buffered.Flush());
    const Bytes expected = {'a', 'b', 'X', 'Y', 'e', 'f', 'g', 'h', 'i', 'j'};
    EXPECT_EQ(FileBytes(file.get()), expected);
}

TEST(WriteBackStream, TheTargetSeesAFewLargeWrites) {
    std::unique_ptr<bStreamPlus> memory(CreatebStreamPlus(16));
    CountingStream target(memory.get());
    {
        WriteBackStream buffered(&target);
        WriteRecords(&buffered);
        ASSERT_TRUE(buffered.Flush());
    }
    // The outermost header is patched last, far back: one seek there and one back.
    EXPECT_LE(target.writes, 3);
    EXPECT_LE(target.seeks, 2);
}

TEST(WriteBackStream, ATargetThatStopsTakingBytesIsReported) {
    uint8_t small[64];
    std::unique_ptr<bStream> full(CreatebStreamMem(small, sizeof small));
    WriteBackStream buffered(full.get(), 16);
    bool allTaken = true;
    for (int i = 0; i < 10; ++i) allTaken = buffered.Write("0123456789", 10) == 10 && allTaken;
    EXPECT_FALSE(allTaken && buffered.Flush()) << "100 bytes reported as stored in 64";
    EXPECT_FALSE(buffered.Flush());
    EXPECT_EQ(buffered.Write("x", 1), 0u);
}

}  // namespace
