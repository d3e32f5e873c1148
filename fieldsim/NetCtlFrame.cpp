/*
 * Packs and unpacks two independent layers: the controller's frame and the datagrams that carry a
 * longer message in parts. SealNetFrame writes a 32-byte header and the payload, takes the CRC
 * over everything from byte 16 on, and then enciphers that same range; OpenNetFrame deciphers
 * first and checks length and CRC before it hands out the fields. SplitMultiFrames gives each
 * datagram its index and the total count, and MultiFrameJoiner collects parts across calls until
 * that count is reached. Neither layer calls the other.
 */
#include "fieldsim/NetCtlFrame.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fieldsim/SimCrc.h"

namespace fieldsim {
namespace {

constexpr uint16_t kSignature = 998;

uint32_t Read32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift, since shifting a value of 128 or more
    // by 24 would not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// AES-128-CBC, key and IV the password repeated to 16 bytes, no padding of the library's own.
std::vector<uint8_t> Cbc(const std::vector<uint8_t>& in, const std::string& password, bool encrypt) {
    uint8_t key[16];
    // The password must not be empty, or the modulo divides by zero; both callers check this
    // first. "abc" gives "abcabcabcabcabca", and characters after the sixteenth have no effect.
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(password[i % password.size()]);
    std::vector<uint8_t> padded(in);
    // Rounds up to whole cipher blocks with zeros: 21 bytes become 32, while 32 stay 32. The
    // padding stays in the result, so the true length must come from the frame header.
    padded.resize((in.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> out(padded.size());
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    int written = 0;
    EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0);
    // With the library's padding off, the single update call puts out every block, so no final
    // call is needed. With it on, deciphering would hold back the last block.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_CipherUpdate(context.get(), out.data(), &written, padded.data(), static_cast<int>(padded.size()));
    return out;
}

}  // namespace

std::vector<uint8_t> SealNetFrame(const NetFrame& frame, const std::string& password) {
    std::vector<uint8_t> bytes(32 + frame.payload.size(), 0);
    Put32(bytes, 0, 1);
    Put32(bytes, 8, static_cast<uint32_t>(frame.payload.size()));
    Put32(bytes, 16, frame.command);
    Put32(bytes, 20, frame.timeLow);
    Put32(bytes, 24, frame.timeHigh);
    if (!frame.payload.empty()) std::memcpy(bytes.data() + 32, frame.payload.data(), frame.payload.size());
    // Must follow the writes at offsets 16 to 24 and the payload copy, which it covers, and
    // precede the enciphering, because the receiver checks it on the deciphered bytes. Offsets 0
    // to 15 are outside it, so the mark set at offset 4 later does not disturb it.
    Put32(bytes, 12, BitwiseCrc16(bytes.data() + 16, bytes.size() - 16));
    if (password.empty()) return bytes;
    const std::vector<uint8_t> cipher =
        Cbc(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), password, true);
    // The first 16 bytes stay plain, so the receiver can read the cipher mark, length and CRC. A
    // 5-byte payload makes 37 plain bytes; the 21 after offset 16 become 32, giving a frame of 48
    // whose length field still says 5.
    bytes.resize(16);
    bytes.insert(bytes.end(), cipher.begin(), cipher.end());
    Put32(bytes, 4, 32);
    return bytes;
}

std::string OpenNetFrame(const std::vector<uint8_t>& bytes, const std::string& password, NetFrame* out) {
    // Guarantees that all header reads below are in range and that the size minus 32 cannot wrap.
    if (bytes.size() < 32) return "short frame";
    std::vector<uint8_t> plain(bytes);
    out->enciphered = Read32(plain.data() + 4) == 32;
    if (out->enciphered) {
        if (password.empty()) return "enciphered frame without a password";
        const std::vector<uint8_t> deciphered =
            Cbc(std::vector<uint8_t>(plain.begin() + 16, plain.end()), password, false);
        plain.resize(16);
        plain.insert(plain.end(), deciphered.begin(), deciphered.end());
    } else if (!password.empty()) {
        // The identity request and the Modbus proxy pass in plain, as the devices allow.
        const uint32_t command = Read32(plain.data() + 16);
        if (command != 0x400 && command != 0x1020) return "plain frame under a password";
    }
    const uint32_t length = Read32(plain.data() + 8);
    // The frame may be longer than the length says, because enciphered frames carry zero padding:
    // 48 bytes with a length of 5 pass. This check must come before the CRC, which reads as many
    // bytes as the length states.
    if (length > plain.size() - 32) return "length past the frame";
    if (BitwiseCrc16(plain.data() + 16, 16 + length) != Read32(plain.data() + 12)) return "bad CRC";
    out->command = Read32(plain.data() + 16);
    out->timeLow = Read32(plain.data() + 20);
    out->timeHigh = Read32(plain.data() + 24);
    out->payload.assign(plain.begin() + 32, plain.begin() + 32 + length);
    return "";
}

std::vector<std::vector<uint8_t>> SplitMultiFrames(const std::vector<uint8_t>& message) {
    // Rounds up: 3000 bytes make three datagrams of 1338, 1338 and 324. An empty message still
    // makes one, with only a header. The index and count travel in 16 bits, so a message may need
    // at most 65535 datagrams.
    const size_t count = std::max<size_t>(1, (message.size() + kMultiFramePayload - 1) / kMultiFramePayload);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * kMultiFramePayload;
        const size_t n = std::min(kMultiFramePayload, message.size() - from);
        const uint16_t words[5] = {kSignature, 1, static_cast<uint16_t>(i), static_cast<uint16_t>(n),
                                   static_cast<uint16_t>(count)};
        std::vector<uint8_t> datagram(kMultiHeaderSize + n);
        uint16_t sum = 0;
        for (int w = 0; w < 5; ++w) {
            datagram[2 * w] = static_cast<uint8_t>(words[w]);
            datagram[2 * w + 1] = static_cast<uint8_t>(words[w] >> 8);
            // The sixth header word is the sum of the other five modulo 65536; for the first of
            // the three datagrams above it is 998 + 1 + 0 + 1338 + 3 = 2340.
            sum = static_cast<uint16_t>(sum + words[w]);
        }
        datagram[10] = static_cast<uint8_t>(sum);
        datagram[11] = static_cast<uint8_t>(sum >> 8);
        std::memcpy(datagram.data() + kMultiHeaderSize, message.data() + from, n);
        out.push_back(std::move(datagram));
    }
    return out;
}

