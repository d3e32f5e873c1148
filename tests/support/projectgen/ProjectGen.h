#pragma once
// A deterministic synthetic project built through the definition model's public operations: controllers
// with channels, devices of mixed block types and remote blocks that read their neighbours.

#include <cstdint>
#include <memory>
#include <vector>

#include "project_model/ControllerDef.h"
#include "project_model/ProjectMgr.h"

namespace projectgen {

struct Profile {
    int32_t controllers = 4;
    int32_t channelsPerController = 4;  // besides the internal channel
    int32_t devicesPerChannel = 60;
    int32_t blocksPerDevice = 60;
    uint32_t seed = 1;
};

// About 4 controllers x 4 channels x 60 devices x 60 blocks.
inline Profile Medium() {
    return Profile{};
}

// Fixes the model's block ids and change clock to counters for as long as it lives, so that generated
// projects are the same byte for byte on every run; restores the real sources afterwards.
class DeterministicModel {
public:
    explicit DeterministicModel(uint32_t seed = 1);
    ~DeterministicModel();
    DeterministicModel(const DeterministicModel&) = delete;
    DeterministicModel& operator=(const DeterministicModel&) = delete;
};

// A device of `blocks` blocks of mixed types; `remoteBlocks` of them are RAV blocks that read a block of
// the device at `remoteAddress` on the channel `commName`.
DeviceHandle MakeDevice(int32_t address, int32_t blocks, int32_t remoteBlocks, const char* commName,
                        int32_t remoteAddress, uint32_t seed);

// One controller (mode 1) with the internal channel and `profile.channelsPerController` channels of
// devices; every device reads two blocks of the device before it on its channel.
std::unique_ptr<ControllerDef> MakeController(const Profile& profile, int32_t index);

// Every controller of the profile.
std::vector<std::unique_ptr<ControllerDef>> MakeProject(const Profile& profile);

// The project as its own writer saves it; empty when the save fails.
std::vector<uint8_t> SavedBytes(ProjectMgr* project);

}  // namespace projectgen
