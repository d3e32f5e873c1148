// Frames of multi-frame messages from up to three senders: the input is a series of datagrams, each
// led by a two-byte length and a byte that picks its sender. Everything that completes is read whole.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzReach.h"
#include "fuzz/NullUdp.h"
#include "transports/udp_multiframe/UDPMulti.h"

namespace {

class Reader : public qdUdpReceiver {
public:
    void Receive(const uint8_t* data, int32_t length, const char*, uint16_t) override {
        fuzzing::Reached();
        for (int32_t i = 0; i < length; ++i) sum += data[i];
    }
    void OnError(const char*) override {}
    void OnClosed() override {}
    uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.1"};
    static const uint16_t ports[] = {1000, 1000, 1001};
    UDPMultiImpl transport(new NullUdp, kUdpmSmallClass, 0, "fuzz");
    Reader reader;
    transport.SetReceiver(&reader);
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = static_cast<size_t>(data[at] | data[at + 1] << 8) % 1400;
        const int sender = data[at + 2] % 3;
        at += 3;
        const size_t n = length < size - at ? length : size - at;
        transport.Receive(data + at, static_cast<int32_t>(n), hosts[sender], ports[sender]);
        at += n;
    }
    return reader.sum == 0xFFFFFFFFu ? 1 : 0;
}
