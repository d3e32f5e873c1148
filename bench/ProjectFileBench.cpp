// Loading a project from a buffer and saving it to one, for the medium (about 58k blocks) and a large
// (about 154k blocks) synthetic project, next to a memcpy of the same bytes and a bare walk of the
// record headers; then saving to a file and loading from it, as users load. Heap bytes are counted by
// the replaced global allocator: the peak during a load is reported next to the file size.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "project_model/ProjectMgrImpl.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tools/tools_src/RecordStream.h"

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void Count(int64_t delta) {
    const int64_t now = g_current.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    Count(-static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

projectgen::Profile Large() {
    projectgen::Profile p;
    p.devicesPerChannel = 160;  // 4 x 4 x 160 x 60 = 153,600 blocks
    return p;
}

// The saved bytes of a generated project, made once per profile.
const std::vector<uint8_t>& ProjectBytes(int which) {
    static std::vector<uint8_t> cache[2];
    std::vector<uint8_t>& bytes = cache[which];
    if (bytes.empty()) {
        projectgen::DeterministicModel fixed;
        ProjectMgrImpl mgr;
        for (auto& c : projectgen::MakeProject(which == 0 ? projectgen::Medium() : Large()))
            mgr.AddController(c.release());
        uint8_t* data = nullptr;
        uint32_t length = 0;
        mgr.SaveToBuffer(&data, &length);
        bytes.assign(data, data + length);
        delete[] data;
    }
    return bytes;
}

// Loads a project into a new manager with `load` in each iteration and reports the heap the load
// took at its peak, beyond what was held before it, next to the file size.
template <class Load>
void MeasureLoads(benchmark::State& state, size_t fileBytes, Load load) {
    int64_t peak = 0;
    for (auto _ : state) {
        ProjectMgrImpl mgr;
        const int64_t before = g_current.load();
        g_peak.store(before);
        const char* error = nullptr;
        if (!load(mgr, &error)) state.SkipWithError(error);
        peak = g_peak.load() - before;
        benchmark::DoNotOptimize(mgr.ControllerCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fileBytes));
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(fileBytes);
}

void BM_LoadFromBuffer(benchmark::State& state) {
    const auto& bytes = ProjectBytes(static_cast<int>(state.range(0)));
    MeasureLoads(state, bytes.size(), [&](ProjectMgrImpl& mgr, const char** error) {
        return mgr.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), error);
    });
}
BENCHMARK(BM_LoadFromBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveToBuffer(benchmark::State& state) {
    const auto& bytes = ProjectBytes(static_cast<int>(state.range(0)));
    ProjectMgrImpl mgr;
    const char* error = nullptr;
    mgr.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        mgr.SaveToBuffer(&data, &length);
        benchmark::DoNotOptimize(data);
        delete[] data;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SaveToBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same project saved to a file as the program saves it (temporary file, sync, rename) and
// loaded back from it.
std::string SavedFile(int which) {
    static std::string folder;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-project-XXXXXX").string();
        if (mkdtemp(pattern.data())) folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    return folder + (which == 0 ? "/medium.prj" : "/large.prj");
}

void BM_SaveToFile(benchmark::State& state) {
    const auto& bytes = ProjectBytes(static_cast<int>(state.range(0)));
    ProjectMgrImpl mgr;
    const char* error = nullptr;
    mgr.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error);
    const std::string path = SavedFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!mgr.SaveAs(path.c_str(), &error)) state.SkipWithError(error);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SaveToFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
    const auto& bytes = ProjectBytes(static_cast<int>(state.range(0)));
    const std::string path = SavedFile(static_cast<int>(state.range(0)));
    {
        ProjectMgrImpl mgr;
        const char* error = nullptr;
        mgr.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error);
        if (!mgr.SaveAs(path.c_str(), &error)) state.SkipWithError(error);
    }
    MeasureLoads(state, bytes.size(),
                 [&](ProjectMgrImpl& mgr, const char** error) { return mgr.Load(path.c_str(), 0, error); });
}
BENCHMARK(BM_LoadFromFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const auto& bytes = ProjectBytes(static_cast<int>(state.range(0)));
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Record types that the project file holds.
bool KnownRecordType(uint32_t t) {
    return t == 100 || (t >= 1001 && t <= 1008) || (t >= 1101 && t <= 1141) || t == 2002 || t == 2003 ||
           (t >= 3000 && t <= 3004) || t == 3021 || t == 3022 || t == 4001 || t == 4002 || t == 5000 ||
           (t >= 5002 && t <= 5006) || t == 6500 || (t >= 8003 && t <= 8007) || t == 8013 || t == 20002;
}

// A bare walk of the record headers: every byte of a body is looked at until a header of a known type
// whose length fits is found; that record is counted, walked the same way and stepped over. No field
// is read.
int64_t Walk(const uint8_t* body, uint32_t size) {
    int64_t records = 0;
    uint32_t at = 0;
    while (at + sizeof(pStreamHeader) <= size) {
        pStreamHeader h;
        std::memcpy(&h, body + at, sizeof h);
        if (KnownRecordType(h.type) && h.length <= size - at - sizeof h) {
            records += 1 + Walk(body + at + sizeof h, h.length);
            at += static_cast<uint32_t>(sizeof h) + h.length;
        } else {
            ++at;
        }
    }
    return records;
}

void BM_WalkRecordHeaders(benchmark::State& state) {
    const auto& bytes = ProjectBytes(static_cast<int>(state.range(0)));
    int64_t records = 0;
    for (auto _ : state) {
        records = Walk(bytes.data() + sizeof(pStreamHeader),
                       static_cast<uint32_t>(bytes.size() - sizeof(pStreamHeader)));
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WalkRecordHeaders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
