/*
 * Builds synthetic projects from the top down: a profile sets how many controllers, channels,
 * devices and blocks are made, and a seeded generator draws the block types. A DeterministicModel
 * has to be alive while a project is built and saved, because ids and times come from its
 * counters. SavedBytes then turns a project into bytes that can be compared between runs.
 */
#include "tests/support/projectgen/ProjectGen.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"

namespace projectgen {

namespace {

// A small linear congruential generator: the same numbers on every platform.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat with short periods modulo 2^32; MakeDevice's % 6
        // would otherwise show their pattern.
        return state >> 8;
    }
};

std::string BlockName(const char* prefix, int32_t n) {
    return prefix + std::to_string(n);
}

}  // namespace

DeterministicModel::DeterministicModel(uint32_t seed) {
    // Seeds start 100000 ids apart, so projects of neighbouring seeds share no id until one draws
    // more than that.
    uint32_t id = 0x40000000u + seed * 100000u;
    SetBlockIdSource([id]() mutable { return id++; });
    uint64_t now = 133000000000000000ull + uint64_t{seed} * 10000000ull;
    SetModelClock([now]() mutable { return now += 10000000ull; });
}

DeterministicModel::~DeterministicModel() {
    // Clears the sources rather than putting back earlier ones, so two instances must not overlap
    // in life.
    SetBlockIdSource(nullptr);
    SetModelClock(nullptr);
}

DeviceHandle MakeDevice(int32_t address, int32_t blocks, int32_t remoteBlocks, const char* commName,
                        int32_t remoteAddress, uint32_t seed) {
    Lcg rng{seed * 7919u + static_cast<uint32_t>(address)};
    DeviceHandle device(CreateDefaultIODevice(20, ("Dev" + std::to_string(address)).c_str(), address, 0));
    // Blocks the default device brings count towards `blocks`, which is a total; if they reach it,
    // none is added.
    int32_t made = device->CountBlocks(63);
    for (int32_t r = 0; r < remoteBlocks && made < blocks; ++r, ++made) {
        auto* rav = new RAVFncBlkDef(BlockName("R", r).c_str());
        std::snprintf(rav->remote.comm, sizeof rav->remote.comm, "%s", commName);
        rav->remote.device = remoteAddress;
        std::snprintf(rav->remote.block, sizeof rav->remote.block, "AV%d", r);
        device->AddBlock(BlockHandle(rav));
    }
    // n runs across all types, so one type's numbers have gaps: AI0, DI1, FX2.
    for (int32_t n = 0; made < blocks; ++n, ++made) {
        FncBlkDef* block = nullptr;
        switch (rng.Next() % 6) {
            case 0: {
                auto* ai =
                    new AIFncBlkDef(BlockName("AI", n).c_str(), static_cast<int32_t>(n % 16), 1u << (n % 15));
                block = ai;
                break;
            }
            case 1:
                block = new DIFncBlkDef(BlockName("DI", n).c_str(), static_cast<int32_t>(n % 16));
                break;
            case 2: {
                auto* fx = new FXFncBlkDef(BlockName("FX", n).c_str());
                fx->SetFormula(("AV" + std::to_string(n / 2) + " * 2 + DI1").c_str());
                block = fx;
                break;
            }
            case 3: {
                auto* pid = new PIDFncBlkDef(BlockName("PID", n).c_str());
                std::snprintf(pid->input1.source, sizeof pid->input1.source, "AV%d", n / 3);
                block = pid;
                break;
            }
            case 4:
                block = new DVFncBlkDef(BlockName("DV", n).c_str());
                break;
            default:
                block = new AVFncBlkDef(BlockName("AV", n).c_str());
                break;
        }
        block->reg = 1000 + n;
        device->AddBlock(BlockHandle(block));
    }
    return device;
}

std::unique_ptr<ControllerDef> MakeController(const Profile& profile, int32_t index) {
    std::unique_ptr<ControllerDef> controller(
        CreateDefaultController(kModeLocal, 0, ("Controller" + std::to_string(index + 1)).c_str()));
    for (int32_t c = 0; c < profile.channelsPerController; ++c) {
        const std::string commName = "Line" + std::to_string(c + 1);
        CommHandle comm(new CommDefImpl(kPortSerial, 0, commName.c_str()));
        controller->AddComm(comm, -1);
        for (int32_t d = 0; d < profile.devicesPerChannel; ++d) {
            const int32_t address = d + 1;
            // Each device reads the one an address below it; the first has none before it and gets
            // no remote blocks.
            comm->InsertDevice(
                MakeDevice(address, profile.blocksPerDevice, d > 0 ? 2 : 0, commName.c_str(), address - 1,
                           profile.seed + static_cast<uint32_t>(index * 1000 + c)),
                -1);
        }
    }
    return controller;
}

std::vector<std::unique_ptr<ControllerDef>> MakeProject(const Profile& profile) {
    std::vector<std::unique_ptr<ControllerDef>> project;
    for (int32_t i = 0; i < profile.controllers; ++i) project.push_back(MakeController(profile, i));
    return project;
}

std::vector<uint8_t> SavedBytes(ProjectMgr* project) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!project->SaveToBuffer(&data, &length)) return {};
    // Takes the array before the copy, so it is freed even if the vector's allocation throws.
    std::unique_ptr<uint8_t[]> owned(data);
    return std::vector<uint8_t>(data, data + length);
}

}  // namespace projectgen
