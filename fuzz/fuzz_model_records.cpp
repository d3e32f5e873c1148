// Reads arbitrary bytes as a record holding a block, a point-address list, attachments and history
// settings, and writes back what was read.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "project_model/AuxInfo.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceHistorySettings.h"
#include "project_model/FncBlkDef.h"
#include "project_model/ModelClock.h"
#include "project_model/PointAddress.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

// Runs five independent round trips, one per scope, each opening a fresh reader at byte 0 of the
// same input, so what one decoder consumes has no effect on the next. All five save through one
// shared writer, whose output is not read back. The clock and the block id source are fixed first,
// because objects built later may ask for either and a given input should behave the same on each
// run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetBlockIdSource([] { return 1u; });
    SetModelClock([] { return 133000000000000000ull; });
    // The writer gets a bare pointer to out, so out is declared first and is destroyed last.
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    pStreamWriter writer(out.get(), 1, 1);
    {
        pStreamReader r;
        r.OpenBytes(data, size);
        std::unique_ptr<FncBlkDef> block(CreateFncBlkDef(&r));
        if (block) {
            fuzzing::Reached();
            InputPinList pins;
            block->GetInputPins(&pins);
            std::vector<uint32_t> regs;
            block->GetRegisters(&regs, 1);
            // FormatValue is told no buffer size, so its longest text must fit in these 64 bytes.
            char text[64];
            block->valueFormat.FormatValue(text, true, 1.0f);
            SaveFncBlkRecord(&writer, block.get());
        }
    }
    {
        pStreamReader r;
        r.OpenBytes(data, size);
        PointAddressList list;
        ReadPointAddressList(&list, &r);
        WritePointAddressList(&writer, list);
    }
    {
        pStreamReader r;
        r.OpenBytes(data, size);
        AuxInfoImpl aux(&r);
        aux.Save(&writer);
    }
    {
        pStreamReader r;
        r.OpenBytes(data, size);
        DeviceHistorySettings settings;
        settings.Load(&r);
        settings.Save(&writer);
    }
    {
        pStreamReader r;
        r.OpenBytes(data, size);
        CommDefImpl comm(&r);
        for (int32_t i = 0; i < comm.DeviceCount(); ++i) {
            PointAddress a;
            DeviceDef* d = comm.DeviceAt(i);
            // Block number 0 is asked for on each device, whether or not the device holds a block.
            d->DisplayName(*d->MakeBlockPointAddress(&a, 0));
        }
        comm.Save(&writer, true);
    }
    {
        pStreamReader r;
        r.OpenBytes(data, size);
        ControllerDefImpl controller(&r);
        controller.Save(&writer, true);
    }
    SetModelClock(nullptr);
    return 0;
}
