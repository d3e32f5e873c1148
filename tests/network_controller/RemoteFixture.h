#pragma once
// A remote controller reached over loopback at the test server, with the see-through codec and a
// settable extra time-out so that lost replies are found quickly.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "network_controller/ControllerRTRemote.h"
#include "tests/support/remotectl/RemoteControllerServer.h"
#include "tests/support/shp/TestTransactionCodec.h"
#include "tools/tools_src/ByteStream.h"

inline constexpr char kTestAppName[] = "TrelvoTest";
inline constexpr char kTestHistHost[] = "hist.example";

class QuickDirect : public ControllerRTRemoteDirect {
public:
    using ControllerRTRemoteDirect::ControllerRTRemoteDirect;
    // A poll may still call GetExtraTimeout: it ends before this class goes away.
    ~QuickDirect() override { EndUploadPoll(); }
    uint32_t GetExtraTimeout() override { return extraMs; }
    uint32_t ChunkRetryPauseMs() override { return 10; }
    uint32_t UploadPollPauseMs() override { return 20; }
    uint32_t UploadPollPeriodMs() override { return 40; }
    uint32_t UploadPollStallPolls() override { return stallPolls; }
    uint32_t extraMs = 3000;
    uint32_t stallPolls = 3;
};

inline RemoteControllerSettings TestSettings(NetTransactionCodec* codec) {
    RemoteControllerSettings s;
    s.applicationName = kTestAppName;
    s.cloudHistServerHost = kTestHistHost;
    s.relayHost = "127.0.0.1";
    s.codec = codec;
    return s;
}

class RemoteFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    std::unique_ptr<QuickDirect> Direct(const char* password = "secret") {
        return std::make_unique<QuickDirect>("127.0.0.1", server.Port(), password, TestSettings(&codec));
    }

    TestTransactionCodec codec;
    RemoteControllerServer server;
};

// One record {type, version} whose body `save` writes.
inline std::vector<uint8_t> Saved(uint32_t type, uint32_t version,
                                  const std::function<void(pStreamW*)>& save) {
    std::unique_ptr<bStreamPlus> block(CreatebStreamPlus(4096));
    {
        pStreamWriter w(block.get(), type, version);
        save(&w);
    }
    return std::vector<uint8_t>(block->Data(), block->Data() + block->Size());
}

// The address record as a request carries it.
inline std::vector<uint8_t> AddressBytes(const PointAddress& a) {
    const std::vector<uint8_t> wrapped = Saved(0, 0, [&](pStreamW* w) { a.Save(w); });
    return std::vector<uint8_t>(wrapped.begin() + 12, wrapped.end());
}
