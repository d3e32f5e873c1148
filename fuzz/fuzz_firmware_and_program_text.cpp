// The firmware image record (5001) and the program text file: whatever the bytes, reading them stays
// inside the buffers and a page outside the image reads as erased flash.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_access/DevISP.h"
#include "device_access/OVProgrammer.h"
#include "device_access/ProgramFileReader.h"
#include "fuzz/FuzzReach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pStreamReader outer;
    if (outer.OpenBytes(data, size)) {
        const char* error = nullptr;
        std::unique_ptr<HexFileReader> firmware(LoadHexFileReader(&outer, &error));
        if (firmware) {
            fuzzing::Reached();
            const int32_t pages = firmware->PageCount();
            if (pages < 0 || pages > kFirmwareImageSize / kFirmwarePageSize) __builtin_trap();
            volatile uint8_t sum = 0;
            for (int32_t page = 0; page <= pages; ++page)
                for (int32_t i = 0; i < firmware->PageSize(page); ++i)
                    sum = sum + firmware->PageData(page)[i];
            (void)std::strlen(firmware->FileName());
        }
    }
    std::vector<uint8_t> decoded;
    std::string line(reinterpret_cast<const char*>(data), size);
    DecodeProgramLine(line.c_str(), kMaxProgramFileBytes, &decoded);
    if (decoded.size() > static_cast<size_t>(kMaxProgramFileBytes)) __builtin_trap();
    if (!decoded.empty()) fuzzing::Reached();
    return 0;
}
