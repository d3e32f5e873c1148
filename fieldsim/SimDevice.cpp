/*
 * Answers request PDUs from state held in memory. Answer picks a handler by function code;
 * function 70 then branches on its sub-command, while functions 3, 6 and 16 work on a small
 * register map. Some changes are staged: a new address and new line settings are stored at once
 * but take effect in Reset, and a program upload is collected page by page before its id and names
 * reach the identification. Entering the boot loader redirects function 16 from the registers to
 * flash until the end command arrives.
 */
#include "fieldsim/SimDevice.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace fieldsim {
namespace {

constexpr uint8_t kExceptionIllegalFunction = 1;
constexpr uint8_t kExceptionIllegalAddress = 2;
constexpr uint8_t kExceptionIllegalValue = 3;
constexpr uint8_t kExceptionDeviceFailure = 4;

constexpr uint16_t kIspRegister = 16;
constexpr uint16_t kIspBankRegister = 33;
constexpr uint16_t kIspEnter = 127, kIspErase = 63, kIspEraseAlt = 31, kIspEnd = 1;
constexpr size_t kFlashSize = 131072;
constexpr size_t kFlashPage = 128;

std::vector<uint8_t> Exception(uint8_t function, uint8_t code) {
    return {static_cast<uint8_t>(function | 0x80), code};
}

std::vector<uint8_t> DeviceReply(uint8_t code) {
    return {kFunctionDevice, code};
}

// Copies at most width bytes and adds no terminator. The buffer must already reach past the text's
// last byte; after a shorter text the bytes keep their old content.
void PutText(std::vector<uint8_t>& out, size_t offset, const std::string& text, size_t width) {
    for (size_t i = 0; i < width && i < text.size(); ++i) out[offset + i] = static_cast<uint8_t>(text[i]);
}

// Stops at the first zero or at width, since a text that fills its field has no terminator.
std::string FixedText(const uint8_t* bytes, size_t width) {
    size_t n = 0;
    while (n < width && bytes[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

uint8_t ToBcd(int value) {
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// Refuses a nibble above 9, such as in 0x5A, and then leaves *value unset.
bool FromBcd(uint8_t bcd, int* value) {
    if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9) return false;
    *value = (bcd >> 4) * 10 + (bcd & 0x0F);
    return true;
}

}  // namespace

SimDevice::SimDevice(const DeviceSetup& setup)
    : setup_(setup), address_(setup.address), clockSetAt_(std::chrono::steady_clock::now()) {
    scan_.resize(static_cast<size_t>(std::max(0, setup_.scanSize)));
    for (size_t i = 0; i < scan_.size(); ++i) scan_[i] = static_cast<uint8_t>(i * 7 + 1);
    override_.resize(static_cast<size_t>(std::max(0, setup_.overrideSize)));
    for (size_t i = 0; i < override_.size(); ++i) override_[i] = static_cast<uint8_t>(0xA0 + i);
    // The keys decide which registers exist: the handlers refuse an address not listed here, and
    // no write adds one. activeLine_ starts with the values of registers 12 and 13, as it would
    // after a reset.
    registers_ = {{12, 2}, {13, 2}, {15, 255}};
    activeLine_[0] = activeLine_[1] = 2;
    clockSeconds_ = static_cast<int64_t>(std::time(nullptr));
}

uint16_t SimDevice::Register(uint16_t reg) const {
    auto it = registers_.find(reg);
    return it == registers_.end() ? 0 : it->second;
}

// An empty request gets an empty reply, as there is no function code to answer with. Unknown
// functions come back with the high bit set, so 4 yields {0x84, 1}.
std::vector<uint8_t> SimDevice::Answer(const std::vector<uint8_t>& request) {
    if (request.empty()) return {};
    switch (request[0]) {
        case kFunctionDevice:
            return AnswerDevice(request);
        case 3:
            return AnswerReadRegisters(request);
        case 6:
            return AnswerWriteRegister(request);
        case 16:
            return AnswerWriteRegisters(request);
        default:
            return Exception(request[0], kExceptionIllegalFunction);
    }
}

std::vector<uint8_t> SimDevice::AnswerDevice(const std::vector<uint8_t>& request) {
    if (request.size() < 2) return Exception(kFunctionDevice, kExceptionIllegalValue);
    const uint8_t sub = request[1];
    const size_t args = request.size() - 2;
    auto needs = [&](size_t count) { return args == count; };
    switch (sub) {
        case kSubIdent:
            return Identity();
        case kSubScan:
            return ScanChunk(0, 'D');
        case kSubSetValue: {
            if (!needs(5)) return Exception(kFunctionDevice, kExceptionIllegalValue);
            // Blocks are 4 bytes wide: block 3 covers bytes 12 to 15. In a 300-byte area block 74
            // is the last (296 + 4 = 300) and block 75 is refused.
            size_t offset = static_cast<size_t>(request[2]) * 4;
            if (offset + 4 > scan_.size()) return DeviceReply(kReplyRefused);
            std::memcpy(&scan_[offset], &request[3], 4);
            std::memcpy(&blockValues_[request[2]], &request[3], 4);
            return DeviceReply(kReplyAccepted);
        }
        case kSubProgramPage:
            return ProgramPage(request);
        case kSubReset:
            Reset();
            return DeviceReply(kReplyAccepted);
        case kSubPreConfig: {
            std::vector<uint8_t> reply = DeviceReply('E');
            reply.insert(reply.end(), setup_.preConfig.begin(), setup_.preConfig.end());
            return reply;
        }
        case kSubAddressChange:
            if (!needs(1)) return Exception(kFunctionDevice, kExceptionIllegalValue);
            if (request[2] < 1 || request[2] > 247) return DeviceReply(kReplyRefused);
            // Only stored here: Address() keeps returning the old address until Reset applies this
            // one.
            pendingAddress_ = request[2];
            return DeviceReply(kReplyAccepted);
        case kSubIspMode:
            isp_ = IspMode::kPages;
            return DeviceReply(kReplyAccepted);
        case kSubValueWrite: {
            if (!needs(6)) return Exception(kFunctionDevice, kExceptionIllegalValue);
            uint16_t reg = static_cast<uint16_t>((request[2] << 8) | request[3]);
            uint32_t bits;
            std::memcpy(&bits, &request[4], 4);
            values_[reg] = bits;
            return DeviceReply(kReplyAccepted);
        }
        case kSubUnlock:
            if (!needs(1)) return Exception(kFunctionDevice, kExceptionIllegalValue);
            // A wrong key is acknowledged too, and it also takes back an earlier unlock. A
            // negative unlockKey accepts whatever byte came.
            unlocked_ = setup_.unlockKey < 0 || request[2] == setup_.unlockKey;
            return DeviceReply(kReplyAccepted);
        case kSubReadClock:
            return ReadClock();
        case kSubWriteClock:
            return WriteClock(request);
        case kSubManualOverride: {
            std::vector<uint8_t> reply = DeviceReply('S');
            reply.insert(reply.end(), override_.begin(), override_.end());
            return reply;
        }
        case kSubClearNV:
            std::fill(scan_.begin(), scan_.end(), 0);
            return DeviceReply(kReplyAccepted);
        default:
            if (sub >= kSubScanFirst && sub <= kSubScanLast) {
                // Continues after chunk 0 of kSubScan: sub-command 19 gives chunk 1 with code 70,
                // 20 gives chunk 2 with code 71, up to 29 with chunk 11 and code 80.
                return ScanChunk(sub - kSubScanFirst + 1, static_cast<uint8_t>(70 + sub - kSubScanFirst));
            }
            return Exception(kFunctionDevice, kExceptionIllegalFunction);
    }
}

// Lays out 58 bytes, with the serial number and the program id low byte first, then cuts or
// zero-pads them to identLength. The resize comes after the fields are filled, so a short length
// cannot make these writes run out of range.
std::vector<uint8_t> SimDevice::Identity() const {
    std::vector<uint8_t> data(58, 0);
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(setup_.serialNumber >> (8 * i));
    data[4] = setup_.hardwareCode;
    data[5] = setup_.hardwareByte2;
    data[6] = setup_.versionMinor;
    data[7] = setup_.versionMajor;
    for (int i = 0; i < 8; ++i)
        data[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(setup_.programId) >> (8 * i));
    PutText(data, 16, setup_.programName, 16);
    PutText(data, 32, setup_.secondText, 16);
    PutText(data, 48, setup_.thirdText, 8);
    data[56] = setup_.flag;
    data[57] = setup_.lastByte;
    data.resize(static_cast<size_t>(std::clamp(setup_.identLength, 0, 250)), 0);
    std::vector<uint8_t> reply = DeviceReply('C');
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
}

// Both bounds are clamped to the area, so a chunk past its end yields just the two leading bytes.
// With 300 bytes and chunks of 120, chunk 1 is bytes 120 to 239, chunk 2 is 240 to 299 and chunk 3
// is empty.
std::vector<uint8_t> SimDevice::ScanChunk(int chunk, uint8_t code) const {
    std::vector<uint8_t> reply = DeviceReply(code);
    size_t size = static_cast<size_t>(std::max(1, setup_.scanChunk));
    size_t begin = std::min(scan_.size(), size * static_cast<size_t>(chunk));
    size_t end = std::min(scan_.size(), begin + size);
    reply.insert(reply.end(), scan_.begin() + static_cast<std::ptrdiff_t>(begin),
                 scan_.begin() + static_cast<std::ptrdiff_t>(end));
    return reply;
}

// The request is function, sub-command, page, page count, data length, data. A malformed one gets
// an exception and leaves the upload untouched; a page out of sequence gets a refusal, after which
// the upload has to begin again with page 0.
std::vector<uint8_t> SimDevice::ProgramPage(const std::vector<uint8_t>& request) {
    if (request.size() < 5) return Exception(kFunctionDevice, kExceptionIllegalValue);
    const int page = request[2];
    const int pageCount = request[3];
    const size_t count = request[4];
    if (request.size() != 5 + count) return Exception(kFunctionDevice, kExceptionIllegalValue);
    // Pages come in order from page 0; a page out of order is refused and the upload starts over.
    if (page == 0) {
        image_.clear();
        expectedPage_ = 0;
    }
    // Sending an accepted page twice lands here too: after page 1 the expected page is 2, so a
    // second page 1 ends the upload. A page count of 0 is refused as well.
    if (page != expectedPage_ || page >= pageCount) {
        expectedPage_ = 0;
        return DeviceReply(kReplyRefused);
    }
    image_.insert(image_.end(), request.begin() + 5, request.end());
    ++expectedPage_;
    ++pagesReceived_;
    if (page == pageCount - 1) {
        // The finished image names its program: the u16 at offset 2 locates the info block whose
        // first 8 bytes are the program id.
        expectedPage_ = 0;
        if (image_.size() >= 4) {
            // Low byte first: bytes 0x10 0x00 give 16, so the id is at 16 to 23 and the names at
            // 24 to 39 and 40 to 55. The two size checks keep a bad offset from reading past the
            // image; the setup then keeps its old values.
            size_t info = static_cast<size_t>(image_[2] | (image_[3] << 8));
            if (info + 8 <= image_.size()) {
                uint64_t id = 0;
                for (int i = 7; i >= 0; --i) id = (id << 8) | image_[info + static_cast<size_t>(i)];
                setup_.programId = static_cast<int64_t>(id);
            }
            // The project and device names follow the id; the identification reports them.
            if (info + 40 <= image_.size()) {
                setup_.programName = FixedText(&image_[info + 8], 16);
                setup_.secondText = FixedText(&image_[info + 24], 16);
            }
        }
        ++programsReceived_;
    }
    return DeviceReply(kReplyAccepted);
}

std::vector<uint8_t> SimDevice::ReadClock() const {
    // Elapsed time comes from the steady clock, so changing the host's system time does not move
    // the device's clock.
    auto elapsed = std::chrono::steady_clock::now() - clockSetAt_;
    std::time_t now = static_cast<std::time_t>(
        clockSeconds_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    std::tm fields{};
    gmtime_r(&now, &fields);
    std::vector<uint8_t> reply = DeviceReply(kReplyClock);
    for (int value : {fields.tm_sec, fields.tm_min, fields.tm_hour, fields.tm_mday, fields.tm_wday,
                      fields.tm_mon + 1, fields.tm_year % 100}) {
        reply.push_back(ToBcd(value));
    }
    return reply;
}

std::vector<uint8_t> SimDevice::WriteClock(const std::vector<uint8_t>& request) {
    if (request.size() != 9) return Exception(kFunctionDevice, kExceptionIllegalValue);
    int v[7];
    for (int i = 0; i < 7; ++i) {
        // All seven bytes must be BCD, the weekday in v[4] included, though it is not used
        // further: ReadClock derives the weekday from the date.
        if (!FromBcd(request[2 + i], &v[i])) return DeviceReply(kReplyRefused);
    }
    std::tm fields{};
    fields.tm_sec = v[0];
    fields.tm_min = v[1];
    fields.tm_hour = v[2];
    fields.tm_mday = v[3];
    fields.tm_mon = v[5] - 1;
    // Two-digit years mean 2000 to 2099, as tm_year counts from 1900: 24 becomes 124.
    fields.tm_year = v[6] + 100;
    if (v[0] > 59 || v[1] > 59 || v[2] > 23 || v[3] < 1 || v[3] > 31 || v[5] < 1 || v[5] > 12) {
        return DeviceReply(kReplyRefused);
    }
    clockSeconds_ = static_cast<int64_t>(timegm(&fields));
    clockSetAt_ = std::chrono::steady_clock::now();
    return DeviceReply(kReplyAccepted);
}

std::vector<uint8_t> SimDevice::AnswerReadRegisters(const std::vector<uint8_t>& request) {
    if (request.size() != 5) return Exception(3, kExceptionIllegalValue);
    const uint16_t start = static_cast<uint16_t>((request[1] << 8) | request[2]);
    const uint16_t count = static_cast<uint16_t>((request[3] << 8) | request[4]);
    if (count < 1 || count > 125) return Exception(3, kExceptionIllegalValue);
    std::vector<uint8_t> reply = {3, static_cast<uint8_t>(count * 2)};
    // The counter has 32 bits because a 16-bit one would wrap and never end when the range reaches
    // 65535. One missing register turns the whole reply into an exception: 12 and 13 can be read
    // together, 13 to 15 cannot.
    for (uint32_t reg = start; reg < static_cast<uint32_t>(start) + count; ++reg) {
        auto it = registers_.find(static_cast<uint16_t>(reg));
        if (it == registers_.end()) return Exception(3, kExceptionIllegalAddress);
        reply.push_back(static_cast<uint8_t>(it->second >> 8));
        reply.push_back(static_cast<uint8_t>(it->second));
    }
    return reply;
}

// Returns 0 on success, otherwise the exception code. The address is checked before the lock, so
// an unknown register reports an illegal address even while the device is locked.
uint8_t SimDevice::WriteRegisterValue(uint16_t reg, uint16_t value) {
    if (registers_.find(reg) == registers_.end()) return kExceptionIllegalAddress;
    if (setup_.registersLocked && !unlocked_) return kExceptionDeviceFailure;
    registers_[reg] = value;
    return 0;
}

std::vector<uint8_t> SimDevice::AnswerWriteRegister(const std::vector<uint8_t>& request) {
    if (request.size() != 5) return Exception(6, kExceptionIllegalValue);
    const uint16_t reg = static_cast<uint16_t>((request[1] << 8) | request[2]);
    const uint16_t value = static_cast<uint16_t>((request[3] << 8) | request[4]);
    // Register 33 is special only while the boot loader runs; otherwise it goes on to the register
    // map and is refused as unknown. Register 16 is taken in either state, since a write to it can
    // start the boot loader.
    if (reg == kIspRegister || (reg == kIspBankRegister && isp_ != IspMode::kOff))
        return AnswerIspRegister(request, reg, value);
    if (uint8_t failure = WriteRegisterValue(reg, value)) return Exception(6, failure);
    return request;
}

std::vector<uint8_t> SimDevice::AnswerWriteRegisters(const std::vector<uint8_t>& request) {
    if (request.size() < 6) return Exception(16, kExceptionIllegalValue);
    // In the boot loader this function carries flash bytes under a count rule of its own, so the
    // branch must come before the register checks.
    if (isp_ != IspMode::kOff) return AnswerIspPage(request);
    const uint16_t start = static_cast<uint16_t>((request[1] << 8) | request[2]);
    const uint16_t count = static_cast<uint16_t>((request[3] << 8) | request[4]);
    if (count < 1 || count > 123 || request[5] != count * 2 || request.size() != 6u + count * 2u) {
        return Exception(16, kExceptionIllegalValue);
    }
    // The whole range and the lock are checked before the first write, so a refused request
    // changes nothing.
    for (uint32_t reg = start; reg < static_cast<uint32_t>(start) + count; ++reg) {
        if (registers_.find(static_cast<uint16_t>(reg)) == registers_.end()) {
            return Exception(16, kExceptionIllegalAddress);
        }
    }
    if (setup_.registersLocked && !unlocked_) return Exception(16, kExceptionDeviceFailure);
    for (uint16_t i = 0; i < count; ++i) {
        registers_[static_cast<uint16_t>(start + i)] =
            static_cast<uint16_t>((request[6 + 2 * i] << 8) | request[7 + 2 * i]);
    }
    return {16, request[1], request[2], request[3], request[4]};
}

std::vector<uint8_t> SimDevice::AnswerIspRegister(const std::vector<uint8_t>& request, uint16_t reg,
                                                  uint16_t value) {
    if (reg == kIspBankRegister) {
        ispLastByteAddress_ = -1;  // the addresses of another bank start anew
        return request;
    }
    switch (value) {
        case kIspEnter:
            // Page mode stays if the device protocol already started it, so this command does not
            // change how later addresses are read.
            if (isp_ == IspMode::kOff) isp_ = IspMode::kBytes;
            ispLastByteAddress_ = -1;
            return request;
        case kIspErase:
        case kIspEraseAlt:
            if (isp_ == IspMode::kOff) return Exception(6, kExceptionDeviceFailure);
            flash_.assign(kFlashSize, 0xFF);
            ispLastByteAddress_ = -1;
            return request;
        case kIspEnd:
            if (isp_ == IspMode::kOff) return Exception(6, kExceptionDeviceFailure);
            isp_ = IspMode::kOff;
            ++flashesFinished_;
            return request;
        default:
            return Exception(6, kExceptionIllegalValue);
    }
}

// The boot loader's page write: the register count and the byte count are both the byte length.
std::vector<uint8_t> SimDevice::AnswerIspPage(const std::vector<uint8_t>& request) {
    const uint16_t start = static_cast<uint16_t>((request[1] << 8) | request[2]);
    const size_t length = static_cast<size_t>((request[3] << 8) | request[4]);
    if (length < 1 || request[5] != length || request.size() != 6 + length)
        return Exception(16, kExceptionIllegalValue);
    // In page mode start 3 is byte 384, and the 16-bit field can reach the whole flash. In byte
    // mode start is the address itself.
    const size_t at = isp_ == IspMode::kPages ? static_cast<size_t>(start) * kFlashPage : start;
    if (flash_.size() != kFlashSize) flash_.assign(kFlashSize, 0xFF);
    if (at + length > flash_.size()) return Exception(16, kExceptionIllegalAddress);
    if (isp_ == IspMode::kBytes) {
        // A 16-bit byte address reaches 64 KiB: a page past it, or one below the page before (the
        // address of an image past 64 KiB wrapped to its start), would overwrite what was written.
        if (at + length > 0x10000 || static_cast<int32_t>(at) < ispLastByteAddress_)
            return Exception(16, kExceptionIllegalAddress);
        ispLastByteAddress_ = static_cast<int32_t>(at);
    }
    std::copy(request.begin() + 6, request.end(), flash_.begin() + static_cast<std::ptrdiff_t>(at));
    return {16, request[1], request[2], request[3], request[4]};
}

// Applies what was waiting: the pending address, if there is one, and the values written to
// registers 12 and 13. The registers are locked again and an unfinished upload must restart at
// page 0, while the scan area and the clock carry on.
void SimDevice::Reset() {
    ++resets_;
    if (pendingAddress_ > 0) address_ = static_cast<uint8_t>(pendingAddress_);
    pendingAddress_ = -1;
    activeLine_[0] = Register(12);
    activeLine_[1] = Register(13);
    unlocked_ = false;
    expectedPage_ = 0;
}

}  // namespace fieldsim
