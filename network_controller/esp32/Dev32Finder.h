#pragma once
// Finds the network controllers on the local network: one identity request to each adapter's
// broadcast address, then the identities that come back within the search window.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "network_controller/esp32/DEV32Net.h"
#include "tools/tools_src/RefHolder.h"

struct Dev32FoundDevice {
    char address[32] = {};
    uint32_t number = 0;
    // Low byte: the hardware code.
    uint32_t typeWord = 0;
};

struct Dev32FinderTarget {
    std::string host;
    uint16_t port = 5002;
};

// The address with the host bits of the mask set; empty for an unusable address or mask.
std::string BroadcastAddressOf(const std::string& address, const std::string& mask);
// Each adapter's broadcast address (its address with the host bits set), port 5002.
std::vector<Dev32FinderTarget> AdapterBroadcastTargets();

class Dev32Finder : public DEV32NetReceiver {
public:
    // `targets` empty: every adapter's broadcast address, looked up at each search.
    explicit Dev32Finder(std::vector<Dev32FinderTarget> targets = {}, int windowMs = 1000);
    ~Dev32Finder() override;

    // The devices whose identity arrived, in arrival order. Empty with `error` saying why when none
    // answered (none on the network, or the request could not be sent).
    std::vector<Dev32FoundDevice> FindDevices(std::string* error);

    void OnFrame(Dev32CmdFrame* frame, const char* fromHost, uint16_t fromPort) override;
    // A datagram that does not open is not an answer; it does not end the search.
    void OnError(const char* text) override;

private:
    std::vector<Dev32FinderTarget> fixedTargets_;
    int windowMs_;
    // One transport per target host, made on first use and kept.
    std::vector<std::pair<std::string, RefHolder<DEV32Net>>> transports_;
    std::mutex lock_;
    bool searching_ = false;
    std::vector<Dev32FoundDevice> found_;
    std::string firstError_;
};
