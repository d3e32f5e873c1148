#pragma once
// The DEV32 image builder (format versions 23 to 27): a directory of 94 32-bit fields, 61-byte block
// entries, 16-bit block references, and the request and network tables of a device that is a controller.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image_builders/BlockNameIndex.h"
#include "image_builders/CompactImageBuilder.h"
#include "image_builders/HwProg.h"
#include "image_builders/ImageWriter.h"
#include "project_model/DeviceDef.h"
#include "project_model/PointDefList.h"
#include "project_model/RemoteKeys.h"

class ControllerDef;
class FncBlkDef;
struct RemoteInput;

// Offsets and sizes of the format.
namespace dev32 {
constexpr size_t kCapacity = 262144;
constexpr size_t kInfoOffset = 378;
constexpr size_t kTableOffset = 457;
constexpr size_t kEntrySize = 61;
constexpr size_t kSettingsSize = 14;
constexpr size_t kHistoryPointSize = 27;
constexpr size_t kRequestSize = 52;
constexpr size_t kIndexSize = 6;
constexpr size_t kGroupHeadSize = 44;
constexpr size_t kPathSize = 196;
constexpr size_t kMaxInputDefs = 42;
constexpr uint16_t kNone16 = 0xFFFF;
// The directory field `i` lies at 2 + 4i.
constexpr size_t Field(int i) {
    return 2 + 4 * static_cast<size_t>(i);
}
}  // namespace dev32

class DEV32ProgImpl : public ovHwProg {
public:
    static constexpr int32_t kMaxVersion = 27;

    struct InputDef {
        uint8_t port;
        uint16_t block;
    };
    // A remote request: the 52-byte record of tables A and B, the request number kept apart.
    struct Request {
        uint32_t function = 0;
        char name[32] = {};
        uint32_t serverPort = 0;
        uint32_t address = 0;
        uint16_t first = 0;
        uint16_t count = 0;
        uint32_t option = 0;
        uint16_t number = 0;
    };
    struct DeviceValueRequest {
        int32_t address, page;
        uint8_t digital;
        int32_t offset, number;
    };
    struct RegisterRequest {
        int32_t address, function, reg, number;
    };
    struct ControllerRequest {
        char host[32] = {};
        uint32_t port = 0;
        uint32_t address = 0;
        uint32_t option = 0;
        uint16_t number = 0;
        PointNamePath path;
    };
    struct ServerTarget {
        uint32_t mode = 0;
        std::string host, textA, textB, topic, textD;
        uint32_t port = 0;
        uint32_t reference = 0;  // the number the code-9 reference carries
    };

    // `option` 1 builds the image only to locate blocks of another device; it resolves no remote targets.
    DEV32ProgImpl(const char* projectName, DeviceDef* device, int32_t version, uint8_t largeFlag,
                  ovProgParent* parent, const char* extraText, uint8_t option);

    // HwProgBuf
    uint8_t* Data() override { return out.Data(); }
    int32_t Size() override;
    int32_t DeviceType() override { return hwType; }
    int32_t MaxFormatVersion() override { return kMaxVersion; }
    int32_t FormatVersion() override { return version; }
    int64_t ProgramId() override;
    // ovHwProg
    int32_t AnalogBlockCount() override { return analogCount; }
    int32_t DigitalBlockCount() override { return digitalCount; }
    int32_t DataSize() override { return dataOffset; }
    void GetUsage(float usage[kUsageFigures]) override;
    void Dump(FILE* f) override;
    bool GetBlockInfo(BlockInfo* result, int32_t block) override;

    // The build failed (a formula that does not compile); no image may be used.
    bool Failed() const { return !error.empty(); }
    const std::string& Error() const { return error; }
    void Fail(const std::string& text) {
        if (error.empty()) error = text;
    }

    // --- used by the block records ---
    // The position of the first block of that name (letter case ignored); 0xFFFF for none or a blank name.
    uint16_t BlockIndexByName(const char* text);
    // Writes the current data offset as u32 and reserves `n` bytes of data memory.
    void PutDataOffset(int32_t n);
    void AddInputDef(uint8_t port, int32_t block);
    // Past a field's or table's room the device is over capacity.
    void OverCapacity() { overCapacity_ = true; }
    // The offset of curve (1, number) in the curve section, added on its first use.
    uint32_t CurveOffset(int number);
    // The index of a weather location in list 1 or 2, added on its first use.
    uint32_t WeatherIndex(int list, const char* location);
    // The position of the block named `name` in `other`, a device this build reads from, through an
    // index made once per device and build; -1 when it has none.
    int32_t PositionIn(DeviceDef* other, const char* name);
    // The 5-byte target reference of a remote-value block, filing the request it needs.
    void PutTargetReference(FncBlkDef* block, const RemoteInput& target);
    // The distinct (address, page) and (address, function, register) entries of SCAN block `scan`.
    void AppendScanEntries(FncBlkDef* scan);
    // Where block `position` of `other` keeps its value, through a nested build; false when it has none.
    bool LocateBlock(DeviceDef* other, int32_t position, int32_t* page, int32_t* offset, bool* digital,
                     uint32_t* index);

