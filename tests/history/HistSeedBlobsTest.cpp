// The history fuzzer's seed blobs are the blobs a controller answers with: each reads as a whole
// history (or is the empty blob), and none is taken for damaged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "history/HistBlob.h"

namespace {

TEST(HistSeedBlobs, EverySeedReadsWholeAndNoneIsDamaged) {
    const char* source = std::getenv("TRELVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) /
                                                                 "fuzz/corpus/fuzz_history_blob")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++seen;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        BlobWrapper blob(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_FALSE(IsDamagedHistDataBlob(&blob));
        if (name == "empty") {
            EXPECT_TRUE(IsEmptyHistDataBlob(&blob));
            continue;
        }
        ASSERT_TRUE(CheckHistDataBlob(&blob));
        std::unique_ptr<HistData> history(ReadHistDataBlob(&blob));
        EXPECT_GT(history->GetPointNames()->Count(), 0);
        EXPECT_GT(history->SegmentCount(), 0);
    }
    EXPECT_EQ(seen, 4);
}

}  // namespace
