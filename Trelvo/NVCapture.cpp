/*
 * Keeps one capture of non-volatile data in a fixed-size file in the program's own directory.
 * SaveNVCapture encodes the record and writes it out, LoadNVCapture reads it back and has
 * DecodeNVCapture check it, and CapturedNVButtonText turns the file's write time into a button
 * caption. The layout is programId at 0, readTime at 8, the data length at 16 and the data from 20
 * on, with integers stored low byte first. Encoder and decoder must change together, or existing
 * files become unreadable.
 */
#include "Trelvo/NVCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "project_model/SafeFileWriter.h"
#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/PathParts.h"

namespace {

constexpr int32_t kLengthOffset = 16;
constexpr int32_t kDataOffset = 20;

// Shifting makes the file independent of the machine's byte order: 0x1234 in 2 bytes is stored as
// 34 12.
void PutLE(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    // Starts at the highest byte, so that each earlier one is shifted in below it: 34 12 gives
    // 0x12, then 0x1234.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

std::string NVCapturePath() {
    return std::string(ExePathPart(PathParts::kDrive | PathParts::kDirectory)) + "rawNVbuf.dat";
}

void EncodeNVCapture(const NVCapture& capture, uint8_t out[kNVCaptureFileSize]) {
    // Cleared first, so the space after a short capture is written as zeros.
    std::memset(out, 0, kNVCaptureFileSize);
    PutLE(out, static_cast<uint64_t>(capture.programId), 8);
    PutLE(out + 8, capture.readTime, 8);
    // Bounds the copy below and keeps the stored length within what DecodeNVCapture accepts: -5
    // becomes 0, and a length that is too large becomes kNVCaptureDataSize.
    const int32_t length = capture.length < 0 ? 0 : std::min(capture.length, kNVCaptureDataSize);
    PutLE(out + kLengthOffset, static_cast<uint32_t>(length), 4);
    std::memcpy(out + kDataOffset, capture.data, static_cast<size_t>(length));
}

bool DecodeNVCapture(const uint8_t* bytes, int64_t size, NVCapture* out, std::string* error) {
    char text[160];
    // Size and length are both checked before *out is touched, so a refused file leaves the
    // caller's capture as it was.
    if (size != kNVCaptureFileSize) {
        std::snprintf(text, sizeof text, "the capture file holds %lld bytes instead of %d",
                      static_cast<long long>(size), kNVCaptureFileSize);
        *error = text;
        return false;
    }
    const int32_t length = static_cast<int32_t>(GetLE(bytes + kLengthOffset, 4));
    // The length is read back as signed: four bytes of FF give -1, which the upper bound alone
    // would let through.
    if (length < 0 || length > kNVCaptureDataSize) {
        std::snprintf(text, sizeof text, "the capture file says %d data bytes, a capture holds 0 to %d",
                      length, kNVCaptureDataSize);
        *error = text;
        return false;
    }
    out->programId = static_cast<int64_t>(GetLE(bytes, 8));
    out->readTime = GetLE(bytes + 8, 8);
    out->length = length;
    // Bytes past the delivered length mean nothing: keep them zero whatever the file holds.
    std::memset(out->data, 0, sizeof out->data);
    std::memcpy(out->data, bytes + kDataOffset, static_cast<size_t>(length));
    return true;
}

bool SaveNVCapture(const NVCapture& capture, std::string* error) {
    std::vector<uint8_t> bytes(kNVCaptureFileSize);
    EncodeNVCapture(capture, bytes.data());
    SafeFileWriter writer;
    writer.SetOwnFile();
    // The steps stop at the first failure, so an incomplete write is never committed.
    if (!writer.Open(NVCapturePath().c_str(), 4096) ||
        writer.Write(bytes.data(), kNVCaptureFileSize) != static_cast<uint32_t>(kNVCaptureFileSize) ||
        !writer.Commit()) {
        *error = writer.ErrorText();
        return false;
    }
    return true;
}

NVCaptureLoad LoadNVCapture(NVCapture* out, std::string* error) {
    const std::string path = NVCapturePath();
    FILE* file = OpenOwnFile(path.c_str(), "rb");
    if (!file) {
        // *error is set here only for a refused file; when it merely cannot be opened, the text
        // stays as the caller left it.
        if (const char* refused = OwnFileRefusal(path.c_str())) *error = path + " " + refused;
        return NVCaptureLoad::kCannotOpen;
    }
    // One byte more than a capture shows a file that is too long without reading all of it.
    std::vector<uint8_t> bytes(kNVCaptureFileSize + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    // Has to be asked before fclose, after which the stream may no longer be used. A file that is
    // simply too short is no read error; DecodeNVCapture reports it by its size.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        *error = "the capture file cannot be read";
        return NVCaptureLoad::kDamaged;
    }
    if (got > static_cast<size_t>(kNVCaptureFileSize)) {
        char text[96];
        std::snprintf(text, sizeof text, "the capture file holds more than %d bytes", kNVCaptureFileSize);
        *error = text;
        return NVCaptureLoad::kDamaged;
    }
    return DecodeNVCapture(bytes.data(), static_cast<int64_t>(got), out, error) ? NVCaptureLoad::kLoaded
                                                                                : NVCaptureLoad::kDamaged;
}

// An empty result means that there is no capture to offer, which is also the answer when the write
// time cannot be read or converted.
std::string CapturedNVButtonText() {
    const std::string path = NVCapturePath();
    // A capture the owner rule refuses is none: its date would offer values another user chose.
    if (!FileExists(path.c_str())) return std::string();
    // Told where the user looks (once), not skipped without a word: the button would simply not be there.
    if (const char* refused = OwnFileRefusal(path.c_str())) {
        TellOwnFileRefusal(path.c_str(), refused);
        return std::string();
    }
    SYSTEMTIME utc{};
    uint64_t written = 0;
    if (!FileWriteTime(&utc, path.c_str()) || !SystemTimeToFileTime(&utc, &written)) return std::string();
    SYSTEMTIME local{};
    // The write time is in UTC and is turned into local time for display. The line break in the
    // caption puts the time on a second line, for which the main dialog's button has BS_MULTILINE.
    FileTimeToSystemTime(UtcFileTimeToLocal(written), &local);
    return std::string("Write Non-Volatiles\n") + DateTimeText(3, &local);
}
