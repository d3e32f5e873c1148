// The transport interface's shared behaviour: the base RawTransact, error results and register values.

#include <gtest/gtest.h>

#include <string>

#include "device_access/MBRegResponse.h"
#include "tests/support/net/ScriptedNet.h"
#include "tools/tools_src/RefHolder.h"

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

}  // namespace
