#pragma once
// A remote controller reached over loopback at the test server, with the see-through codec and a
// settable extra time-out so that lost replies are found quickly.

#include <gtest/gtest.h>

#include <memory>

#include "RemoteNetworkControllerIntf/ControllerRTRemote.h"
#include "tests/support/remotectl/RemoteControllerServer.h"
#include "tests/support/shp/TestTransactionCodec.h"

inline constexpr char kTestAppName[] = "TrelvoTest";
inline constexpr char kTestHistHost[] = "hist.example";

class QuickDirect : public ControllerRTRemoteDirect {
public:
    using ControllerRTRemoteDirect::ControllerRTRemoteDirect;
    uint32_t GetExtraTimeout() override { return extraMs; }
    uint32_t ChunkRetryPauseMs() override { return 10; }
    uint32_t extraMs = 3000;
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
