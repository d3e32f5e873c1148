#pragma once
// Parts of small controller projects made in code: the project that scripts/try-controller.sh runs
// and the projects of the comm-port and soak runs. Header only, so that anything may build one.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "project_model/RemoteBlocks.h"
#include "tools/tools_src/TextBasics.h"

namespace projectparts {

// Stamps a device definition with the program identity a device running its program reports. After
// the blocks: adding one touches the stamps.
inline void SetProgramId(DeviceDef* def, int64_t programId) {
    DeviceStamps stamps;
    stamps.touchTime = 7;
    stamps.structureTime = static_cast<uint32_t>(programId);
    stamps.changeTime = static_cast<uint32_t>(static_cast<uint64_t>(programId) >> 32);
    def->SetStamps(stamps);
}

// The internal device of a controller made by CreateDefaultController.
inline DeviceDef* InternalDevice(ControllerDef* def) {
    return def->CommAt(def->IndexOfComm(kInternalCommChannel))->DeviceAt(0);
}

// A remote block of the internal device that names block `block` of device `address` on `comm`.
template <typename Def>
Def* RemoteBlock(const char* name, const char* comm, int32_t address, const char* block) {
    auto* def = new Def(name);
    def->remote.device = address;
    FormatText(def->remote.comm, sizeof(def->remote.comm), "%s", comm);
    FormatText(def->remote.block, sizeof(def->remote.block), "%s", block);
    return def;
}

// The internal program's "Blink", a PWM on for half of its 2 s period, and "Count", the count of its
// blinks: values that move by themselves.
inline void AddBlinkCounter(DeviceDef* internal) {
    auto* blink = new PWMFncBlkDef("Blink");
    blink->input1 = BlockInputRef("", 50.0, 0, blink->input1.kind);  // duty, percent
    blink->input2 = BlockInputRef("", 2.0, 0, 2);                    // period, seconds
    internal->AddBlock(BlockHandle(blink));
    auto* count = new CTRFncBlkDef("Count");
    std::snprintf(count->input1, sizeof count->input1, "%s", "Blink");
    internal->AddBlock(BlockHandle(count));
}

// A write block that writes `value` whenever it changes: enable 1, deadband 0.
inline WAVFncBlkDef* WriteBlock(const char* name, const char* comm, int32_t address, const char* block,
                                double value) {
    WAVFncBlkDef* def = RemoteBlock<WAVFncBlkDef>(name, comm, address, block);
    def->input1 = BlockInputRef("", value, 0, def->input1.kind);
    def->input2 = BlockInputRef("", 1.0, 0, def->input2.kind);
    return def;
}

// Saves a project of the one controller at `path` for the tool `tool`: its exit code, 0, or 1 with
// the reason on standard error.
inline int SaveControllerProject(std::unique_ptr<ControllerDef> def, const char* path, const char* tool) {
    std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
    mgr->AddController(def.release());
    const char* error = nullptr;
    if (mgr->SaveAs(path, &error)) return 0;
    std::fprintf(stderr, "%s: %s cannot be saved: %s\n", tool, path, error ? error : "unknown error");
    return 1;
}

}  // namespace projectparts
