// Commands against the network-controller simulator on loopback, over the real multi-frame socket.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/support/clock/ManualClock.h"

namespace {

using netctl_bench::Bench;
using netctl_bench::Fault;

using fieldsim::NetCtlFault;

TEST(Dev32Commands, DataAndAcknowledgeRepliesPlainAndEnciphered) {
    for (const char* password : {"", "s3cret"}) {
        Bench bench(password, password);
        const char* err = nullptr;
        uint8_t alive[4] = {};
        ASSERT_TRUE(bench.intf.SendCmdGetData(dev32::kGetESP32AliveStatus, nullptr, 0, alive, 4, &err))
            << err;
        EXPECT_EQ(alive[0] | alive[1] << 8, 9004);
        EXPECT_TRUE(bench.intf.SendCmdAck(dev32::kResetDevice, 2000, &err)) << err;
        ASSERT_TRUE(bench.intf.SendCmdGetReply(dev32::kGetDevID, 2000, &err)) << err;
        // Record 9000 whose number (word 3 of the body) is the simulator's default.
        ASSERT_EQ(bench.intf.Reply().PayloadLength(), 32u);
        EXPECT_EQ(bench.intf.Reply().Payload()[0] | bench.intf.Reply().Payload()[1] << 8, 9000);
        EXPECT_EQ(bench.intf.Reply().Payload()[20] | bench.intf.Reply().Payload()[21] << 8, 1001);
    }
}

TEST(Dev32Commands, FailuresSayWhatHappened) {
    struct Case {
        NetCtlFault fault;
        bool ackCommand;
        std::string text;
    };
    const Case cases[] = {
        {Fault(NetCtlFault::kSilent), false, "GET_ESP32_ALIVE_STATUS:Timeout"},
        {Fault(NetCtlFault::kErrorReply, "busy"), false, "GET_ESP32_ALIVE_STATUS:RspErr(busy)"},
        // The controller's text is data: no line break or escape sequence of it reaches a message.
        {Fault(NetCtlFault::kErrorReply, "busy\r\nforged\x1b[2J\x7f"), false,
         "GET_ESP32_ALIVE_STATUS:RspErr(busy??forged?[2J?)"},
        {Fault(NetCtlFault::kWrongCode), false, "GET_ESP32_ALIVE_STATUS:incorrect response"},
        {Fault(NetCtlFault::kWrongCode), true, "RESET_DEVICE:No ACK"},
        // A reply from another address is nobody's reply: the command times out.
        {Fault(NetCtlFault::kForeignSender), false, "GET_ESP32_ALIVE_STATUS:Timeout"},
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.sim->SetFault(c.fault);
        const char* err = nullptr;
        const bool ok = c.ackCommand ? bench.intf.SendCmdAck(dev32::kResetDevice, 200, &err)
                                     : bench.intf.SendCmdGetReply(dev32::kGetESP32AliveStatus, 200, &err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(std::string(err), c.text);
        // Unanswered, the command may still be on its way to the peer when the wait ends.
        ASSERT_TRUE(EventuallyTrue([&] { return !bench.sim->Commands().empty(); })) << c.text;
        EXPECT_EQ(bench.sim->Commands().size(), 1u) << c.text << ": a local command is sent once";
    }
}

TEST(Dev32Commands, StaleReplyOfAnotherCommandIsDropped) {
    Bench bench;
    bench.sim->SetFault(Fault(NetCtlFault::kStaleFirst));
    const char* err = nullptr;
    uint8_t alive[4] = {};
    ASSERT_TRUE(bench.intf.SendCmdGetData(dev32::kGetESP32AliveStatus, nullptr, 0, alive, 4, &err)) << err;
    EXPECT_EQ(alive[0] | alive[1] << 8, 9004);
}

TEST(Dev32Commands, RelayPeerGetsOneRetryAfterATimeOut) {
    Bench bench("", "", true);
    bench.sim->SetFault(Fault(NetCtlFault::kSilent, "", 1));
    const char* err = nullptr;
    uint8_t alive[4] = {};
    EXPECT_TRUE(bench.intf.SendCmdGetData(dev32::kGetESP32AliveStatus, nullptr, 0, alive, 4, &err)) << err;
    EXPECT_EQ(bench.sim->Commands().size(), 2u);

    // An error reply is an answer, never repeated.
    bench.sim->SetFault(Fault(NetCtlFault::kErrorReply, "no", 1));
    EXPECT_FALSE(bench.intf.SendCmdAck(dev32::kResetDevice, 200, &err));
    EXPECT_EQ(bench.sim->Commands().size(), 3u);
}

TEST(Dev32Commands, PasswordMismatchAndMissingTransport) {
    {
        // The device's enciphered reply cannot be read without its password; the request itself
        // went out plain and the device refused it, so the command times out.
        Bench bench("devicepw", "");
        const char* err = nullptr;
        EXPECT_FALSE(bench.intf.SendCmdAck(dev32::kResetDevice, 200, &err));
        EXPECT_STREQ(err, "RESET_DEVICE:Timeout");
    }
    Dev32IntfImpl lonely;
    const char* err = nullptr;
    EXPECT_FALSE(lonely.SendCmdAck(dev32::kResetDevice, 200, &err));
    EXPECT_STREQ(err, "No Transport Defined.");

    Dev32IntfImpl noSocket;
    noSocket.SetTransport(CreateDEV32Net("127.0.0.1", 5002, nullptr, "", 0));
    EXPECT_FALSE(noSocket.SendCmdAck(dev32::kResetDevice, 200, &err));
    EXPECT_STREQ(err, "RESET_DEVICE:UDP did not initialize properly");
}

TEST(Dev32Commands, TwoThreadsGetTheirOwnReplies) {
    Bench bench;
    bench.sim->SetHandler(dev32::kGetCloudName,
                          [](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                              reply->command = request.command + dev32::kDataReply;
                              reply->payload = {'c', 'l', 'o', 'u', 'd'};
                              return true;
                          });
    auto run = [&bench](uint32_t command, char first, bool* ok) {
        *ok = true;
        for (int i = 0; i < 50 && *ok; ++i) {
            std::lock_guard<std::recursive_mutex> hold(bench.intf.CommandLock());
            const char* err = nullptr;
            *ok = bench.intf.SendCmdGetReply(command, 2000, &err) &&
                  static_cast<char>(bench.intf.Reply().Payload()[0]) == first;
        }
    };
    bool idOk = false;
    bool cloudOk = false;
    // The identity record starts with its type, 9000 (0x2328), low byte first.
    std::thread a(run, dev32::kGetDevID, '\x28', &idOk);
    std::thread b(run, dev32::kGetCloudName, 'c', &cloudOk);
    a.join();
    b.join();
    EXPECT_TRUE(idOk);
    EXPECT_TRUE(cloudOk);
}

}  // namespace
