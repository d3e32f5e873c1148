#pragma once
// Writing records into memory and reading them back, for the definition model's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "project_model/ModelClock.h"
#include "tests/support/records/RecordBuilder.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

namespace modeltest {

constexpr uint32_t kContainerType = 1;
constexpr uint32_t kContainerVersion = 1;

// The bytes that `write` puts into a container record (type 1, version 1).
inline std::vector<uint8_t> Written(const std::function<void(pStreamW*)>& write) {
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(4096));
    {
        pStreamWriter writer(stream.get(), kContainerType, kContainerVersion);
        write(&writer);
    }
    const Blob& blob = *stream;
    return std::vector<uint8_t>(blob.Data(), blob.Data() + blob.Size());
}

// A builder whose container record is open; call Done() to close it.
inline testrec::RecordBuilder Container() {
    testrec::RecordBuilder b;
    b.Begin(kContainerType, kContainerVersion);
    return b;
}

inline std::vector<uint8_t> Done(testrec::RecordBuilder& b) {
    b.End();
    return b.Bytes();
}

// A cursor over the container record held in `bytes` (which must outlive it).
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) { reader_.OpenBytes(bytes.data(), bytes.size()); }
    pStreamR* Cursor() { return &reader_; }

private:
    pStreamReader reader_;
};

// Record 2003 (version 109) with the default history settings and no points, then an empty attachment
// list (record 4001): how the record of a new device ends.
inline void DefaultHistoryAndNoAttachments(testrec::RecordBuilder& b) {
    b.Begin(2003, 109)
        .U8(0)
        .U32(300)
        .U32(0)
        .U8(1)
        .U32(10)
        .U8(0)
        .U32(5)
        .U8(0)
        .U8(1)
        .U32(7)
        .U8(0)
        .U8(0)
        .U8(0)
        .U8(0)
        .End();
    b.Begin(4001, 101).U32(0).End();
}

// Block ids counted up from `firstId` and a model clock that stands at `startTime` until the test moves
// it, so records and stamps are the same on every run.
class FixedIdsAndClock : public ::testing::Test {
protected:
    FixedIdsAndClock(uint32_t firstId, uint64_t startTime) : nextId_(firstId), now_(startTime) {}
    void SetUp() override {
        SetBlockIdSource([this] { return nextId_++; });
        SetModelClock([this] { return now_; });
    }
    void TearDown() override {
        SetBlockIdSource(nullptr);
        SetModelClock(nullptr);
    }

    uint32_t nextId_;
    uint64_t now_;
};

}  // namespace modeltest