    DeviceDef* device;
    int32_t hwType;
    int32_t version;
    uint8_t largeFlag;
    uint8_t option;
    ovProgParent* parent;
    ImageWriter out{dev32::kCapacity};
    std::vector<BlockHandle> blocks;
    RemoteDeviceMap readTargets;
    std::vector<CompactImageBuilder::WriteTarget> writeTargets;

    int32_t analogCount = 0;
    int32_t digitalCount = 0;
    uint16_t analogNv = 0;
    uint16_t digitalNv = 0;
    int32_t scheduleSlots = 0;
    int32_t scheduleBytes = 0;
    int32_t statusBits = 0;
    int32_t dataOffset = 0;
    int32_t fxTemps = 0;
    uint64_t snapshotStorage = 0;
    // The block whose record is being written, which the encodings' errors name.
    FncBlkDef* writing = nullptr;
    uint16_t dspBlock = dev32::kNone16;
    uint16_t lbrBlock = dev32::kNone16;
    bool hasWeather = false;
    bool hasMail = false;
    std::vector<InputDef> inputDefs;
    std::set<std::string> servers;  // distinct "name" + "port" keys

    // Request collections.
    std::vector<Request> requestsA, requestsB, plainB;
    std::vector<DeviceValueRequest> valueRequests;
    std::vector<RegisterRequest> registerRequests;
    std::vector<ControllerRequest> controllerRequests[2];
    std::vector<ServerTarget> serverTargets;
    size_t serverCount = 0;

private:
    void WriteHeader(const char* projectName);
    void WriteEntry(size_t at, FncBlkDef* block);
    void WriteInfoCounts();
    void WriteSettingsAndHistory();
    void WriteInputDefinitions();
    void WriteCurveSection();
    void WriteWeatherLists();
    void Finish();
    // Remote and network sections (Dev32Requests.cpp, Dev32Network.cpp).
    void GatherNestedPortRequests();
    void WriteRequestTable(std::vector<Request>& merged, const std::vector<Request>* plain, int field);
    void WriteGroupTable(std::vector<ControllerRequest>& requests, int field);
    // {request number, record or group, position in it}: an index of tables A and B and the group tables.
    using IndexEntry = std::array<uint16_t, 3>;
    void WriteIndex(int field, const std::vector<IndexEntry>& index);
    void WriteReadPlans();
    void WriteInternalReferences();
    void WriteGatewayTables();
    void PrepareServerTables();
    void WriteServerRunAndTargets();
    void WriteServerTables();
    // Marks the start of a section in directory field `field` and returns its offset.
    size_t Begin(int field);
    void SetField(int field, uint64_t value) { out.Set32(dev32::Field(field), static_cast<uint32_t>(value)); }

    std::optional<BlockNameIndex> names_;  // of `blocks`, made once they are known
    std::map<DeviceDef*, BlockNameIndex> otherNames_;
    // The SCAN record's entries: the same for every SCAN block of the build.
    struct ScanEntry {
        uint8_t address, pageOrFunction;
        uint16_t reg;
    };
    std::optional<std::vector<ScanEntry>> scanEntries_;
    // A device address past the entry's byte fails the build, with `scan` named.
    const std::vector<ScanEntry>& ScanEntries(FncBlkDef* scan);
    std::map<DeviceDef*, std::unique_ptr<DEV32ProgImpl>> lookUps_;
    std::vector<std::pair<int, uint32_t>> curves_;  // curve number, offset
    uint32_t curveSize_ = 0;
    std::vector<std::string> weather_[2];
    size_t imageLength_ = 0;
    bool overCapacity_ = false;
    std::string error;

    // Network tables of the nested controller, prepared before they are written.
    struct ServerRecord {
        std::string host, second, third;
        uint32_t port;
    };
    struct PublishedPoint {
        PointNamePath path;
        uint32_t block;
        float scale;
    };
    std::vector<ServerRecord> serverRecords_;
    std::vector<PublishedPoint> published_;
    std::string extraFourth_;
    uint32_t extraServerIndex_ = 0xFFFFFFFF;
};

// The format byte of a block entry: format flag, register count, text, then 0xF for a digital block or
// the decimals in the high nibble.
uint8_t Dev32FormatByte(FncBlkDef& block);

// Appends the data record of `block` (number `position`) at the builder's cursor.
void AppendDev32Record(DEV32ProgImpl& b, FncBlkDef* block, int32_t position);
