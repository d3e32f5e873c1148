// Loads arbitrary bytes as a project file through the project manager (the current reader, the older
// page records and the legacy import), as a page file, and writes back what was read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzReach.h"
#include "project_model/ModelClock.h"
#include "project_model/PageFile.h"
#include "project_model/ProjectMgrImpl.h"
#include "tools/tools_src/ByteStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetBlockIdSource([] { return 1u; });
    SetModelClock([] { return 133000000000000000ull; });
    if (size > 0x7FFFFFFF) return 0;
    {
        ProjectMgrImpl mgr;
        const char* error = nullptr;
        if (mgr.LoadFromBuffer(data, static_cast<uint32_t>(size), &error)) {
            fuzzing::Reached();
            uint8_t* bytes = nullptr;
            uint32_t length = 0;
            mgr.SaveToBuffer(&bytes, &length);
            delete[] bytes;
            char base[256] = "Page1";
            mgr.MakeUniquePageName(base);
            if (mgr.PageCount() > 0) mgr.ResolvePagePoints(mgr.PageAt(0)->Name());
        }
    }
    {
        std::vector<uint8_t> copy(data, data + size);
        std::unique_ptr<bStream> stream(CreatebStreamMem(copy.data(), static_cast<uint32_t>(copy.size())));
        PageFileContents contents;
        ReadPageFile(stream.get(), &contents);
        if (contents.version > 0 && !contents.cutShort) fuzzing::Reached();
        std::unique_ptr<PageDef> page(MakePageFromStored(nullptr, "P", contents.page));
        std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
        WritePageFile(out.get(), page.get());
    }
    return 0;
}
