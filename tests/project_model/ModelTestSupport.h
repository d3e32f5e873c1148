#pragma once
// Writing records into memory and reading them back, for the definition model's tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

}  // namespace modeltest
