// DEV32 usage figures and the text dump of the image.

#include <algorithm>
#include <cstdio>

#include "image_builders/Dev32ProgImpl.h"
#include "image_builders/ImageDump.h"
#include "tools/tools_src/PeerText.h"

using namespace dev32;

namespace {

float Share(double count, double capacity) {
    return static_cast<float>(count) * 100.0f / static_cast<float>(capacity);
}

// Rounds up to whole pages of 64, so 0 needs none, 1 needs one and 65 needs two.
int32_t Pages64(int32_t x) {
    return (x + 63) / 64;
}

}  // namespace

// The figures are percentages of capacities that largeFlag picks, except the fixed 0 for data and
// the plain count in kUsageDev32.
void DEV32ProgImpl::GetUsage(float usage[kUsageFigures]) {
    const bool large = largeFlag != 0;
    usage[kUsageAnalog] = Share(analogCount, large ? 1000 : 128);
    usage[kUsageDigital] = Share(digitalCount, large ? 1000 : 128);
    const double length = static_cast<double>(imageLength_);
    // With snapshot storage the image is first padded to a multiple of 128, so a length of 1000
    // counts as 1024 plus the storage.
    const double program = snapshotStorage != 0
                               ? static_cast<double>((imageLength_ + 127) / 128 * 128) + snapshotStorage
                               : length;
    // Also used by the overflow case below, where capacity + 1 gives a share just above 100, about
    // 100.0015 for 65536, and std::max keeps a figure that is already larger.
    const double programCapacity = large ? 262144.0 : 65536.0;
    usage[kUsageProgram] = Share(program, programCapacity);
    // A field or table that overflowed, or an image past its buffer, refuses the device.
    if (overCapacity_ || out.Overflowed())
        usage[kUsageProgram] = std::max(usage[kUsageProgram], Share(programCapacity + 1, programCapacity));
    usage[kUsageData] = 0.0f;
    // A page is 16 words of 4 bytes. With digitalNv 10, analogNv 20 and no schedules, 1 + 3 + 0 +
    // 2 * 2 + 1 = 9 pages make 144 words, or 576 bytes.
    const int32_t words = (Pages64(digitalNv) + 3 + Pages64(8 * scheduleSlots) + 2 * Pages64(4 * analogNv) +
                           Pages64(4 * digitalNv)) *
                              16 +
                          scheduleBytes;
    usage[kUsageNv] = Share(4.0 * words, large ? 32768 : 4096);
    std::set<std::string> distinct = servers;
    const int32_t network = (hasWeather ? 1 : 0) + (hasMail ? 1 : 0) + (out.Get32(Field(31)) > 0 ? 1 : 0) +
                            static_cast<int32_t>(distinct.size()) + static_cast<int32_t>(serverCount);
    usage[kUsageDev32] = static_cast<float>(network);
}

void DEV32ProgImpl::Dump(FILE* f) {
    if (!f) return;
    const size_t info = kInfoOffset;
    DumpImageHead(f, out, {info, 2, info + 56, info + 58, false});
    // The numbers come from table entry i in the image and the name from blocks[i], so both must
    // keep the same order.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t entry = kTableOffset + i * kEntrySize;
        DumpHexLine(f, out, entry, kEntrySize);
        const int32_t type = out.Get8(entry + 33);
        const std::optional<BlockType> known = KnownBlockType(type);
        std::fprintf(f, "%02X,%d,%02d,%02d,%04d,%04d (%s):%s\n", out.Get8(entry + 32), type,
                     out.Get16(entry + 34), out.Get32(entry + 42), out.Get16(entry + 36),
                     out.Get32(entry + 38), PeerText(blocks[i]->GetName()).c_str(),
                     known ? BlockTypeName(*known) : "");
    }
    std::fprintf(f, "\nInput Def table\n");
    std::fprintf(f, "port, blk\n");
    for (const InputDef& d : inputDefs) std::fprintf(f, "%d, %d\n", d.port, d.block);
    std::fprintf(f, "\n");
}
