// The outermost record of a project or page file, read from a file and from memory: both give the
// same record, whole, cut short or with a damaged length; memory is read where it lies (a load must
// not hold the file twice) and is never written to.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "project_model/FileRecord.h"
#include "tools/tools_src/ByteStream.h"

namespace {

std::vector<uint8_t> RecordBytes(uint32_t claimedLength, size_t bodyBytes) {
    std::vector<uint8_t> bytes(12 + bodyBytes);
    const uint32_t header[3] = {5607, 42, claimedLength};
    std::memcpy(bytes.data(), header, 12);
    for (size_t i = 0; i < bodyBytes; ++i) bytes[12 + i] = static_cast<uint8_t>(i * 7);
    bytes.push_back(0xEE);  // a byte after the record, when the record is whole
    return bytes;
}

TEST(FileRecord, MemoryAndFileGiveTheSameRecordAndMemoryIsReadInPlace) {
    struct Case {
        const char* name;
        uint32_t claimed;
        size_t body;
        uint32_t length;  // the body the cursor holds
        bool cutShort;
    };
    const Case cases[] = {
        {"whole", 20, 20, 20, false},
        {"cut short", 1000, 20, 21, true},  // the byte after is taken as body
        {"damaged length", 0x80000001u, 20, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = RecordBytes(c.claimed, c.body);
        const std::vector<uint8_t> original = bytes;

        std::unique_ptr<bStream> file(CreatebStreamFileTemp());
        ASSERT_TRUE(file);
        file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        file->Seek(0);
        FileRecord fromFile;
        ASSERT_TRUE(fromFile.Read(file.get()));

        std::unique_ptr<bStream> memory(CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
        FileRecord fromMemory;
        ASSERT_TRUE(fromMemory.Read(memory.get()));

        for (FileRecord* record : {&fromFile, &fromMemory}) {
            EXPECT_EQ(record->Type(), 5607u);
            EXPECT_EQ(record->Version(), 42);
            EXPECT_EQ(record->CutShort(), c.cutShort);
            ASSERT_EQ(record->Cursor()->Length(), c.length);
            EXPECT_EQ(std::memcmp(record->Cursor()->Cursor(), original.data() + 12, c.length), 0);
        }
        EXPECT_EQ(file->Tell(), 12 + c.length);
        EXPECT_EQ(memory->Tell(), 12 + c.length);
        EXPECT_EQ(fromMemory.Cursor()->Cursor(), bytes.data() + 12) << "the body was copied";
        EXPECT_EQ(bytes, original);
    }
}

}  // namespace
