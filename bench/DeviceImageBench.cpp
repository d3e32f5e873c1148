// Building program images: the largest device each family's format takes (PIC18 and Dravik: 120 analog
// and 128 digital blocks; DEV32: 1000 of each; FX formulas among them, within the program, data and NV
// memory), a DEV32 image whose program memory is full of late name references, a DEV32 device reading a
// large sibling, and every device of the medium synthetic project (960 devices of 60 blocks, each reading two
// blocks of its neighbour through a nested build).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "image_builders/HwProg.h"
#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/TextBasics.h"

namespace {

DeviceHandle LargestDevice(int32_t hwType) {
    DeviceHandle d(new DeviceDefImpl(hwType, "Largest", 1, 0));
    for (int i = 0; i < 40; ++i) {
        auto* fx = new FXFncBlkDef(("F" + std::to_string(i)).c_str());
        fx->SetFormula(
            ("max(V" + std::to_string(i) + " * 2 + V" + std::to_string(i + 1) + ", 0) / 3").c_str());
        d->AddBlock(BlockHandle(fx));
    }
    for (int i = 0; i < 60; ++i) d->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(i)).c_str())));
    for (int i = 0; i < 20; ++i) {
        auto* ai = new AIFncBlkDef(("I" + std::to_string(i)).c_str(), 3 + i % 10, 0);
        ai->input = BlockInputRef("", 0.0, 0);
        d->AddBlock(BlockHandle(ai));
    }
    for (int i = 0; i < 60; ++i) d->AddBlock(BlockHandle(new DVFncBlkDef(("D" + std::to_string(i)).c_str())));
    // Gates keep nothing non-volatile: the NV area of 968 bytes takes 60 analog and 60 digital values.
    for (int i = 0; i < 68; ++i) {
        auto* gate = new ANDFncBlkDef(("G" + std::to_string(i)).c_str());
        gate->input1 = BlockInputRef(("D" + std::to_string(i)).c_str(), 0, 1);
        d->AddBlock(BlockHandle(gate));
    }
    return d;
}

// Builds the device once; false (the benchmark skipped) when it has no image or does not fit.
bool Fits(benchmark::State& state, DeviceDef* device, int32_t version) {
    std::string error;
    std::unique_ptr<ovHwProg> image(CreateHwProg("Bench.prj", device, version, nullptr, &error));
    if (!image) {
        state.SkipWithError(error.c_str());
        return false;
    }
    float usage[kUsageFigures] = {};
    image->GetUsage(usage);
    for (int i = 0; i < kUsageDev32; ++i) {
        if (usage[i] > 100.0f) {
            const std::string why = "the device does not fit its family: usage figure " + std::to_string(i) +
                                    " is " + std::to_string(usage[i]) + "%";
            state.SkipWithError(why.c_str());
            return false;
        }
    }
    state.counters["bytes"] = image->Size();
    state.counters["program%"] = usage[kUsageProgram];
    return true;
}

void BM_LargestDevice(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    const int32_t hwType = static_cast<int32_t>(state.range(0));
    const int32_t version = static_cast<int32_t>(state.range(1));
    DeviceHandle device = LargestDevice(hwType);
    if (!Fits(state, device.Get(), version)) return;
    for (auto _ : state) {
        std::unique_ptr<ovHwProg> image(CreateHwProg("Bench.prj", device.Get(), version, nullptr));
        benchmark::DoNotOptimize(image->Data());
    }
    state.counters["blocks"] = device->CountBlocks(63);
}
BENCHMARK(BM_LargestDevice)->Args({20, 28})->Args({21, 14})->Unit(benchmark::kMicrosecond);

// DEV32: 1000 analog and 1000 digital blocks, the most its usage figures take, FX formulas among them.
void BM_LargestDev32Device(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    DeviceHandle d(new DeviceDefImpl(27, "Largest", 1, 0));
    for (int i = 0; i < 100; ++i) {
        auto* fx = new FXFncBlkDef(("F" + std::to_string(i)).c_str());
        fx->SetFormula(
            ("max(V" + std::to_string(i) + " * 2 + V" + std::to_string(i + 1) + ", 0) / 3").c_str());
        d->AddBlock(BlockHandle(fx));
    }
    for (int i = 0; i < 900; ++i)
        d->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(i)).c_str())));
    for (int i = 0; i < 1000; ++i)
        d->AddBlock(BlockHandle(new DVFncBlkDef(("D" + std::to_string(i)).c_str())));
    if (!Fits(state, d.Get(), 27)) return;
    for (auto _ : state) {
        std::unique_ptr<ovHwProg> image(CreateHwProg("Bench.prj", d.Get(), 27, nullptr));
        benchmark::DoNotOptimize(image->Data());
    }
    state.counters["blocks"] = d->CountBlocks(63);
}
BENCHMARK(BM_LargestDev32Device)->Unit(benchmark::kMicrosecond);

