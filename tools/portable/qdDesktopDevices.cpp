/*
 * Simulates I2C buses and an external memory inside the process. The buses print their reads and
 * writes to one shared output stream, and the memory is a heap block made on first use. The
 * functions at the end hand out pointers to static objects, which callers must not delete.
 */
#include "tools/portable/qdDesktopDevices.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kExternalRamSize = 0x200000;
// Null selects stdout. The stream stays the caller's: it is not closed here and must stay open
// while set.
std::atomic<std::FILE*> i2cOutput{nullptr};

std::FILE* Output() {
    std::FILE* stream = i2cOutput.load();
    return stream ? stream : stdout;
}

class qd_i2cMasterImpl : public qd_i2cMaster {
public:
    explicit qd_i2cMasterImpl(int32_t bus) : bus_(bus) {}

    uint32_t Write(int32_t address, const uint8_t* data, int32_t length, uint32_t) override {
        char hex[128] = {};
        size_t used = 0;
        // Two digits per byte plus the terminator: at most 63 bytes are shown, though the printed
        // length is the full one.
        for (int32_t i = 0; data && i < length && used + 2 < sizeof hex; ++i) {
            FormatText(hex + used, sizeof hex - used, "%02X", data[i]);
            used += 2;
        }
        std::fprintf(Output(), "W(%d,%d,%d)[%s]\n", bus_, address, length, hex);
        return 0;
    }
    uint32_t Control(int32_t, int32_t, int32_t, uint32_t) override { return 0; }
    uint32_t Read(int32_t address, uint8_t* buffer, int32_t length, uint32_t) override {
        for (int32_t i = 0; buffer && i < length; ++i) buffer[i] = static_cast<uint8_t>(i % 256);
        std::fprintf(Output(), "R(%d,%d,%d)\n", bus_, address, length);
        return 0;
    }

private:
    int32_t bus_;
};

class TestqdEXPSRAM : public qdEXPSRAM {
public:
    bool Lock() override { return true; }
    void Unlock() override {}
    uint32_t Size() override { return kExternalRamSize; }
    uint8_t* Address(uint32_t offset, uint32_t) override {
        // Threads may race to the first call; the block is not resized later, so returned pointers
        // stay valid.
        std::call_once(made_, [this] { block_.assign(kExternalRamSize, 0); });
        if (offset >= kExternalRamSize) return nullptr;  // outside the block
        return block_.data() + offset;
    }

private:
    std::once_flag made_;
    std::vector<uint8_t> block_;
};

qd_i2cMasterImpl i2cBus1(1);
qd_i2cMasterImpl i2cBus0(0);
TestqdEXPSRAM externalRam;

}  // namespace

qd_i2cMaster* DesktopI2cBus(int bus) {
    return bus == 1 ? static_cast<qd_i2cMaster*>(&i2cBus1) : &i2cBus0;
}

qdEXPSRAM* DesktopExternalRam() {
    return &externalRam;
}

void SetDesktopI2cOutput(std::FILE* stream) {
    i2cOutput.store(stream);
}
