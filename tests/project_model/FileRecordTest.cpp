// The outermost record of a project or page file, read from a file and from memory: both give the
// same record, whole, cut short or with a damaged length; memory and files opened for reading are
// read where they lie (a load must not hold the file twice), memory is never written to, and the
// pages of a file that the reader has passed are given back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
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
            pStreamR body = *record->Cursor();
            const uint8_t* held = body.ReadInPlace(c.length);
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(std::memcmp(held, original.data() + 12, c.length), 0);
            if (record == &fromMemory) {
                EXPECT_EQ(held, bytes.data() + 12) << "the body was copied";
            }
        }
        EXPECT_EQ(file->Tell(), 12 + c.length);
        EXPECT_EQ(memory->Tell(), 12 + c.length);
        EXPECT_EQ(bytes, original);
    }
}

// This process's resident memory, from /proc/self/status.
int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

// An outermost record of `count` nested records of 64 KiB, record i of type i with bytes made from i.
std::vector<uint8_t> NestedRecords(uint32_t count) {
    constexpr uint32_t kBody = 64 * 1024;
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t type, uint32_t length) {
        const uint32_t header[3] = {type, 1, length};
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(header),
                     reinterpret_cast<const uint8_t*>(header) + 12);
    };
    bytes.reserve(12 + count * (12 + kBody));
    put(5607, count * (12 + kBody));
    for (uint32_t i = 0; i < count; ++i) {
        put(i, kBody);
        const size_t start = bytes.size();
        bytes.resize(start + kBody);
        for (uint32_t b = 0; b < kBody; ++b) bytes[start + b] = static_cast<uint8_t>(i * 31 + b);
    }
    return bytes;
}

bool HoldsBytesOf(pStreamR record) {
    const uint8_t* body = record.ReadInPlace(record.Length());
    if (!body) return false;
    for (uint32_t b = 0; b < record.Length(); b += 4093)
        if (body[b] != static_cast<uint8_t>(record.Type() * 31 + b)) return false;
    return true;
}

TEST(FileRecord, AFileIsReadInPlaceAndThePagesPassedGoBackWhileItIsRead) {
    const uint32_t count = 384;  // 24 MiB
    const std::vector<uint8_t> bytes = NestedRecords(count);
    char path[] = "/tmp/trelvo-filerecord-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);

    const int64_t residentBefore = ResidentBytes();
    ASSERT_GT(residentBefore, 0);
    std::unique_ptr<bStream> file(CreatebStreamFileRead(path));
    ASSERT_TRUE(file);
    FileRecord record;
    ASSERT_TRUE(record.Read(file.get()));
    ASSERT_NE(file->BytesInMemory(), nullptr);
    EXPECT_EQ(pStreamR(*record.Cursor()).ReadInPlace(1), file->BytesInMemory() + 12) << "the body was copied";

    pStreamR first;
    int64_t mostResident = 0;
    for (uint32_t i = 0; i < count; ++i) {
        pStreamR nested(record.Cursor());
        ASSERT_EQ(nested.Type(), i);
        ASSERT_TRUE(HoldsBytesOf(nested)) << "record " << i;
        if (i == 0) first = nested;
        if (i % 16 == 0) mostResident = std::max(mostResident, ResidentBytes() - residentBefore);
    }
    EXPECT_LT(mostResident, static_cast<int64_t>(bytes.size() / 2))
        << "the pages read stay in memory while the rest is read: " << mostResident << " bytes";
    EXPECT_TRUE(HoldsBytesOf(first)) << "a page given back is read from the file again";
    std::remove(path);
}

}  // namespace
