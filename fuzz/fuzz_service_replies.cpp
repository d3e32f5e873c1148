// Reply bodies of the HTTP device-access service: the input's first byte picks the route, the rest
// is cut at 0 bytes into the bodies the service answers with, in turn (the login's first). The
// transport sends four requests (reads and writes) and reads every reply.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_access/TarselNet.h"
#include "fuzz/FuzzReach.h"
#include "fuzz/ScratchFolder.h"
#include "tools/tools_src/Clock.h"
#include "transports/http_json/HttpClient.h"

namespace {

// Plays an HTTP service from a list of prepared bodies. The entry point refills g_bodies and
// rewinds g_next, then sends its requests through a TarselNet that gets its client from
// MakeService. Each Get takes the next body whatever address it is asked for, so only the order of
// the calls decides which body answers what. The list and the index are globals because
// MakeService is a plain function and carries no state of its own.
std::vector<std::string> g_bodies;
size_t g_next = 0;

class CannedBody : public HTTPResponce {
public:
    explicit CannedBody(std::string text) : text_(std::move(text)) {}
    const char* Header() override { return ""; }
    const char* Body() override { return text_.c_str(); }
    // The bodies were cut at 0 bytes and so contain none, which makes this length agree with the
    // terminated text from Body.
    uint32_t BodyLength() override { return static_cast<uint32_t>(text_.size()); }
    int32_t StatusCode() override { return 200; }

private:
    std::string text_;
};

class Service : public HTTPClient {
public:
    HTTPResponce* Get(const char*, const char** err, const WaitableEvent*, uint32_t) override {
        // Once the bodies run out, each further Get fails with an error text and a null reply.
        if (g_next >= g_bodies.size()) {
            *err = "end of input";
            return nullptr;
        }
        return new CannedBody(g_bodies[g_next++]);
    }
    HTTPResponce* Post(const char*, const char*, uint32_t, const char** err) override {
        *err = "not used";
        return nullptr;
    }
};

// A client made later in the same run goes on with the next body, because the position is shared
// and not kept in the client.
HTTPClient* MakeService(const char*, uint16_t) {
    return new Service;
}

// The pause before a resend costs nothing here.
class InstantClock : public Clock {
public:
    uint64_t NowFileTime() override { return SystemClock().NowFileTime(); }
    uint64_t SteadyMs() override { return SystemClock().SteadyMs(); }
    void SleepMs(uint32_t) override {}
    bool WaitFor(std::unique_lock<std::mutex>&, std::condition_variable&, uint32_t,
                 const std::function<bool()>& ready) override {
        // Tests the condition once and keeps the lock throughout; false tells the caller that the
        // wait timed out.
        return ready();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The error file goes to a folder of its own.
    fuzzing::UseScratchFolderFor("TRELVO_HOME", "fuzz-service");
    // Static because the address stays installed after this function returns.
    static InstantClock clock;
    SetActiveClock(&clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The globals outlive a run, so bodies left from the previous input would otherwise answer
    // this one.
    g_bodies.clear();
    g_next = 0;
    std::string body;
    // After the route byte, the bytes 41 00 00 42 (hex) give three bodies: "A", an empty one and
    // "B".
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            g_bodies.push_back(body);
            body.clear();
        } else {
            body.push_back(static_cast<char>(data[i]));
        }
    }
    // The last body needs no closing 0, so there is always at least one, empty when the input is a
    // single byte.
    g_bodies.push_back(body);

    std::unique_ptr<TarselNet> net(CreateTarselNet(&MakeService));
    net->Configure("service", 80, "first", "second", 9, data[0] & 1);
    const std::vector<std::vector<uint8_t>> requests = {
        {0x03, 0x00, 0x0C, 0x00, 0x01}, {0x46, 0x03}, {0x06, 0x00, 0x01, 0x00, 0x05}, {0x46, 0x04}};
    uint32_t checksum = 0;
    for (const std::vector<uint8_t>& pdu : requests) {
        std::unique_ptr<MBResult> result(
            net->Transact(2, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        if (result->Status() == kMBComplete) fuzzing::Reached();
        for (int32_t k = 0; k < result->PduLength(); ++k) checksum += result->Pdu()[k];
        for (int32_t k = 0; k < result->FrameLength(); ++k) checksum += result->FrameData()[k];
        int32_t length = 0;
        const uint8_t* rx = net->LastRx(&length);
        for (int32_t k = 0; k < length; ++k) checksum += rx[k];
    }
    // Returning a value that depends on the sum keeps the reads above from being optimised away.
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
