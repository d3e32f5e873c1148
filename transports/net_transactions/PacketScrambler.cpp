/*
 * Wraps a payload in a padded packet masked by one XOR byte, and unwraps it in place. Both
 * directions read the marker from the current network secrets, so the two sides must hold the same
 * one. Unwrapping tests marker, length and CRC in that order and unmasks only after all pass.
 */
#include "transports/net_transactions/PacketScrambler.h"

#include <cstring>
#include <ctime>
#include <new>
#include <random>

#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/NetSecrets.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

uint8_t NonZeroByte(std::minstd_rand& random) {
    uint8_t value;
    do value = static_cast<uint8_t>(random());
    while (value == 0);
    return value;
}

}  // namespace

uint8_t* ScramblePacket(const uint8_t* data, int32_t len, uint32_t* outLen) {
    if (len < 0 || (len > 0 && !data) || len > INT32_MAX - 271) return nullptr;
    // 271 is the 16-byte header plus 255 for rounding up: 72 bytes give 343, cut to 256, while 241
    // give 512.
    const uint32_t size = static_cast<uint32_t>(len + 271) & ~0xFFu;
    uint8_t* packet = new (std::nothrow) uint8_t[size];
    if (!packet) return nullptr;
    // Seeded by the time in seconds: the filler only has to look random, not be secret.
    std::minstd_rand random(static_cast<uint32_t>(std::time(nullptr)));
    // Zero would leave the marker and payload unmasked, and UnscramblePacket refuses it.
    const uint8_t r = NonZeroByte(random);
    const uint8_t* marker = CurrentNetSecrets().packetMarker;
    for (int i = 0; i < 8; ++i) packet[i] = marker[i] ^ r;
    packet[13] = NonZeroByte(random);
    packet[12] = r;
    PutU32LE(static_cast<uint32_t>(len), packet + 8);
    for (int32_t i = 0; i < len; ++i) packet[kScrambleHeaderSize + i] = data[i] ^ r;
    for (uint32_t i = kScrambleHeaderSize + len; i < size; ++i) packet[i] = NonZeroByte(random);
    // Taken over the masked bytes, so it must follow the XOR loop; the receiver checks it before
    // unmasking.
    const uint16_t check = ModbusCrc16::Of(packet + kScrambleHeaderSize, len);
    packet[14] = static_cast<uint8_t>(check);
    packet[15] = static_cast<uint8_t>(check >> 8);
    if (outLen) *outLen = size;
    return packet;
}

bool UnscramblePacket(uint8_t* packet, uint32_t packetLen, uint8_t** payload, uint32_t* payloadLen,
                      const char** err) {
    const char* problem = nullptr;
    uint32_t len = 0;
    if (!packet || packetLen < kScrambleHeaderSize) {
        problem = "Scrambled packet too short";
    } else {
        const uint8_t r = packet[12];
        const uint8_t* marker = CurrentNetSecrets().packetMarker;
        // Compared below with packetLen less the header, which cannot wrap after the size test;
        // adding 16 to a huge len could.
        len = GetU32(packet + 8);
        bool markerOk = r != 0;
        for (int i = 0; i < 8 && markerOk; ++i) markerOk = (packet[i] ^ r) == marker[i];
        if (!markerOk)
            problem = "Scrambled packet marker wrong";
        else if (len > packetLen - kScrambleHeaderSize)
            problem = "Scrambled packet length wrong";
        else if (ModbusCrc16::Of(packet + kScrambleHeaderSize, static_cast<int32_t>(len)) !=
                 (packet[14] | packet[15] << 8))
            problem = "Scrambled packet check wrong";
        else
            for (uint32_t i = 0; i < len; ++i) packet[kScrambleHeaderSize + i] ^= r;
    }
    // Success sets an empty string, not null; failure leaves the packet and both outputs
    // unchanged.
    if (err) *err = problem ? problem : "";
    if (problem) return false;
    if (payload) *payload = packet + kScrambleHeaderSize;
    if (payloadLen) *payloadLen = len;
    return true;
}
