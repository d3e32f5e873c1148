#pragma once
// What the PIC18 and Dravik builders share: the image buffer and its running counters, the device's
// blocks, the remote-target maps, the capacity limits a device can pass, and the build error. The block
// data emitters (BlockData.cpp and its neighbours) write through this class.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image_builders/BlockNameIndex.h"
#include "image_builders/HwProg.h"
#include "image_builders/ImageWriter.h"
#include "program_image/ImageFamily.h"
#include "project_model/DeviceDef.h"
#include "project_model/RemoteKeys.h"

class CompactImageBuilder : public ovHwProg {
public:
    static constexpr size_t kImageCapacity = 65536;
    static constexpr size_t kMaxInputDefs = 42;

    struct InputDef {
        uint8_t port;
        uint8_t block;
    };
    // A Modbus register written by a WAV or WDV block of the comm.
    struct WriteTarget {
        int32_t device;
        int32_t function;
        int32_t registerLess1;
        bool operator<(const WriteTarget& o) const;
    };

    // The distinct Modbus registers that the WAV and WDV blocks of the device's comm write, ascending.
    // `refused` receives the build error of the first of those blocks whose target does not fit the
    // image's fields (empty when all fit).
    static std::vector<WriteTarget> CommWriteTargets(DeviceDef* device, std::string* refused);

    CompactImageBuilder(ImageFamily family, const char* projectName, DeviceDef* device, int32_t version,
                        uint8_t largeFlag, uint8_t option);

    // HwProgBuf
    uint8_t* Data() override { return out.Data(); }
    int32_t Size() override;
    int32_t DeviceType() override { return hwType; }
    int64_t ProgramId() override;
    // ovHwProg
    int32_t AnalogBlockCount() override { return analogCount; }
    int32_t DigitalBlockCount() override { return digitalCount; }
    int32_t DataSize() override { return dataSize; }
    bool GetBlockInfo(BlockInfo* result, int32_t block) override;
    void Dump(FILE* f) override;

    // The build failed (a formula that does not compile); no image may be used.
    bool Failed() const { return !error.empty(); }
    const std::string& Error() const { return error; }

    // The image of a sibling device in this family, version and flag, built only to locate its blocks.
    virtual std::unique_ptr<CompactImageBuilder> BuildSibling(DeviceDef* sibling) = 0;
    // The sibling's image, built once per build.
    CompactImageBuilder* SiblingImage(DeviceDef* sibling);
    // PIC18: the offset in the curve section of the sensor curve of an analog input kind (adding the
    // curve on its first use); 0 for kinds without a curve and in the Dravik family.
    virtual uint16_t CurveOffset(uint8_t /*kind*/) { return 0; }
    // Info byte 49 of the image: bytes of the digital data area.
    uint8_t DigitalDataBytes() const { return static_cast<uint8_t>(((digitalCount + 31) / 32) * 4); }

    // --- used by the block emitters ---
    // IX(text): the position of the first block named `text` (letter case ignored), 0xFF when none.
    uint8_t BlockIndexByName(const char* text);
    // D(k): writes the current data size (u16 in PIC18, its low byte in Dravik) and grows it by k.
    void PutDataOffset(int32_t k);
    void AddInputDef(uint32_t port, int32_t blockIndex);
    // Counts `count` against a one-byte field or table of `limit` entries; past it the image is over
    // capacity in the given usage figure.
    void CheckLimit(int figure, int64_t count, int64_t limit);
    void Fail(const std::string& text);

    ImageFamily family;
    bool IsPic18() const { return family == ImageFamily::kPic18; }
    DeviceDef* device;
    int32_t hwType;
    int32_t version;
    uint8_t largeFlag;
    uint8_t option;  // 1: built only to look up blocks; resolves no remote targets
    ImageWriter out{kImageCapacity};
    std::vector<BlockHandle> blocks;
    RemoteDeviceMap readTargets;
    std::vector<WriteTarget> writeTargets;  // distinct, ascending

    int32_t analogCount = 0;
    int32_t digitalCount = 0;
    int32_t dataSize = 0;
    int32_t fxTemps = 0;
    uint32_t extraMemory = 0;
    std::vector<InputDef> inputDefs;
    // The block whose data is being written, which the encodings' errors name.
    FncBlkDef* writing = nullptr;

protected:
    // Writes the parts of header and info block that both families share (bytes 0..24 and info 0..47)
    // and reserves the block table; returns the offset of the block data area.
    size_t BeginImage(const char* projectName);
    void WriteBlockData(FncBlkDef* block, int32_t index);
    // The input definition table at the current position, its count into the info block, header byte 17.
    void WriteInputDefinitions();
    // The image length and the header fields that follow from it.
    void FinishImage();
    // Raises figures whose one-byte fields or tables overflowed.
    void ApplyLimits(float usage[kUsageFigures]) const;
    // The image length rounded up to 128.
    uint32_t RoundedLength() const { return static_cast<uint32_t>((imageLength + 127) / 128 * 128); }

    size_t infoOffset;
    size_t tableOffset;
    size_t entrySize;
    size_t inputCountOffset;  // in the info block
    size_t imageLength = 0;
    std::string error;

private:
    std::optional<BlockNameIndex> names_;  // of `blocks`
    std::map<DeviceDef*, std::unique_ptr<CompactImageBuilder>> siblings_;
    float limitFigure_[kUsageFigures] = {};
    int64_t inputDefsWanted_ = 0;
};

// Common to the remote references of both families: where a block of another device keeps its value.
struct ScanReference {
    uint8_t page = 0;
    uint8_t offset = 0;
    uint8_t mask = 0;
};
ScanReference MakeScanReference(uint32_t dataIndex, bool digital, uint32_t digitalDataBytes);
