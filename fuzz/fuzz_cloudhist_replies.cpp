// Reads arbitrary bytes as every reply of the cloud history server: the status reply, the history
// download (then read as a history blob and joined with itself), the usage table, name lists and
// device cords, and the fixed fields.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cloud/CloudHistReplies.h"
#include "fuzz/FuzzReach.h"
#include "history/HistBlob.h"
#include "history/HistCombine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact copy, so that a read one byte past the end is seen.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    std::memcpy(bytes.get(), data, size);
    BlobWrapper reply(bytes.get(), static_cast<int32_t>(size));

    const StatusText status = ReadCloudHistStatus(&reply);
    if (status.code != kRTBadFrame && std::strlen(status.text) > 0) fuzzing::Reached();

    pStreamReader reader;
    if (!reader.OpenBlob(&reply)) return 0;
    Blob* history = nullptr;
    if (ReadCloudHistBlob(reader, &history).code == 0 && history) {
        fuzzing::Reached();
        std::unique_ptr<HistData> read(ReadHistDataBlob(history));
        (void)read->SegmentCount();
        read.reset();
        // Joined with itself: both sides are taken over.
        std::unique_ptr<Blob> joined(CombineHistDataBlobs(history, CopyBlob(history)));
        (void)joined->Size();
    }

    reader.OpenBlob(&reply);
    HistUsage* usage = nullptr;
    if (ReadCloudHistUsage(reader, &usage).code == 0) {
        std::unique_ptr<HistUsage> keep(usage);
        fuzzing::Reached();
        int32_t last = 0;
        usage->LastKey(&last);
        (void)usage->ValueAt(last);
    }

    reader.OpenBlob(&reply);
    std::unique_ptr<NameList> names(CreateNameListFrompStream(&reader));
    if (names->Count() > 0) fuzzing::Reached();
    std::unique_ptr<HistDeviceCordList> cords(MakeHistDeviceCordList(names.get()));
    for (int32_t i = 0; i < cords->Count(); ++i) (void)std::strlen(cords->At(i)->device);

    reader.OpenBlob(&reply);
    const CloudHistNameSettings settings = ReadCloudHistNameSettings(reader);
    if (settings.value != 0 || settings.flag != 0) fuzzing::Reached();
    reader.OpenBlob(&reply);
    (void)ReadCloudHistFloat(reader);
    reader.OpenBlob(&reply);
    (void)ReadCloudHistSpan(reader);
    return 0;
}
