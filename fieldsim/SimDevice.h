#pragma once
// One simulated field device: its identity, program store, non-volatile scan area, clock and the
// holding registers of its line settings, answering request PDUs as the device firmware does.

#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fieldsim {

// Pre-configuration reply of a plausible controller (device type 0x47, version 12).
inline constexpr uint8_t kDefaultPreConfig[] = {0x47, 0, 0, 0, 12};

// What a device is made with. The defaults describe a plausible controller.
struct DeviceSetup {
    uint8_t address = 1;
    uint32_t serialNumber = 100001;
    uint8_t hardwareCode = 26;
    uint8_t hardwareByte2 = 0;
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 2;
    int64_t programId = 0;
    std::string programName = "SIMPROG";
    std::string secondText = "FIELDSIM";
    std::string thirdText = "SIM";
    uint8_t flag = 1;
    uint8_t lastByte = 7;
    // Data bytes of the identification reply (58 holds every field; fewer cut the reply).
    int identLength = 58;
    // Data of the pre-configuration reply: device type = byte 0 + byte 2 + byte 3, version = byte 4.
    std::vector<uint8_t> preConfig{std::begin(kDefaultPreConfig), std::end(kDefaultPreConfig)};
    // Size of the non-volatile scan area and how many bytes one scan reply carries.
    int scanSize = 300;
    int scanChunk = 120;
    int overrideSize = 16;
    // Writes to the line-setting registers need the EEPROM unlock request first.
    bool registersLocked = true;
    // The unlock argument that unlocks (-1: any). Another one is acknowledged and leaves the device locked.
    int unlockKey = -1;
};

// Sub-commands of the device protocol (function 70).
enum SubCommand : uint8_t {
    kSubIdent = 3,
    kSubScan = 4,
    kSubSetValue = 5,
    kSubProgramPage = 6,
    kSubReset = 8,
    kSubPreConfig = 10,
    kSubAddressChange = 11,
    kSubIspMode = 12,
    kSubValueWrite = 13,
    kSubUnlock = 14,
    kSubReadClock = 16,
    kSubWriteClock = 17,
    kSubScanFirst = 19,
    kSubScanLast = 29,
    kSubManualOverride = 34,
    kSubClearNV = 35,
};

constexpr uint8_t kFunctionDevice = 0x46;
constexpr uint8_t kReplyAccepted = 'A';
constexpr uint8_t kReplyRefused = 'B';
constexpr uint8_t kReplyClock = 'R';

class SimDevice {
public:
    explicit SimDevice(const DeviceSetup& setup);

    // The reply PDU to a request PDU (function code first).
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

    uint8_t Address() const { return address_; }
    const DeviceSetup& Setup() const { return setup_; }
    int64_t ProgramId() const { return setup_.programId; }
    const std::vector<uint8_t>& ProgramImage() const { return image_; }
    int PagesReceived() const { return pagesReceived_; }
    // Uploads whose last page arrived; ProgramImage() is then the whole program.
    int ProgramsReceived() const { return programsReceived_; }
    const std::vector<uint8_t>& ScanArea() const { return scan_; }
    uint16_t Register(uint16_t reg) const;
    // The line setting (register 12 or 13 value) the port runs with; a written value waits for a reset.
    uint16_t ActiveLineSetting(int port) const { return activeLine_[port & 1]; }
    int PendingAddress() const { return pendingAddress_; }
    bool Unlocked() const { return unlocked_; }
    int ResetCount() const { return resets_; }
    // The values of set-value requests (sub-command 5) by block index, the last one of each.
    const std::map<uint8_t, uint32_t>& BlockValues() const { return blockValues_; }
    // Replaces the non-volatile scan area (its size too).
    void SetScanArea(const std::vector<uint8_t>& bytes) { scan_ = bytes; }
    // The boot loader: the flash it writes, and how many images it finished.
    const std::vector<uint8_t>& Flash() const { return flash_; }
    int FlashesFinished() const { return flashesFinished_; }
    bool InIsp() const { return isp_ != IspMode::kOff; }

private:
    std::vector<uint8_t> AnswerDevice(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerReadRegisters(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerWriteRegister(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerWriteRegisters(const std::vector<uint8_t>& request);
    std::vector<uint8_t> Identity() const;
    std::vector<uint8_t> ScanChunk(int chunk, uint8_t code) const;
    std::vector<uint8_t> ProgramPage(const std::vector<uint8_t>& request);
    std::vector<uint8_t> ReadClock() const;
    std::vector<uint8_t> WriteClock(const std::vector<uint8_t>& request);
    uint8_t WriteRegisterValue(uint16_t reg, uint16_t value);
    void Reset();
    std::vector<uint8_t> AnswerIspRegister(const std::vector<uint8_t>& request, uint16_t reg, uint16_t value);
    std::vector<uint8_t> AnswerIspPage(const std::vector<uint8_t>& request);

    // Entered through the device protocol the boot loader numbers pages; through the register, bytes.
    enum class IspMode { kOff, kPages, kBytes };
    IspMode isp_ = IspMode::kOff;
    // The byte address of the last page written since the boot loader began (-1: none yet).
    int32_t ispLastByteAddress_ = -1;
    std::vector<uint8_t> flash_;
    int flashesFinished_ = 0;

    DeviceSetup setup_;
    uint8_t address_;
    int pendingAddress_ = -1;
    std::vector<uint8_t> scan_;
    std::vector<uint8_t> override_;
    std::vector<uint8_t> image_;
    int expectedPage_ = 0;
    int pagesReceived_ = 0;
    int programsReceived_ = 0;
    std::map<uint16_t, uint16_t> registers_;
    std::map<uint16_t, uint32_t> values_;
    std::map<uint8_t, uint32_t> blockValues_;
    uint16_t activeLine_[2];
    bool unlocked_ = false;
    int resets_ = 0;
    // The clock: seconds since 1970 (UTC fields) at the moment `clockSetAt_`.
    int64_t clockSeconds_;
    std::chrono::steady_clock::time_point clockSetAt_;
};

}  // namespace fieldsim
