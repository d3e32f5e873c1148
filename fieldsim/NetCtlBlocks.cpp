/*
 * Simulates a controller's blocks, recording, child-device scan states and program image by
 * answering commands 0x1000 to 0x1020 except 0x1019. Install routes them to Answer, which takes
 * the lock, keeps the payload and tries four group handlers until one returns true. The public
 * setters and getters take the same lock, so the private helpers expect it to be held already. An
 * uploaded image is gathered apart from the installed one and replaces it only when the finishing
 * command finds it complete.
 */
#include "fieldsim/NetCtlBlocks.h"

#include <cstring>
#include <utility>

#include "fieldsim/NetCtlFrame.h"
#include "fieldsim/NetCtlRecords.h"

namespace fieldsim {
namespace {

// The limit itself is refused: the largest image that can be announced is 0x3FFFF bytes.
constexpr uint32_t kImageCapacity = 0x40000;
constexpr uint32_t kAutoManBits = 64;
constexpr uint32_t kConfigVersion = 3;

// The history blob with no data: its two magic words, flag 0, version 102.
std::vector<uint8_t> EmptyHistory() {
    std::vector<uint8_t> blob;
    PutU32(&blob, 0xE3C2FA93u);
    PutU32(&blob, 0x1CE92682u);
    PutU32(&blob, 0);
    PutU32(&blob, 102);
    // The four words fill 16 bytes; the other 160 are zeros.
    blob.resize(176, 0);
    return blob;
}

// The first three path parts name the device and the fourth the block, so all blocks of one device
// share a scan state. The path must have at least three parts.
std::string DeviceKey(const std::vector<std::string>& path) {
    return path[0] + "." + path[1] + "." + path[2];
}

// Reads a little-endian word: 04 03 02 01 gives 0x01020304. The caller must make sure that four
// bytes exist at the offset.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A text that fills its whole width has no 0 byte, so the search stops at the width.
std::string Field(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    const char* text = reinterpret_cast<const char*>(bytes.data() + at);
    return std::string(text, strnlen(text, width));
}

bool Ack(const NetFrame& request, NetFrame* reply) {
    reply->command = request.command + kAck;
    return true;
}

bool Data(const NetFrame& request, NetFrame* reply, std::vector<uint8_t> payload) {
    reply->command = request.command + kData;
    reply->payload = std::move(payload);
    return true;
}

// The floats are copied in the host's byte order. An empty list skips the copy, since its data
// pointer may be null.
std::vector<uint8_t> Floats(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

}  // namespace

// Both stored records are built here, so a client that reads the settings or the record list
// before writing them still gets a well-formed record.
NetCtlBlocks::NetCtlBlocks()
    : blocks_{{"Temp", 21.5f, false},
              {"Setpoint", 20.0f, false},
              {"Pump", 1.0f, false},
              {"Valve", 0.0f, true}},
      history_(EmptyHistory()) {
    std::vector<uint8_t> settings;
    PutText(&settings, "");
    PutText(&settings, "");
    PutU32(&settings, 60);
    PutU8(&settings, 0);
    recordingSettings_ = MakeRecord(9011, 1, settings);
    std::vector<uint8_t> none;
    // These eight bytes are the ones 0x1014 later cuts out of the record at offset 12.
    PutU64(&none, 0);
    PutU32(&none, 0);
    recList_ = MakeRecord(9012, 1, none);
}

// The handlers hold a plain pointer to this object, so it must outlive the map. An entry for
// 0x1019 is left as it was.
void NetCtlBlocks::Install(std::map<uint32_t, NetCtlSim::Handler>* handlers) {
    for (uint32_t command = 0x1000; command <= 0x1020; ++command)
        if (command != 0x1019)
            (*handlers)[command] = [this](const NetFrame& request, NetFrame* reply) {
                return Answer(request, reply);
            };
}

// An unknown name is added at the end, so the indexes clients already use for the other blocks
// stay valid.
void NetCtlBlocks::SetBlock(const std::string& name, float value) {
    std::lock_guard<std::mutex> hold(lock_);
    const int found = FindBlock(name);
    if (found < 0)
        blocks_.push_back({name, value, false});
    else
        blocks_[found].value = value;
}

// An unknown name gives 0, which cannot be told from a block whose value is 0.
float NetCtlBlocks::Block(const std::string& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    const int found = FindBlock(name);
    return found < 0 ? 0.0f : blocks_[found].value;
}

// A start command reports this size to the client, and each frame is checked against the size in
// force when it arrives, so a change during an upload affects that upload.
void NetCtlBlocks::SetFrameSize(uint32_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    frameSize_ = bytes;
}

void NetCtlBlocks::SetHistory(std::vector<uint8_t> blob) {
    std::lock_guard<std::mutex> hold(lock_);
    history_ = std::move(blob);
}

// During an upload this is still the previously installed image.
std::vector<uint8_t> NetCtlBlocks::Image() const {
    std::lock_guard<std::mutex> hold(lock_);
    return image_;
}

std::vector<uint32_t> NetCtlBlocks::FrameSizes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}

bool NetCtlBlocks::Confirmed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return confirmed_;
}