// DEV32 at the limit of its program memory: 1000 digital and 1000 analog blocks, of which 33 are snapshot
// blocks that each sample 985 names once (their 16-bit snapshot storage nearly full). The names are those
// of the last digital blocks, so every reference resolves far from the start of the block list.
void BM_FullDev32ImageOfLateNames(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    constexpr int kDigital = 1000, kSnapshots = 33, kNames = 985;
    DeviceHandle d(new DeviceDefImpl(27, "Full", 1, 0));
    for (int i = 0; i < kDigital; ++i)
        d->AddBlock(BlockHandle(new DVFncBlkDef(("D" + std::to_string(i)).c_str())));
    for (int i = 0; i < 1000 - kSnapshots; ++i)
        d->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(i)).c_str())));
    for (int i = 0; i < kSnapshots; ++i) {
        auto* snapshot = new SNPFncBlkDef(("S" + std::to_string(i)).c_str());
        snapshot->count = 1;
        CopyText(snapshot->trigger, "D999");
        MutableNameList* names = CreateMutableNameList();
        for (int n = 0; n < kNames; ++n) names->Add(("D" + std::to_string(kDigital - 1 - n)).c_str());
        snapshot->points = RefHolder<NameList>(names);
        d->AddBlock(BlockHandle(snapshot));
    }
    if (!Fits(state, d.Get(), 27)) return;
    for (auto _ : state) {
        std::unique_ptr<ovHwProg> image(CreateHwProg("Bench.prj", d.Get(), 27, nullptr));
        benchmark::DoNotOptimize(image->Data());
    }
    state.counters["blocks"] = d->CountBlocks(63);
    state.counters["references"] = kSnapshots * (kNames + 1);
}
BENCHMARK(BM_FullDev32ImageOfLateNames)->Unit(benchmark::kMillisecond);

// DEV32 reading 900 values of a sibling of 2000 blocks by name, the names late in the sibling's list;
// with 30 SCAN blocks too, whose records each list the pages the comm reads.
void BM_Dev32ReadingALargeSibling(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    DeviceHandle sibling(new DeviceDefImpl(27, "Sibling", 2, 0));
    for (int i = 0; i < 1000; ++i)
        sibling->AddBlock(BlockHandle(new DVFncBlkDef(("D" + std::to_string(i)).c_str())));
    for (int i = 0; i < 1000; ++i)
        sibling->AddBlock(BlockHandle(new AVFncBlkDef(("V" + std::to_string(i)).c_str())));
    DeviceHandle reader(new DeviceDefImpl(26, "Reader", 1, 0));
    for (int i = 0; i < 900; ++i) {
        auto* read = new RAVFncBlkDef(("R" + std::to_string(i)).c_str());
        CopyText(read->remote.comm, "Line1");
        read->remote.device = 2;
        CopyText(read->remote.block, ("V" + std::to_string(999 - i)).c_str());
        reader->AddBlock(BlockHandle(read));
    }
    for (int i = 0; i < state.range(0); ++i)
        reader->AddBlock(BlockHandle(new SCANFncBlkDef(("S" + std::to_string(i)).c_str())));
    std::unique_ptr<ControllerDef> controller(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle comm(new CommDefImpl(kPortSerial, 0, "Line1"));
    controller->AddComm(comm, -1);
    comm->InsertDevice(reader, -1);
    comm->InsertDevice(sibling, -1);
    if (!Fits(state, reader.Get(), 27)) return;
    for (auto _ : state) {
        std::unique_ptr<ovHwProg> image(CreateHwProg("Bench.prj", reader.Get(), 27, nullptr));
        benchmark::DoNotOptimize(image->Data());
    }
}
BENCHMARK(BM_Dev32ReadingALargeSibling)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_MediumProjectEveryDevice(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    auto project = projectgen::MakeProject(projectgen::Medium());
    std::vector<DeviceDef*> devices;
    for (auto& controller : project)
        for (int32_t c = 0; c < controller->CommCount(); ++c)
            for (int32_t d = 0; d < controller->CommAt(c)->DeviceCount(); ++d)
                devices.push_back(controller->CommAt(c)->DeviceAt(d));
    for (auto _ : state) {
        for (DeviceDef* d : devices) {
            std::unique_ptr<ovHwProg> image(CreateHwProg("Medium.prj", d, 0, nullptr));
            benchmark::DoNotOptimize(image.get());
        }
    }
    state.counters["devices"] = static_cast<double>(devices.size());
    state.counters["per_device"] =
        benchmark::Counter(static_cast<double>(devices.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MediumProjectEveryDevice)->Unit(benchmark::kMillisecond);

}  // namespace
