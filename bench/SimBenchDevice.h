/*
 * Builds, in memory, the device that the simulation benchmarks step. MakeBenchDevice adds the
 * value blocks first and then the blocks from MakeComputingBlock, which takes the type from n % 14
 * and derives the input names from n alone, so each run gets the same device. Inputs refer to
 * sources by name, through Wire or by printing the name into a character array, and the names set
 * here are those of value sources only.
 */
#pragma once
// The device definition the simulation benchmarks run: 500 blocks, 50 value sources ("V0".."V49")
// and every computing block type (PID, PWM, level, pulse, counter, selectors, test, gates, delay,
// table, outputs, text) wired to them in a fixed pattern.

#include <cstdio>
#include <memory>
#include <string>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ValueBlocks.h"

namespace simbench {

// The total with the sources included, so 450 blocks are computing ones.
inline constexpr int32_t kBlocks = 500;
inline constexpr int32_t kSources = 50;

inline void Wire(BlockInputRef& input, int32_t source) {
    // input.kind is read before the assignment replaces the object, so the input keeps the kind it
    // had.
    input = BlockInputRef(("V" + std::to_string(source)).c_str(), 0.0, 1, input.kind);
}

// Block n of the computing part, its inputs wired to the value sources in a fixed pattern.
inline FncBlkDef* MakeComputingBlock(int32_t n) {
    const std::string name = "B" + std::to_string(n);
    // For n = 14, a is 14 and b is 101 % 50 = 1. The two never coincide: b - a is 6n + 3 modulo
    // 50, which is odd and so never 0.
    const int32_t a = n % kSources, b = (n * 7 + 3) % kSources;
    // 450 = 32 * 14 + 2, so cases 0 and 1 are built 33 times and the others 32 times; default
    // stands for remainder 13.
    switch (n % 14) {
        case 0: {
            auto* d = new PIDFncBlkDef(name.c_str());
            Wire(d->input1, a);
            Wire(d->input2, b);
            d->input5 = BlockInputRef("", 0.5, 0);
            return d;
        }
        case 1: {
            auto* d = new PWMFncBlkDef(name.c_str());
            Wire(d->input1, a);
            return d;
        }
        case 2: {
            auto* d = new LVDFncBlkDef(name.c_str());
            Wire(d->input1, a);
            Wire(d->input2, b);
            return d;
        }
        case 3: {
            auto* d = new PULFncBlkDef(name.c_str());
            Wire(d->input1, a);
            return d;
        }
        case 4: {
            auto* d = new CTRFncBlkDef(name.c_str());
            std::snprintf(d->input1, sizeof d->input1, "V%d", a);
            std::snprintf(d->input2, sizeof d->input2, "V%d", b);
            return d;
        }
        case 5:
        case 6: {
            auto* d = n % 14 == 5 ? new SELFncBlkDef(name.c_str()) : new SELDFncBlkDef(name.c_str());
            Wire(d->input1, a);
            Wire(d->input2, b);
            // The modulo wraps a = 49 to V0. The selector always differs from input1 but can equal
            // input2: n = 33 gives V33, V34 and select V34.
            std::snprintf(d->select, sizeof d->select, "V%d", (a + 1) % kSources);
            return d;
        }
        case 7: {
            auto* d = new TSTFncBlkDef(name.c_str());
            Wire(d->input1, a);
            Wire(d->input2, b);
            return d;
        }
        case 8:
        case 9: {
            // The casts give both arms one type, which the conditional operator needs for two
            // sibling classes.
            auto* d = n % 14 == 8 ? static_cast<GateFncBlkDef*>(new ANDFncBlkDef(name.c_str()))
                                  : static_cast<GateFncBlkDef*>(new ORFncBlkDef(name.c_str()));
            Wire(d->input1, a);
            Wire(d->input2, b);
            return d;
        }
        case 10: {
            auto* d = new DLYFncBlkDef(name.c_str());
            Wire(d->input1, a);
            return d;
        }
        case 11: {
            auto* d = new TBLFncBlkDef(name.c_str());
            std::snprintf(d->source, sizeof d->source, "V%d", a);
            // Sixteen pairs from (0, 0) to (150, 225); i = 3 gives (30, 9).
            for (int i = 0; i < 16; ++i) d->points.push_back({i * 10.0f, i * i * 1.0f});
            return d;
        }
        case 12: {
            auto* d = new AOFncBlkDef(name.c_str());
            std::snprintf(d->source, sizeof d->source, "V%d", a);
            return d;
        }
        default: {
            auto* d = new TXTFncBlkDef(name.c_str());
            Wire(d->input, a);
            return d;
        }
    }
}

// The whole definition, at Modbus address 1.
inline std::unique_ptr<DeviceDefImpl> MakeBenchDevice() {
    auto def = std::make_unique<DeviceDefImpl>(1, "Bench", 1, 0);
    for (int32_t i = 0; i < kSources; ++i)
        def->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(i)).c_str())));
    // n starts at 0 again, so these are B0 to B449. The raw pointer goes straight into a
    // BlockHandle.
    for (int32_t n = 0; n < kBlocks - kSources; ++n) def->AddBlock(BlockHandle(MakeComputingBlock(n)));
    return def;
}

}  // namespace simbench