// An empty result means that the command was not received or that its payload was empty.
std::vector<uint8_t> NetCtlBlocks::LastRequest(uint32_t command) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = lastRequests_.find(command);
    return found == lastRequests_.end() ? std::vector<uint8_t>() : found->second;
}

// The caller must hold the lock; taking it here would block, because std::mutex is not recursive.
// With equal names the first block wins.
int NetCtlBlocks::FindBlock(const std::string& name) const {
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].name == name) return static_cast<int>(i);
    return -1;
}

bool NetCtlBlocks::Answer(const NetFrame& request, NetFrame* reply) {
    std::lock_guard<std::mutex> hold(lock_);
    // The payload is kept before any handler looks at it, so LastRequest also shows requests that
    // were refused.
    lastRequests_[request.command] = request.payload;
    if (Values(request, reply) || Recording(request, reply) || Devices(request, reply) ||
        ImageCommand(request, reply))
        return true;
    return false;
}

bool NetCtlBlocks::Values(const NetFrame& request, NetFrame* reply) {
    const uint32_t command = request.command;
    if (command == 0x1018) {
        RecordReader r(request.payload, 9026);
        const uint32_t count = r.U32();
        std::vector<float> values;
        // Checking the reader on each pass ends the loop soon when a large count comes with a
        // short payload. An unknown block adds 0 and is not refused, so the values stay in step
        // with the requested points.
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            const int found = FindBlock(r.Path()[3]);
            values.push_back(found < 0 ? 0.0f : blocks_[found].value);
        }
        if (!r.ok()) return Refuse(request, reply, "Bad point list");
        return Data(request, reply, Floats(values));
    }
    if (command < 0x1005 || command > 0x100A) return false;
    RecordReader r(request.payload, command == 0x100A ? 9007 : 9008);
    const std::vector<std::string> path = r.Path();
    // Whether blocks are named by path, by index or by list, their indexes end up here, so one
    // loop below checks them all.
    std::vector<int> chosen;
    if (command == 0x1005 || command == 0x1006) chosen.push_back(FindBlock(path[3]));
    if (command == 0x1008 || command == 0x1009) {
        const uint32_t index = r.U32();
        // The index is compared while still unsigned, so 0xFFFFFFFF becomes -1 and is refused
        // below.
        chosen.push_back(index < blocks_.size() ? static_cast<int>(index) : -1);
    }
    if (command == 0x1007 || command == 0x100A) {
        const uint32_t count = r.U32();
        for (uint32_t i = 0; i < count && r.ok(); ++i)
            chosen.push_back(command == 0x1007 ? FindBlock(r.Text()) : static_cast<int>(r.U32()));
    }
    // The single-block reads 0x1006 and 0x1009 carry a float as well. It is not used, but it has
    // to be consumed or the end check would refuse them.
    const float value = command == 0x1007 || command == 0x100A ? 0.0f : r.F32();
    if (!r.ok() || !r.AtEnd()) return Refuse(request, reply, "Bad value request");
    std::vector<float> values;
    for (int index : chosen) {
        // One bad index refuses the whole request before any block is changed.
        if (index < 0 || static_cast<size_t>(index) >= blocks_.size())
            return Refuse(request, reply, "No such block");
        values.push_back(blocks_[index].value);
    }
    // These two commands choose exactly one block, and the loop above has already checked it.
    if (command == 0x1005 || command == 0x1008) {
        blocks_[chosen[0]].value = value;
        return Ack(request, reply);
    }
    return Data(request, reply, Floats(values));
}

