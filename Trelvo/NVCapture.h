#pragma once
// The non-volatile capture file: one device's scan buffer and the identity of its program, saved by
// the read job and put back by the write job. 5024 bytes, little-endian, beside the executable.

#include <cstdint>
#include <string>

inline constexpr int32_t kNVCaptureFileSize = 5024;
inline constexpr int32_t kNVCaptureDataSize = 5000;

struct NVCapture {
    int64_t programId = 0;
    // FILETIME (UTC) of the reading.
    uint64_t readTime = 0;
    // Bytes the device delivered; data from here on are zero.
    int32_t length = 0;
    uint8_t data[kNVCaptureDataSize] = {};
};

// "<program folder>rawNVbuf.dat".
std::string NVCapturePath();

void EncodeNVCapture(const NVCapture& capture, uint8_t out[kNVCaptureFileSize]);
// False with `error` when the bytes are not a capture (wrong size, a data length outside 0..5000).
bool DecodeNVCapture(const uint8_t* bytes, int64_t size, NVCapture* out, std::string* error);

// Replaces the capture file without ever leaving a damaged one behind; false with `error`.
bool SaveNVCapture(const NVCapture& capture, std::string* error);

enum class NVCaptureLoad { kLoaded, kCannotOpen, kDamaged };
// Reads the capture file; `error` says what is wrong with a damaged one.
NVCaptureLoad LoadNVCapture(NVCapture* out, std::string* error);

// "Write Non-Volatiles\n<local date and time of the capture file>", or empty when there is no capture.
std::string CapturedNVButtonText();
