// Builds PIC18, Dravik and DEV32 images of two devices on one comm channel whose blocks are read from
// arbitrary block records; a DEV32 device also carries a nested controller with a third device. Byte 0 picks
// the hardware type, byte 1 the format version, byte 2 the capacity flag; the rest is a run of block records,
// dealt to the two devices in turn. Nothing may write past an image or a table, whatever the blocks hold.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "image_builders/Dev32ProgImpl.h"
#include "image_builders/DravikProgImpl.h"
#include "image_builders/PIC18ProgImpl.h"
#include "program_image/ImageFamily.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ModelClock.h"
#include "tools/tools_src/RecordStream.h"

namespace {

constexpr int32_t kHardwareTypes[] = {19, 20, 22, 23, 24, 25, 30, 3, 8, 12, 13, 16, 17, 18, 21, 31, 26, 29};
constexpr int kMaxBlocks = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    SetBlockIdSource([] { return 1u; });
    SetModelClock([] { return 133000000000000000ull; });
    const int32_t hwType = kHardwareTypes[data[0] % (sizeof kHardwareTypes / sizeof kHardwareTypes[0])];
    const uint8_t large = data[2] & 1;

    std::unique_ptr<ControllerDef> controller(CreateDefaultController(kModeLocal, 0, "C"));
    CommHandle comm(new CommDefImpl(kPortSerial, 0, "Line1"));
    controller->AddComm(comm, -1);
    DeviceHandle devices[3] = {DeviceHandle(new DeviceDefImpl(hwType, "One", 1, 0)),
                               DeviceHandle(new DeviceDefImpl(hwType, "Two", 2, 0)),
                               DeviceHandle(new DeviceDefImpl(20, "Three", 3, 0))};
    comm->InsertDevice(devices[0], -1);
    comm->InsertDevice(devices[1], -1);
    std::unique_ptr<ControllerDef> nested(CreateDefaultController(kModeLocal, 0, "N"));
    CommHandle bus(new CommDefImpl(kPortSerial, 0, "Bus"));
    nested->AddComm(bus, -1);
    bus->InsertDevice(devices[2], -1);
    devices[0]->SetNestedController(nested.get());

    pStreamReader r;
    r.OpenBytes(data + 3, size - 3);
    int blocksRead = 0;
    for (int i = 0; i < kMaxBlocks; ++i) {
        FncBlkDef* block = CreateFncBlkDef(&r);
        if (!block) break;
        ++blocksRead;
        devices[i % 3]->AddBlock(BlockHandle(block));
    }

    // The block-record reader took in at least one block.
    if (blocksRead > 0) fuzzing::Reached();

    std::unique_ptr<ovHwProg> image;
    const ImageChoice choice = ChooseImage(hwType, data[1] % 32);
    if (choice.family == ImageFamily::kDev32)
        image =
            std::make_unique<DEV32ProgImpl>("fuzz", devices[0].Get(), choice.version, large, nullptr, "", 0);
    else if (choice.family == ImageFamily::kPic18)
        image = std::make_unique<PIC18ProgImpl>("fuzz", devices[0].Get(), choice.version, large, 0);
    else if (choice.family == ImageFamily::kDravik)
        image = std::make_unique<DravikProgImpl_3>("fuzz", devices[0].Get(), choice.version, large, 0);
    if (!image) return 0;
    float usage[kUsageFigures] = {};
    image->GetUsage(usage);
    const size_t capacity =
        choice.family == ImageFamily::kDev32 ? dev32::kCapacity : CompactImageBuilder::kImageCapacity;
    if (image->Size() > static_cast<int32_t>(capacity)) __builtin_trap();
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink) {
        image->Dump(sink);
        std::fclose(sink);
    }
    return 0;
}
