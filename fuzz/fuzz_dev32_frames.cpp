// Dev32 frames from a device: the first byte picks the password (none, a short one, a long one),
// the rest is the datagram. One frame object opens every input in turn, as a receive thread does,
// so a grown buffer and stale header words are exercised as well. Every reply-record decoder then
// reads the opened payload, or the raw bytes when the frame did not open, into records that keep
// what earlier inputs left in them, as the command interface's stored copies do.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "esp_devices/Dev32CmdFrame.h"
#include "esp_devices/Dev32NetworkRecords.h"
#include "esp_devices/Dev32Records.h"
#include "esp_devices/Dev32SettingsRecords.h"
#include "esp_devices/Dev32StatusRecords.h"

namespace {

uint32_t DecodeEveryRecord(const uint8_t* p, uint32_t n) {
    static HostNameRecord host;
    static ComSettingsRecord com;
    static uint32_t address;
    static AliveStatusRecord alive;
    static DevIDRecord id;
    static char cloudName[64];
    static WifiSettingsRecord wifi;
    static EthernetSettingsRecord wired;
    static ClockSettingsRecord clock;
    static EmailSettingsRecord email;
    static HeapStatusRecord heap;
    static NetStatusRecord net;
    static TextStatusRecord texts;
    static CloudStatusRecord cloud;
    static AllStatusRecord all;
    static MbTransactionFrame modbus;
    const char* results[] = {
        dev32rec::DecodeHostName(p, n, &host),
        dev32rec::DecodeComSettings(p, n, &com),
        dev32rec::DecodeDevAddress(p, n, &address),
        dev32rec::DecodeAliveStatus(p, n, &alive),
        dev32rec::DecodeDevID(p, n, &id),
        dev32rec::DecodeCloudName(p, n, &cloudName),
        dev32rec::DecodeWifiSettings(p, n, &wifi),
        dev32rec::DecodeEthernetSettings(p, n, &wired),
        dev32rec::DecodeClockSettings(p, n, &clock),
        dev32rec::DecodeEmailSettings(p, n, &email),
        dev32rec::DecodeHeapStatus(p, n, &heap),
        dev32rec::DecodeNetStatus(p, n, &net),
        dev32rec::DecodeTextStatus(p, n, &texts),
        dev32rec::DecodeCloudStatus(p, n, &cloud),
        dev32rec::DecodeAllStatus(p, n, &all),
        DecodeMbTransaction(p, n, &modbus),
    };
    uint32_t checksum = 0;
    for (const char* result : results) checksum += result ? static_cast<uint32_t>(std::strlen(result)) : 1;
    // Every text read must stay terminated inside its field.
    checksum += static_cast<uint32_t>(strnlen(wifi.networkName, sizeof wifi.networkName) +
                                      strnlen(clock.texts[2], sizeof clock.texts[2]) +
                                      std::strlen(all.cloud.text) + std::strlen(email.password));
    return checksum + modbus.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 70000) return 0;
    static Dev32CmdFrame frame;
    static const char* const kPasswords[] = {nullptr, "pw", "a password longer than sixteen"};
    const char* err = nullptr;
    uint32_t checksum = 0;
    if (frame.Open(data + 1, static_cast<uint32_t>(size - 1), kPasswords[data[0] % 3], &err)) {
        for (uint32_t i = 0; i < frame.PayloadLength(); ++i) checksum += frame.Payload()[i];
        checksum += frame.Command();
        checksum += DecodeEveryRecord(frame.Payload(), frame.PayloadLength());
    } else {
        checksum += static_cast<uint32_t>(std::strlen(err));
        checksum += DecodeEveryRecord(data + 1, static_cast<uint32_t>(size - 1));
    }
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
