// The comm-port proxy, the Ondrel transport and the MBAP transaction ids, over a scripted transport.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device_access/OndrelNetImpl.h"
#include "device_access/TcpTransportLink.h"
#include "device_access/ovCommNet.h"
#include "tests/support/net/ScriptedNet.h"
#include "tests/support/net/TracelessNet.h"

namespace {

// Drives the transport classes with no device attached, judging them by what reaches the transport
// beneath. The ovCommNet and OndrelNetImpl tests hand over a test transport by unique_ptr and keep
// a raw pointer to it for looking inside, which is good only while the object that took it lives.
// The last test needs no transport: it calls the transaction id and address functions directly.
TEST(ovCommNet, RefusesAllButProgramPagesForTheBusyDevice) {
    auto behind = std::make_unique<ScriptedNet>();
    ScriptedNet* script = behind.get();
    ovCommNet proxy(std::move(behind));
    struct Case {
        int32_t busy, address;
        std::vector<uint8_t> pdu;
        bool passes;
    };
    // While 3 is busy, address 3 gets only 0x46 0x06 through: 0x46 0x08, a lone 0x46 and function
    // 0x03 are refused, yet address 4 is free to take 0x46 0x08. A busy address of 9999 holds
    // nothing back, not even a request to 9999 itself.
    for (const Case& c : {Case{3, 3, {0x46, 0x08}, false}, Case{3, 4, {0x46, 0x08}, true},
                          Case{3, 3, {0x46, 0x06, 0, 1, 0, 2}, true}, Case{3, 3, {0x46}, false},
                          Case{3, 3, {0x03, 0, 0, 0, 1}, false}, Case{9999, 3, {0x46, 0x08}, true},
                          Case{9999, 9999, {0x46, 0x08}, true}, Case{0, 0, {0x46, 0x06}, true}}) {
        proxy.SetBusyAddress(c.busy);
        script->Reply({0x46, 0x00});
        // The count is taken anew each round because the script is shared by all the cases and its
        // list keeps growing.
        const size_t sentBefore = script->sent.size();
        std::unique_ptr<MBResult> result(
            proxy.Transact(c.address, c.pdu.data(), static_cast<int32_t>(c.pdu.size()), 1, 700));
        if (c.passes) {
            EXPECT_EQ(result->Status(), kMBComplete);
            ASSERT_EQ(script->sent.size(), sentBefore + 1);
            EXPECT_EQ(script->sent.back().timeoutMs, 700);
        } else {
            EXPECT_EQ(result->Status(), kMBTimeout);
            EXPECT_STREQ(result->ErrorText(), "Busy uploading program or flashing firmware");
            EXPECT_EQ(script->sent.size(), sentBefore) << "a refused request costs no traffic";
            // Left queued, this reply would still be there when the next case adds its own.
            std::unique_ptr<MBResult> drop(script->Transact(1, nullptr, 0, 1, 0));  // the unused reply
        }
    }
    std::unique_ptr<MBResult> raw(proxy.RawTransact(nullptr, 0, 1, 0));
    EXPECT_STREQ(raw->ErrorText(), "Not implemented");
}

// A serial transport that records how it was configured.
class RecordingCommNet : public TracelessNet<CommNet> {
public:
    MBResult* Exchange(int32_t, const uint8_t*, int32_t, uint8_t, int32_t) override {
        return new MBResultError(kMBTimeout, "recorded");
    }
    const char* Describe() override { return "recording"; }
    void Configure(const char* portName, int32_t baud, int32_t timeoutMs, uint8_t parity) override {
        // Without the cast to char, parity would be appended as a number, 78 instead of N.
        configured.push_back(std::string(portName) + " " + std::to_string(baud) + " " +
                             std::to_string(timeoutMs) + " " + static_cast<char>(parity));
    }
    void ClosePort() override {}
    void OpenPort() override {}
    char* PortName() override { return name; }
    void SetPortName(const char*) override {}
    std::vector<std::string> configured;
    char name[8] = {};
};

TEST(OndrelNet, RunsItsSerialTransportAt19200WithoutParity) {
    auto serial = std::make_unique<RecordingCommNet>();
    RecordingCommNet* recorded = serial.get();
    OndrelNetImpl ondrel("COM2", 42, std::move(serial));
    // The address shows as four hex digits, so 42 becomes 002a.
    EXPECT_STREQ(ondrel.Describe(), "Ondrel(COM2/002a)");
    ondrel.Configure("/dev/ttyUSB1", 0x1234);
    EXPECT_STREQ(ondrel.Describe(), "Ondrel(/dev/ttyUSB1/1234)");
    // Two entries, because the constructor already configures the transport once and Configure
    // does so again with the new port.
    EXPECT_EQ(recorded->configured,
              (std::vector<std::string>{"COM2 19200 500 N", "/dev/ttyUSB1 19200 500 N"}));
    std::unique_ptr<MBResult> result(ondrel.Transact(1, nullptr, 0, 1, 0));
    EXPECT_STREQ(result->ErrorText(), "recorded");
}

TEST(TcpTransportLink, TransactionIdsAndAddresses) {
    EXPECT_EQ(NextMbapTransactionId(1), 2);
    EXPECT_EQ(NextMbapTransactionId(65518), 65519);
    // Ids run up to 65519 and then start again at 1, not 0.
    EXPECT_EQ(NextMbapTransactionId(65519), 1);
    EXPECT_TRUE(TransportAddressAllowed(1, 1));
    // The second argument is the lowest address accepted and 247 the highest, so 0 passes only
    // when the minimum is 0.
    EXPECT_TRUE(TransportAddressAllowed(247, 1));
    EXPECT_FALSE(TransportAddressAllowed(248, 0));
    EXPECT_FALSE(TransportAddressAllowed(0, 1));
    EXPECT_TRUE(TransportAddressAllowed(0, 0));
    EXPECT_FALSE(TransportAddressAllowed(-5, 0));
}

}  // namespace
