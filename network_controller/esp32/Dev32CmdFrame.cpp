/*
 * Builds, seals, opens and checks command frames in one buffer that is reused from frame to frame.
 * A sender calls Build to lay down header and payload, then Seal to add the CRC and, with a
 * password, encipher; a receiver calls Open, which undoes those steps in reverse. The payload
 * length word in the buffer drives both the CRC range and the total length, so it has to be right
 * before Seal runs. After an enciphering Seal the command and payload can no longer be read from
 * the buffer.
 */
#include "network_controller/esp32/Dev32CmdFrame.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/tools_src/BlobCipher.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusCrc16.h"

using namespace dev32;

namespace {

// Commands Open accepts unenciphered even when a password is set; the values match kGetDevID and
// kModbusProxyTransaction.
constexpr uint32_t kPlainCommandWithPassword[] = {0x400, 0x1020};

// Runs the password cipher over `length` bytes at `at`, writing the (padded) result back there.
// Returns the number of bytes written, or -1 when the cipher could not run.
int32_t CipherInPlace(uint8_t* at, uint32_t length, const char* password, bool encrypt) {
    BlobWrapper in(at, static_cast<int32_t>(length));
    std::unique_ptr<Blob> out(encrypt ? EncryptBlobWithPassword(&in, password)
                                      : DecryptBlobWithPassword(&in, password));
    if (!out) return -1;
    // The enciphered result can be up to 15 bytes longer than the input, which fits only because
    // of the 16 spare bytes Reserve allocates.
    std::memcpy(at, out->Data(), static_cast<size_t>(out->Size()));
    return out->Size();
}

}  // namespace

Dev32CmdFrame::Dev32CmdFrame() {
    Reserve(kDefaultCapacity);
}

void Dev32CmdFrame::Reserve(uint32_t length) {
    if (length > capacity_ || !buffer_) {
        // Growing drops the old bytes instead of copying them, so pointers taken earlier from
        // Data() or Payload() must not be used afterwards.
        buffer_.reset(new uint8_t[size_t{length} + 16]());
        capacity_ = length;
        SetWord(kFormat, 1);
        SetWord(kPayloadLength, length >= kHeaderSize ? length - kHeaderSize : 0);
        SetWord(kCrc, 0);
        SetWord(kCommand, 0);
    }
    totalLength_ = kHeaderSize + SafePayloadLength();
}

void Dev32CmdFrame::Build(uint32_t command, const uint8_t* payload, uint32_t payloadLength,
                          uint64_t fileTimeUtc) {
    Reserve(kHeaderSize + payloadLength);
    SetWord(kFormat, 1);
    SetWord(kCipher, 0);
    SetWord(kPayloadLength, payloadLength);
    SetWord(kCrc, 0);
    SetWord(kCommand, command);
    SetWord(kTimeLow, static_cast<uint32_t>(fileTimeUtc));
    SetWord(kTimeHigh, static_cast<uint32_t>(fileTimeUtc >> 32));
    SetWord(7, 0);
    if (payload && payloadLength > 0) std::memcpy(Payload(), payload, payloadLength);
    totalLength_ = kHeaderSize + payloadLength;
}

uint32_t Dev32CmdFrame::Word(int index) const {
    return GetU32(buffer_.get() + index * 4);
}

void Dev32CmdFrame::SetWord(int index, uint32_t value) {
    PutU32LE(value, buffer_.get() + index * 4);
}

uint32_t Dev32CmdFrame::SafePayloadLength() const {
    const uint32_t room = capacity_ >= kHeaderSize ? capacity_ - kHeaderSize : 0;
    // A capacity of 1532 leaves room for 1500, so a header word claiming 4000 yields 1500.
    return std::min(Word(kPayloadLength), room);
}

uint16_t Dev32CmdFrame::PlainCrc(uint32_t payloadLength) const {
    // Covers the command, time and reserved words plus the payload but not the first four words,
    // so Seal can set the cipher flag afterwards without spoiling the CRC.
    return ModbusCrc16::Of(buffer_.get() + 16, static_cast<int32_t>(16 + payloadLength));
}

void Dev32CmdFrame::Seal(const char* password) {
    const uint32_t payloadLength = SafePayloadLength();
    SetWord(kPayloadLength, payloadLength);
    SetWord(kCrc, PlainCrc(payloadLength));
    if (IsBlankText(password)) {
        SetWord(kCipher, 0);
        totalLength_ = kHeaderSize + payloadLength;
        return;
    }
    const int32_t written = CipherInPlace(buffer_.get() + 16, 16 + payloadLength, password, true);
    if (written < 0) {
        // Out of memory only: send nothing readable rather than a plain frame the device refuses.
        SetError("Cipher failed");
        totalLength_ = 0;
        return;
    }
    SetWord(kCipher, kCipherFlag);
    // The length word keeps the plain length: a 5-byte payload makes 21 bytes to encipher, padded
    // to 32, and 48 in total.
    totalLength_ = 16 + static_cast<uint32_t>(written);
}

bool Dev32CmdFrame::Open(const uint8_t* data, uint32_t length, const char* password, const char** err) {
    *err = ErrorText();
    Reserve(length);
    if (length > 0 && data) std::memcpy(buffer_.get(), data, length);
    if (length < kHeaderSize) return false;
    bool deciphered = false;
    if (Word(kCipher) == kCipherFlag) {
        if (IsBlankText(password)) {
            SetError("Device has no password");
            return false;
        }
        if (CipherInPlace(buffer_.get() + 16, length - 16, password, false) < 0) {
            SetError("Cipher failed");
            return false;
        }
        SetWord(kCipher, 0);
        deciphered = true;
    } else if (!IsBlankText(password) && Command() != kPlainCommandWithPassword[0] &&
               Command() != kPlainCommandWithPassword[1]) {
        SetError("Wrong Password");
        return false;
    }
    // The CRC is never computed beyond the received bytes.
    const uint32_t payloadLength = Word(kPayloadLength);
    // The subtraction cannot wrap, since shorter datagrams were refused above. Padding may leave
    // extra room: a 48-byte enciphered datagram offers 16 for a payload of 5.
    if (payloadLength > length - kHeaderSize) {
        if (deciphered)
            SetError("Password Error");
        else
            SetError("Cmd Frame length(%u) exceeds the datagram(%u)", payloadLength, length);
        return false;
    }
    const uint16_t computed = PlainCrc(payloadLength);
    if (computed != Word(kCrc)) {
        // Deciphering with the wrong password yields garbage that fails here or at the length
        // test, hence the password text.
        if (deciphered)
            SetError("Password Error");
        else
            SetError("Cmd Frame CRC(%d) missmatch, expected(%d)", computed, static_cast<int>(Word(kCrc)));
        return false;
    }
    totalLength_ = kHeaderSize + payloadLength;
    return true;
}