bool MultiFrameJoiner::Add(const uint8_t* data, size_t length, std::vector<uint8_t>* message) {
    if (length < kMultiHeaderSize || Read16(data) != kSignature) return false;
    const uint16_t index = Read16(data + 4);
    const uint16_t n = Read16(data + 6);
    const uint16_t count = Read16(data + 8);
    // The stated size must equal the bytes that came, and the index must lie inside parts_, which
    // has count entries.
    if (count == 0 || index >= count || n != length - kMultiHeaderSize || n > kMultiFramePayload)
        return false;
    // A different count starts another message and drops the parts held so far. After a completed
    // message expected_ is 0, a count refused above, so the next datagram starts afresh.
    if (count != expected_) {
        expected_ = count;
        parts_.assign(count, {});
        received_ = 0;
    }
    // A part that is already held is overwritten but not counted twice, so a repeated datagram
    // cannot complete a message early.
    if (parts_[index].empty()) ++received_;
    parts_[index].assign(data + kMultiHeaderSize, data + length);
    if (received_ < expected_) return false;
    message->clear();
    // Parts are joined by index, so they may arrive in any order.
    for (const auto& part : parts_) message->insert(message->end(), part.begin(), part.end());
    expected_ = 0;
    parts_.clear();
    received_ = 0;
    return true;
}

}  // namespace fieldsim
