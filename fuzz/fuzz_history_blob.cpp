// Reads arbitrary bytes as a history blob (and as a usage block), reads every record, value and
// presence bit of what was accepted, and writes it back as a blob.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "history/HistBlob.h"
#include "history/HistUsage.h"
#include "history/HistViews.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact copy, so that a read one byte past the end is seen.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    std::memcpy(bytes.get(), data, size);
    BlobWrapper blob(bytes.get(), static_cast<int32_t>(size));
    std::unique_ptr<HistData> history(ReadHistDataBlob(&blob));
    const int32_t points = history->GetPointNames()->Count();
    if (points > 0 || history->SegmentCount() > 0) fuzzing::Reached();
    for (int32_t p = 0; p < points; ++p) (void)std::strlen(history->GetPointNames()->Name(p));
    float sink = 0;
    for (int32_t s = 0; s < history->SegmentCount(); ++s) {
        for (int32_t r = 0; r < history->RecordCount(s); ++r) {
            sink += static_cast<float>(history->RecordTime(s, r) & 1);
            for (int32_t p = 0; p < points; ++p)
                sink += history->Value(s, r, p).value + history->HasPoint(s, p);
        }
    }
    (void)sink;
    (void)history->FindRecord(history->GetSpan().end);
    std::unique_ptr<HistData> resampled(MakeHistDataDT(history.get(), 60, {}));
    std::unique_ptr<Blob> written(WriteHistDataBlob(resampled.get()));
    std::unique_ptr<HistData> again(ReadHistDataBlob(written.get()));
    if (again->SegmentCount() != resampled->SegmentCount()) __builtin_trap();

    HistUsageBlobImpl usage(bytes.get(), static_cast<uint32_t>(size));
    int32_t key = 0;
    usage.FirstKey(&key);
    (void)usage.ValueAt(key);
    return 0;
}