bool NetCtlBlocks::Recording(const NetFrame& request, NetFrame* reply) {
    switch (request.command) {
        case 0x100B:
            // Only the record header is checked; the whole history goes back whatever range the
            // request asks for.
            if (!RecordReader(request.payload, 9009).ok())
                return Refuse(request, reply, "Bad history request");
            return Data(request, reply, history_);
        case 0x100C:
            if (!RecordReader(request.payload, 9015).ok()) return Refuse(request, reply, "Bad request");
            history_ = EmptyHistory();
            return Ack(request, reply);
        case 0x100D:
            if (!RecordReader(request.payload, 9016).ok()) return Refuse(request, reply, "Bad request");
            // The time comes from the frame header and not the payload: low 5 and high 1 give
            // 0x100000005. Command 0x1017 returns it.
            lastHistSend_ = request.timeLow | static_cast<uint64_t>(request.timeHigh) << 32;
            return Ack(request, reply);
        case 0x100E:
        case 0x100F:
            // One line serves both commands: 0x100E switches recording on and 0x100F switches it
            // off.
            recording_ = request.command == 0x100E;
            return Ack(request, reply);
        case 0x1010:
            if (!RecordReader(request.payload, 9011).ok()) return Refuse(request, reply, "Bad settings");
            // The record is stored with its header, so 0x1011 can return the same bytes unchanged.
            recordingSettings_ = request.payload;
            return Ack(request, reply);
        case 0x1011:
            return Data(request, reply, recordingSettings_);
        case 0x1012:
            return Data(request, reply, recList_);
        case 0x1013: {
            RecordReader r(request.payload, 9012);
            // The value is dropped, but reading it proves that eight bytes follow the header,
            // which 0x1014 needs for its fixed cut of bytes 12 to 19.
            r.U64();
            if (!r.ok()) return Refuse(request, reply, "Bad record list");
            recList_ = request.payload;
            return Ack(request, reply);
        }
        case 0x1014:
            return Data(request, reply, std::vector<uint8_t>(recList_.begin() + 12, recList_.begin() + 20));
        case 0x1015:
            return Data(request, reply, {recording_});
        case 0x1016:
            return Data(request, reply, {0});
        case 0x1017: {
            std::vector<uint8_t> time;
            PutU64(&time, lastHistSend_);
            return Data(request, reply, time);
        }
        default:
            return false;
    }
}

bool NetCtlBlocks::Devices(const NetFrame& request, NetFrame* reply) {
    const uint32_t command = request.command;
    if (command != 0x101A && command != 0x101B && command != 0x101E && command != 0x101F) return false;
    RecordReader r(request.payload, 9024);
    const std::vector<std::string> path = r.Path();
    // Only these two commands carry a byte after the path. The end check below refuses a missing
    // byte as well as an extra one.
    const bool withValue = command == 0x101B || command == 0x101E;
    const uint8_t value = withValue ? r.U8() : 0;
    if (!r.ok() || !r.AtEnd()) return Refuse(request, reply, "Bad point path");
    // The devices are scanned with the definitions of the program the controller runs.
    ScanState& scan = scans_.try_emplace(DeviceKey(path), ScanState{1, 0}).first->second;
    // The stamp is refreshed on each request, so after a new image is installed the next status
    // shows its identifier. A device seen for the first time starts with its scan on.
    scan.stamp = Installed().id;
    if (command == 0x101A) {
        std::vector<uint8_t> body{scan.on};
        PutU64(&body, scan.stamp);
        return Data(request, reply, MakeRecord(9031, 1, body));
    }
    if (command == 0x101B) {
        scan.on = value;
        return Ack(request, reply);
    }
    if (command == 0x101E) {
        // Blocks are not kept per device, so the same block name under two devices means one
        // shared flag.
        const int found = FindBlock(path[3]);
        if (found < 0) return Refuse(request, reply, "No such block");
        blocks_[found].manual = value != 0;
        return Ack(request, reply);
    }
    std::vector<uint8_t> body;
    PutU32(&body, kAutoManBits);
    std::vector<uint8_t> bits(kAutoManBits / 8, 0);
    // Block i is bit i % 8 of byte i / 8. At the start only Valve, block 3, is manual, so the
    // first byte is 0x08.
    for (size_t i = 0; i < blocks_.size() && i < kAutoManBits; ++i)
        if (blocks_[i].manual) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    body.insert(body.end(), bits.begin(), bits.end());
    return Data(request, reply, MakeRecord(9027, 1, body));
}

