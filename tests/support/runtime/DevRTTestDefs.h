#pragma once
// Device definitions for the device run-time tests, built through the model's own operations.

#include <memory>
#include <vector>

#include "programs/try_project/ProjectParts.h"
#include "project_model/DeviceDef.h"
#include "project_model/FncBlkDef.h"
#include "project_model/RemoteBlocks.h"
#include "tools/tools_src/TextBasics.h"

namespace rttest {

// The program identity a device running the definition's program reports.
using projectparts::SetProgramId;

// Block types by number: 1 AI, 3 DI, 5 AV (settable, so NV), 6 DV (settable, NV).
inline std::unique_ptr<DeviceDefImpl> MakeDeviceDef(int32_t address, const std::vector<int32_t>& types,
                                                    int32_t mode = 1, int64_t programId = 0x55AA,
                                                    int32_t hwType = 26) {
    auto def = std::make_unique<DeviceDefImpl>(hwType, "Dev", address, 0);
    def->SetModeQuiet(mode);
    for (size_t i = 0; i < types.size(); ++i) {
        char name[16];
        FormatText(name, sizeof(name), "B%d", static_cast<int>(i % 100000));
        def->AddBlock(BlockHandle(CreateNewFncBlkDef(KnownBlockType(types[i]).value(), name)));
    }
    SetProgramId(def.get(), programId);  // after the blocks: adding one touches the stamps
    return def;
}

// Adds a RAV block that reads a block of device `target` on `comm`, or Modbus register `reg` of it.
inline void AddRemoteRead(DeviceDef* def, int32_t target, const char* comm, int32_t reg = 0) {
    // Each block its own name: a device refuses a second block of a name.
    char name[16];
    FormatText(name, sizeof name, "R%d_%d", target, reg);
    auto* rav = new RAVFncBlkDef(name);
    rav->remote.device = target;
    FormatText(rav->remote.comm, sizeof(rav->remote.comm), "%s", comm);
    FormatText(rav->remote.block, sizeof(rav->remote.block), "%s", "B0");
    rav->remote.sourceKind = reg > 0 ? 1 : 0;
    rav->remote.mbRegister = static_cast<uint32_t>(reg);
    def->AddBlock(BlockHandle(rav));
}

// Adds a RAV block that takes its value from block `block` of the controller's internal device,
// sent to the device's register `reg`.
inline void AddInternalRead(DeviceDef* def, const char* block, uint32_t reg) {
    char name[16];
    FormatText(name, sizeof name, "I_%s", block);
    auto* rav = new RAVFncBlkDef(name);
    FormatText(rav->remote.comm, sizeof(rav->remote.comm), "%s", "InternalComm");
    FormatText(rav->remote.block, sizeof(rav->remote.block), "%s", block);
    rav->remote.function = reg;
    def->AddBlock(BlockHandle(rav));
}

}  // namespace rttest
