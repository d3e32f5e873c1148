// The transport interface's shared behaviour: the base RawTransact, error results and register values,
// and the line of a job that sends nothing once stopped.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device_access/MBRegResponse.h"
#include "device_access/StoppableNet.h"
#include "tests/support/net/ScriptedNet.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/WaitableEvent.h"

namespace {

TEST(ovNet, RawTransactIsNotImplementedByDefault) {
    ScriptedNet net;
    const uint8_t frame[] = {1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    RefHolder<MBResult> result(net.RawTransact(frame, sizeof frame, 1, 0));
    EXPECT_EQ(result->Status(), kMBError);
    EXPECT_STREQ(result->ErrorText(), "Not implemented");
    EXPECT_TRUE(net.sent.empty());
}

TEST(MBResultError, KeepsStatusAndCutsLongTexts) {
    std::string text(300, 'e');
    MBResultError error(kMBNotSent, text.c_str());
    EXPECT_EQ(error.Status(), kMBNotSent);
    EXPECT_EQ(std::string(error.ErrorText()), std::string(255, 'e'));
    EXPECT_EQ(error.Pdu(), nullptr);
    EXPECT_EQ(error.PduLength(), 0);
    EXPECT_EQ(error.FrameLength(), 0);
}

TEST(MBRegResponse, ValuesByKind) {
    const uint8_t holding[] = {0x03, 0x02, 0xFF, 0xFE};
    EXPECT_EQ(MBReadHoldingRegResponse(holding, 4).Value(0), -2);
    EXPECT_EQ(MBReadInputRegResponse(holding, 4).Value(0), -2);
    const uint8_t coils[] = {0x01, 0x02, 0x00, 0x7F};
    EXPECT_EQ(MBReadCoilRegResponse(coils, 4).Value(0), 127);
    EXPECT_EQ(MBReadDiscreteRegResponse(coils, 4).Value(0), 127);
    const uint8_t big[] = {0x03, 0x02, 0xFF, 0xFE};
    EXPECT_EQ(MBReadCoilRegResponse(big, 4).Value(0), 0xFFFE);
    // Past the reply: 0, never a read beyond it.
    EXPECT_EQ(MBReadHoldingRegResponse(holding, 4).Value(1), 0);
    EXPECT_EQ(MBReadCoilRegResponse(coils, 4).Value(1), 0);
    EXPECT_EQ(MBReadHoldingRegResponse(nullptr, 4).Value(0), 0);
}

// A transport that readies itself before each request (as one that connects first), and may be told
// meanwhile to stop, or fail to get ready.
class ReadyingNet : public ScriptedNet {
public:
    MBResult* Prepare(const PendingRequest&, WaitableEvent* stop) override {
        ++prepared;
        if (whilePreparing) whilePreparing();
        // What ends the transport's own waits: set by the stop.
        stopSignalled = stop != nullptr && stop->IsSet();
        return failToPrepare ? new MBResultError(kMBNotSent, "the controller does not answer") : nullptr;
    }
    int prepared = 0;
    std::function<void()> whilePreparing;
    bool failToPrepare = false;
    bool stopSignalled = false;
};

// "Stop" is taken before a request and again after the transport readied itself, which may take
// seconds: a stop asked for meanwhile sends nothing.
TEST(StoppableNet, TakesTheStopAgainAfterTheTransportReadiedItself) {
    const uint8_t reset[] = {0x46, 0x08};
    enum class When { kNever, kBefore, kWhilePreparing };
    const struct {
        const char* what;
        When stop;
        bool failToPrepare;
        int prepared, sent, keptBack;
        int32_t status;
        const char* text;
    } cases[] = {
        {"no stop", When::kNever, false, 1, 1, 0, kMBComplete, ""},
        {"stopped before", When::kBefore, false, 0, 0, 1, kMBNotSent, kStoppedNotSentText},
        {"stopped while the transport readied itself", When::kWhilePreparing, false, 1, 0, 1, kMBNotSent,
         kStoppedNotSentText},
        {"the transport could not get ready", When::kNever, true, 1, 0, 0, kMBNotSent,
         "the controller does not answer"},
        // The stop ended the transport's wait: said as the stop, not as the wait's failure.
        {"stopped while the transport failed to get ready", When::kWhilePreparing, true, 1, 0, 1, kMBNotSent,
         kStoppedNotSentText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadyingNet net;
        net.Reply({0x46, 'A'});
        net.failToPrepare = c.failToPrepare;
        StoppableNet line(&net);
        if (c.stop == When::kBefore) line.Stop();
        if (c.stop == When::kWhilePreparing) net.whilePreparing = [&line] { line.Stop(); };
        RefHolder<MBResult> result(line.Transact(5, reset, sizeof reset, 1, 0));
        EXPECT_EQ(result->Status(), c.status);
        EXPECT_STREQ(result->ErrorText(), c.text);
        EXPECT_EQ(net.prepared, c.prepared);
        EXPECT_EQ(static_cast<int>(net.sent.size()), c.sent) << "requests that reached the transport";
        EXPECT_EQ(line.RequestsSent(), c.sent);
        EXPECT_EQ(line.RequestsKeptBack(), c.keptBack);
        EXPECT_EQ(net.stopSignalled, c.stop == When::kWhilePreparing);
    }
}

}  // namespace