bool NetCtlBlocks::ImageCommand(const NetFrame& request, NetFrame* reply) {
    const std::vector<uint8_t>& in = request.payload;
    switch (request.command) {
        case 0x1000: {
            // A payload that is not exactly four bytes counts as size 0 and is refused with the
            // same text.
            const uint32_t size = in.size() == 4 ? Word(in, 0) : 0;
            if (size == 0 || size >= kImageCapacity) return Refuse(request, reply, "Bad image size");
            expectedSize_ = size;
            // A new start drops a half-finished upload but leaves the installed image alone.
            incoming_.clear();
            incomingFrames_.clear();
            uploading_ = true;
            std::vector<uint8_t> frameSize;
            PutU32(&frameSize, frameSize_);
            return Data(request, reply, frameSize);
        }
        case 0x1001: {
            if (!uploading_) return Refuse(request, reply, "Image not started");
            // A frame is a u32 number, a u32 length and the bytes; the length must match what
            // really follows.
            if (in.size() < 8 || Word(in, 4) != in.size() - 8) return Refuse(request, reply, "Bad frame");
            const uint32_t n = Word(in, 4);
            // The last frame again (its acknowledge was lost): it replaces the copy taken.
            if (!incomingFrames_.empty() && Word(in, 0) + 1 == incomingFrames_.size()) {
                // With frames 0 and 1 taken, frame 1 again meets 1 + 1 == 2: its old bytes go, the
                // count falls to 1, and the order check below accepts it.
                incoming_.resize(incoming_.size() - incomingFrames_.back());
                incomingFrames_.pop_back();
            }
            if (Word(in, 0) != incomingFrames_.size()) return Refuse(request, reply, "Frame out of order");
            // The bytes gathered never exceed the announced size, so the subtraction cannot wrap.
            if (n > frameSize_ || n > expectedSize_ - incoming_.size())
                return Refuse(request, reply, "Frame too long");
            incoming_.insert(incoming_.end(), in.begin() + 8, in.end());
            incomingFrames_.push_back(n);
            return Ack(request, reply);
        }
        case 0x1002:
            if (!uploading_ || incoming_.size() != expectedSize_)
                return Refuse(request, reply, "Image incomplete");
            image_ = std::move(incoming_);
            frames_ = std::move(incomingFrames_);
            // A moved-from vector has no promised contents, so both are cleared explicitly.
            incoming_.clear();
            incomingFrames_.clear();
            uploading_ = false;
            // A confirmation belongs to one image, so the new one needs its own 0x1003.
            confirmed_ = false;
            return Ack(request, reply);
        case 0x1003:
            if (image_.empty()) return Refuse(request, reply, "No image");
            confirmed_ = true;
            return Ack(request, reply);
        case 0x1004:
            return Data(request, reply, ImageInfo());
        case 0x101C:
            // An upload in progress is not touched and can still be finished afterwards.
            image_.clear();
            frames_.clear();
            confirmed_ = false;
            return Ack(request, reply);
        case 0x101D: {
            std::vector<uint8_t> version;
            PutU32(&version, kConfigVersion);
            return Data(request, reply, version);
        }
        case 0x1020: {
            // The proxy hands the bytes back as they came: there is no line behind it here.
            RecordReader r(in, 9030);
            const uint32_t n = r.U32();
            // The 12-byte header and the count make 16 bytes, so n = 8 needs a payload of 24.
            if (!r.ok() || n > 256 || n != in.size() - 16) return Refuse(request, reply, "Bad proxy request");
            return Data(request, reply, in);
        }
        default:
            return false;
    }
}

NetCtlBlocks::ProgramInfo NetCtlBlocks::Installed() const {
    // The information block's offset is the image's first directory field (bytes 2 to 5); it holds
    // the u64 program identifier, project name [16], device name [16] and version [8].
    ProgramInfo program;
    const size_t info = image_.size() >= 6 ? Word(image_, 2) : 0;
    // The offset must lie past the directory field, and the 8 + 16 + 16 + 8 = 48 bytes of the
    // block must fit in the image; otherwise the default information is returned.
    if (info < 6 || info + 48 > image_.size()) return program;
    program.present = true;
    program.id = Word(image_, info) | static_cast<uint64_t>(Word(image_, info + 4)) << 32;
    program.project = Field(image_, info + 8, 16);
    program.device = Field(image_, info + 24, 16);
    program.version = Field(image_, info + 40, 8);
    return program;
}

std::vector<uint8_t> NetCtlBlocks::ImageInfo() const {
    const ProgramInfo program = Installed();
    // With no usable program the record is still sent, its first byte 0, so the client gets data
    // and not a refusal.
    std::vector<uint8_t> body{program.present ? uint8_t{1} : uint8_t{0}};
    PutU64(&body, program.id);
    PutText(&body, program.project);
    PutText(&body, program.device);
    PutText(&body, program.version);
    body.insert(body.end(), {0, 0, 0});
    return MakeRecord(9007, 2, body);
}

}  // namespace fieldsim
