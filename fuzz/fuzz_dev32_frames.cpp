// Datagrams from a network controller, received by its transport: the first byte picks the password (none,
// a short one, a long one) and, with its top bit, a stranger as the sender; the rest is the datagram. The
// transport first sends the request the datagram answers (same command and time), then receives the
// datagram and opens it into one frame, as its receive thread does. Every reply-record decoder then reads
// the delivered payload, or the raw bytes when the frame did not open, into records that keep what earlier
// inputs left in them, as the command interface's stored copies do.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "fuzz/NullUdp.h"
#include "network_controller/esp32/DEV32Net.h"
#include "network_controller/esp32/Dev32CmdFrame.h"
#include "network_controller/esp32/Dev32NetworkRecords.h"
#include "network_controller/esp32/Dev32Records.h"
#include "network_controller/esp32/Dev32SettingsRecords.h"
#include "network_controller/esp32/Dev32StatusRecords.h"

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

constexpr uint16_t kDevicePort = 5000;

class Decoder : public DEV32NetReceiver {
public:
    void OnFrame(Dev32CmdFrame* frame, const char*, uint16_t) override {
        fuzzing::Reached();
        for (uint32_t i = 0; i < frame->PayloadLength(); ++i) checksum += frame->Payload()[i];
        checksum += frame->Command();
        checksum += DecodeEveryRecord(frame->Payload(), frame->PayloadLength());
    }
    void OnError(const char* text) override {
        checksum += static_cast<uint32_t>(std::strlen(text));
        checksum += DecodeEveryRecord(datagram, length);
    }
    const uint8_t* datagram = nullptr;
    uint32_t length = 0;
    uint32_t checksum = 0;
};

struct Transport {
    Transport() : socket(new NullUdp), net(CreateDEV32Net("127.0.0.1", kDevicePort, socket, "", 0)) {
        net->SetReceiver(&decoder);
    }
    NullUdp* socket;  // owned by the transport
    std::unique_ptr<DEV32Net> net;
    Decoder decoder;
};

// The request a datagram answers: its command and time when it opens with the password, else a poll.
void SendRequestFor(DEV32Net* net, const uint8_t* datagram, uint32_t length, const char* password) {
    static Dev32CmdFrame probe;
    static Dev32CmdFrame request;
    const char* err = nullptr;
    const bool opened =
        probe.Open(datagram, length, password, &err) || probe.Open(datagram, length, "", &err);
    const uint64_t time =
        opened ? probe.Word(dev32::kTimeLow) | static_cast<uint64_t>(probe.Word(dev32::kTimeHigh)) << 32 : 0;
    request.Build(opened ? probe.Command() : 1, nullptr, 0, time);
    request.Seal(password);
    if (!net->Send(&request, &err)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 70000) return 0;
    static Transport* const transport = new Transport;
    static const char* const kPasswords[] = {"", "pw", "a password longer than sixteen"};
    const char* password = kPasswords[(data[0] & 0x7F) % 3];
    const char* sender = data[0] & 0x80 ? "127.0.0.2" : "127.0.0.1";
    const auto length = static_cast<uint32_t>(size - 1);
    transport->net->ChangePassword(password);
    SendRequestFor(transport->net.get(), data + 1, length, password);
    transport->decoder.datagram = data + 1;
    transport->decoder.length = length;
    transport->socket->Receiver()->Receive(data + 1, static_cast<int32_t>(length), sender, kDevicePort);
    return transport->decoder.checksum == 0xFFFFFFFFu ? 1 : 0;
}
