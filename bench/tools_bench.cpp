// Throughput of the tagged record stream (a project-like tree of nested records) and of SHA-256.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/HexText.h"
#include "tools/tools_src/RecordStream.h"

namespace {

// 200 devices of 40 blocks, each block a record with a name and a few fields.
void WriteTree(bStream* out) {
    pStreamWriter top(out, 1123456789, 5607);
    top.WriteU32(200);
    for (int d = 0; d < 200; ++d) {
        // Scope follows the nesting: a block's writer is destroyed before the next block starts,
        // and the device's writer before the next device.
        pStreamWChild device(&top, 3001, 120);
        device.WriteString("Device name of a usual length");
        device.WriteU32(static_cast<uint32_t>(d));
        // ReadTree loops on this count, so it must equal the bound of the loop below.
        device.WriteU32(40);
        for (int b = 0; b < 40; ++b) {
            // b stays below 40, so the modulo changes nothing and the ids run from 1100 to 1139.
            pStreamWChild block(&device, 1100 + static_cast<uint32_t>(b % 41), 119);
            block.WriteString("Block");
            block.WriteI32(b);
            block.WriteDouble(1.5 * b);
            block.WriteU64(0x01D9000000000000ull);
        }
    }
}

// Reads fields in the order WriteTree wrote them, but leaves each block after its number, with the
// double and the 64-bit value unread. The block numbers of a device add up to 780, so the whole
// tree gives 200 * 780 = 156000.
int64_t ReadTree(pStreamR* top) {
    int64_t sum = 0;
    uint32_t devices = 0;
    top->Read32(&devices);
    for (uint32_t d = 0; d < devices; ++d) {
        pStreamR device(top);
        char name[256];
        device.ReadString(name, sizeof name);
        uint32_t index = 0, blocks = 0;
        device.Read32(&index);
        device.Read32(&blocks);
        for (uint32_t b = 0; b < blocks; ++b) {
            pStreamR block(&device);
            char blockName[16];
            block.ReadString(blockName, sizeof blockName);
            int32_t number = 0;
            block.Read32(&number);
            sum += number;
        }
    }
    return sum;
}

void BM_RecordWrite(benchmark::State& state) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    for (auto _ : state) {
        // Without this the passes would pile up in one stream, and the size taken after the loop
        // would no longer be that of one pass.
        out->Clear();
        WriteTree(out.get());
        benchmark::DoNotOptimize(out->Data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<const Blob&>(*out).Size());
}
BENCHMARK(BM_RecordWrite);

void BM_RecordRead(benchmark::State& state) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    WriteTree(out.get());
    for (auto _ : state) {
        // A new reader for each pass starts again at the first record; the blob itself is written
        // once, outside the timing.
        pStreamReader reader;
        reader.OpenBlob(out.get());
        benchmark::DoNotOptimize(ReadTree(&reader));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<const Blob&>(*out).Size());
}
BENCHMARK(BM_RecordRead);

void BM_Sha256(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    uint8_t digest[32];
    for (auto _ : state) {
        Sha256(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 64 bytes fill one SHA-256 block, so padding adds a second and the cost per call shows; 1 << 20
// bytes show the bulk rate.
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);

}  // namespace
