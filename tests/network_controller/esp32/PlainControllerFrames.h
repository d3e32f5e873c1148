#pragma once
// Controller frames made here apart from the program's frame code and from fieldsim, for controllers
// written in the tests: the cipher straight from libcrypto, the CRC bit by bit, the multi-frame
// layer's one-datagram header by hand.

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plain_frames {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline void Put32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t Crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// AES-128-CBC, key and IV the password repeated to 16 bytes, zero padding.
inline Bytes Cbc(Bytes in, const std::string& password, bool encrypt) {
    in.resize((in.size() + 15) / 16 * 16, 0);
    uint8_t key[16];
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(password[i % password.size()]);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// One datagram of the multi-frame layer holding a whole reply, sealed with `password`.
inline Bytes Datagram(uint32_t command, uint64_t time, const Bytes& payload, const std::string& password) {
    Bytes frame(32 + payload.size(), 0);
    Put32(&frame, 0, 1);
    Put32(&frame, 8, static_cast<uint32_t>(payload.size()));
    Put32(&frame, 16, command);
    Put32(&frame, 20, static_cast<uint32_t>(time));
    Put32(&frame, 24, static_cast<uint32_t>(time >> 32));
    if (!payload.empty()) std::memcpy(frame.data() + 32, payload.data(), payload.size());
    Put32(&frame, 12, Crc16(frame.data() + 16, frame.size() - 16));
    Bytes sealed(frame.begin(), frame.begin() + 16);
    const Bytes cipher = Cbc(Bytes(frame.begin() + 16, frame.end()), password, true);
    sealed.insert(sealed.end(), cipher.begin(), cipher.end());
    Put32(&sealed, 4, 32);
    const uint16_t words[5] = {998, 1, 0, static_cast<uint16_t>(sealed.size()), 1};
    Bytes datagram;
    uint16_t sum = 0;
    for (uint16_t w : words) {
        datagram.push_back(static_cast<uint8_t>(w));
        datagram.push_back(static_cast<uint8_t>(w >> 8));
        sum = static_cast<uint16_t>(sum + w);
    }
    datagram.push_back(static_cast<uint8_t>(sum));
    datagram.push_back(static_cast<uint8_t>(sum >> 8));
    datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    return datagram;
}

// A text reply carries the text and its NUL.
inline Bytes Datagram(uint32_t command, uint64_t time, const std::string& text, const std::string& password) {
    return Datagram(command, time, Bytes(text.c_str(), text.c_str() + text.size() + 1), password);
}

// The plain frame (header and payload) of a request datagram sealed with `password`; empty when the
// datagram is too short to hold one.
inline Bytes OpenRequest(const Bytes& datagram, const std::string& password) {
    if (datagram.size() < 12 + 32) return {};
    const Bytes frame(datagram.begin() + 12, datagram.end());
    Bytes plain = Cbc(Bytes(frame.begin() + 16, frame.end()), password, false);
    plain.insert(plain.begin(), frame.begin(), frame.begin() + 16);
    plain.resize(std::min<size_t>(plain.size(), 32 + Get32(plain, 8)));
    return plain;
}

// A Modbus request on the controller's line in a plain request frame: record 9025 {u32 wait, u8 flag,
// u32 device, u32 n, n PDU bytes} after its 12-byte record header. Its PDU:
inline Bytes LinePdu(const Bytes& request) {
    constexpr size_t kPdu = 32 + 12 + 13;
    if (request.size() < kPdu) return {};
    return Bytes(request.begin() + kPdu,
                 request.begin() + static_cast<std::ptrdiff_t>(
                                       std::min<size_t>(request.size(), kPdu + Get32(request, kPdu - 4))));
}

// The record of the same kind that answers it with `pdu`: the request's wait, flag and device.
inline Bytes LineRecord(const Bytes& request, const Bytes& pdu) {
    constexpr size_t kBody = 32 + 12;
    Bytes record(12 + 13);
    Put32(&record, 0, 9025);
    Put32(&record, 4, 1);
    Put32(&record, 8, static_cast<uint32_t>(13 + pdu.size()));
    std::copy(request.begin() + kBody, request.begin() + kBody + 9, record.begin() + 12);
    Put32(&record, 21, static_cast<uint32_t>(pdu.size()));
    record.insert(record.end(), pdu.begin(), pdu.end());
    return record;
}

}  // namespace plain_frames
