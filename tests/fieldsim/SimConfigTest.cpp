/*
 * Checks how the text settings of fieldsim become structures, and how settings it can't take are
 * refused. Text goes to ParseDeviceSettings, ParseFault or ParseNetCtlFault, and whole argument
 * lists go to ParseCommandLine, which also covers the devices, faults and transport that must
 * agree with each other. A successful parse is judged by the fields it filled. A refused one is
 * judged by its false result and, in many cases, by a fragment of the error text, so changing
 * those words breaks tests here.
 */
#include <gtest/gtest.h>

#include "fieldsim/SimConfig.h"
#include "fieldsim/SimFault.h"

namespace fieldsim {
namespace {

TEST(SimConfig, DeviceSpecSetsTheIdentity) {
    DeviceSetup device;
    std::string error;
    ASSERT_TRUE(ParseDeviceSettings(
        "addr=7,serial=0x1234,hw=26,version=3.12,name=Boiler,type=0x47,fw=11,locked=0,unlockkey=0x5A",
        &device, &error))
        << error;
    EXPECT_EQ(device.address, 7);
    EXPECT_EQ(device.serialNumber, 0x1234u);
    EXPECT_EQ(device.versionMajor, 3);
    EXPECT_EQ(device.versionMinor, 12);
    EXPECT_EQ(device.programName, "Boiler");
    // type= fills the first byte of preConfig and fw= the fifth: 0x47 at index 0 and 11 at index
    // 4, with the three bytes between left at zero.
    EXPECT_EQ(device.preConfig, (std::vector<uint8_t>{0x47, 0, 0, 0, 11}));
    EXPECT_FALSE(device.registersLocked);
    EXPECT_EQ(device.unlockKey, 0x5A);
}

TEST(SimConfig, BadSettingsSayWhatIsWrong) {
    // Each text has one mistake. The numbers sit just outside their ranges: 0 and 248 surround the
    // Modbus unit addresses 1 to 247, and 256 is one more than a byte can hold. The second column
    // is only a part of the expected message.
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"serial=1", "has no addr="},
        {"addr=0", "'addr'"},
        {"addr=248", "'addr'"},
        {"addr=1,version=3", "MAJOR.MINOR"},
        {"addr=1,colour=red", "unknown device setting 'colour'"},
        {"addr=1,unlockkey=256", "'unlockkey'"},
        {"addr=1 hw", "not key=value"},
    };
    for (const auto& c : cases) {
        DeviceSetup device;
        std::string error;
        EXPECT_FALSE(ParseDeviceSettings(c.text, &device, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

TEST(SimConfig, CommandLineTakesDevicesFaultsAndTransport) {
    SimConfig config;
    std::string error;
    // The fault text reads as address, kind, parameter, count and sub-command: 4:delay=700*2@6 is
    // a delay of 700 at address 4, two times, for sub-command 6. Two --device arguments add two
    // devices, so the option may be repeated.
    ASSERT_TRUE(ParseCommandLine({"--tcp", "0", "--device", "addr=3", "--device", "addr=4", "--fault",
                                  "4:delay=700*2@6", "--pace", "19200"},
                                 &config, &error))
        << error;
    EXPECT_TRUE(config.tcp);
    EXPECT_EQ(config.tcpPort, 0);
    // The sizes are asserted, not just expected, because the lines below index into the fault list
    // and would read past its end if it were empty.
    ASSERT_EQ(config.options.devices.size(), 2u);
    ASSERT_EQ(config.options.faults.size(), 1u);
    EXPECT_EQ(config.options.faults[0].first, 4);
    const Fault& fault = config.options.faults[0].second;
    EXPECT_EQ(fault.kind, FaultKind::kDelay);
    EXPECT_EQ(fault.param, 700);
    EXPECT_EQ(fault.count, 2);
    EXPECT_EQ(fault.subCommand, 6);
    EXPECT_EQ(config.options.paceBaud, 19200);

    // One config serves all three refusals, since only the result and the message are looked at
    // and not what a failed parse leaves in it. The second call ends right after --device, where
    // its value should follow.
    SimConfig bad;
    EXPECT_FALSE(ParseCommandLine({"--fault", "4:melt"}, &bad, &error));
    EXPECT_NE(error.find("unknown fault 'melt'"), std::string::npos) << error;
    EXPECT_FALSE(ParseCommandLine({"--device"}, &bad, &error));
    EXPECT_FALSE(ParseCommandLine({"--config", "/nonexistent/fieldsim.conf"}, &bad, &error));
}

TEST(SimConfig, LineAndGatewaySwitchesOnlyWhereTheyMeanSomething) {
    // No transport is named here, and --echo is accepted; the table below shows the same switch
    // refused once --tcp is given.
    SimConfig pty;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--echo", "3"}, &pty, &error)) << error;
    EXPECT_EQ(pty.options.echoGapMs, 3);
    SimConfig tcp;
    ASSERT_TRUE(ParseCommandLine({"--tcp", "0", "--absent-unit", "11"}, &tcp, &error)) << error;
    EXPECT_EQ(tcp.options.absentUnitException, 11);
    SimConfig server;
    ASSERT_TRUE(ParseCommandLine(
        {"--server-gateway", "0", "--gateway-user", "tech", "--gateway-network", "4000000000"}, &server,
        &error))
        << error;
    // --server-gateway alone sets both flags, so code that tests only tcp also sees a server
    // gateway.
    EXPECT_TRUE(server.tcp && server.serverGateway);
    EXPECT_EQ(server.options.gatewayLogin.user, "tech");
    // 4000000000 is above 2147483647, the largest signed 32-bit number, but below 4294967295, so
    // this fails if the ID passes through a signed int on its way.
    EXPECT_EQ(server.options.gatewayLogin.networkId, 4000000000);

    // The last two rows pin down the fault check. With no --device the message lists address 1, so
    // one device exists by default. In the last row addr=5 comes after the faults and is still
    // listed, so addresses can be compared only once all arguments have been read.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--tcp", "0", "--echo", "3"}, "no meaning with --tcp"},
        {{"--absent-unit", "11"}, "it needs --tcp"},
        {{"--tcp", "0", "--absent-unit", "0"}, "exception code from 1 to 255"},
        {{"--echo", "-1"}, "0 to 1000"},
        {{"--dump-programs", "/nonexistent/dumps"}, "is no folder"},
        {{"--server-gateway", "0", "--absent-unit", "11"}, "a server gateway answers 2002"},
        {{"--server-gateway", "x"}, "expected a port number"},
        {{"--gateway-network", "-1"}, "network ID of 0 to 4294967295"},
        // One place to serve, and faults only for devices there are.
        {{"--pty", "--tcp", "0"}, "pty and tcp both choose where the devices are served"},
        {{"--tcp", "0", "--server-gateway", "0"}, "tcp and server-gateway both choose"},
        {{"--tcp", "0", "--tcp", "1502"}, "tcp and tcp both choose"},
        {{"--netctl", "0", "--tcp", "0"}, "netctl and tcp both choose"},
        {{"--fault", "9:silent"}, "a fault for address 9, where no device is (the devices: 1)"},
        {{"--device", "addr=3", "--fault", "3:silent", "--fault", "4:badcrc", "--device", "addr=5"},
         "a fault for address 4, where no device is (the devices: 3, 5)"},
    };
    // A new config for each row keeps a transport chosen by an earlier row from causing the
    // refusal in a later one.
    for (const auto& c : refused) {
        SimConfig config;
        EXPECT_FALSE(ParseCommandLine(c.args, &config, &error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(ParseFaultTest, AFaultMayLetRequestsPassFirst) {
    Fault fault;
    std::string error;
    // The number after + goes to after: silent@6+3 lets three requests pass before the fault
    // starts.
    ASSERT_TRUE(ParseFault("silent@6+3", &fault, &error)) << error;
    EXPECT_EQ(fault.kind, FaultKind::kSilent);
    EXPECT_EQ(fault.subCommand, 6);
    EXPECT_EQ(fault.after, 3);
    EXPECT_FALSE(ParseFault("silent+x", &fault, &error));
    EXPECT_EQ(error, "fault 'silent+x': the count after '+' is not a number");
}

}  // namespace
}  // namespace fieldsim

namespace fieldsim {
namespace {

TEST(SimConfig, NetworkControllerSwitches) {
    SimConfig config;
    std::string error;
    ASSERT_TRUE(
        ParseCommandLine({"--netctl", "0", "--password", "pw", "--device", "addr=2"}, &config, &error))
        << error;
    EXPECT_TRUE(config.netctl);
    EXPECT_EQ(config.netctlPort, 0);
    EXPECT_EQ(config.netctlPassword, "pw");
    // The first row spells out its type so that the braced rows after it become string vectors
    // too. A row needs at least two arguments, because the failure message reads refused[1].
    for (const std::vector<std::string>& refused : {std::vector<std::string>{"--netctl", "0", "--tcp", "0"},
                                                    {"--password", "pw"},
                                                    {"--netctl-fault", "fullwait"},
                                                    {"--netctl", "0", "--netctl-fault", "late"},
                                                    {"--netctl", "0", "--echo", "3"},
                                                    {"--netctl", "99999"}}) {
        SimConfig bad;
        EXPECT_FALSE(ParseCommandLine(refused, &bad, &error)) << refused[0] << " " << refused[1];
    }
}

TEST(SimConfig, NetworkControllerFaults) {
    // Without *N the count is -1, and without =N the delay is 0. So damaged=250*2 gives 250 and 2,
    // while delay=700 gives 700 and -1.
    const struct {
        const char* text;
        NetCtlFault::Kind kind;
        int delayMs;
        int count;
    } cases[] = {{"fullwait", NetCtlFault::kFullLineWait, 0, -1},
                 {"damaged=250*2", NetCtlFault::kDamagedFirst, 250, 2},
                 {"plain*1", NetCtlFault::kPlainReply, 0, 1},
                 {"replay", NetCtlFault::kReplayPrevious, 0, -1},
                 {"delay=700", NetCtlFault::kDelay, 700, -1},
                 {"silent", NetCtlFault::kSilent, 0, -1}};
    for (const auto& c : cases) {
        SimConfig config;
        std::string error;
        ASSERT_TRUE(ParseCommandLine({"--netctl", "0", "--netctl-fault", c.text}, &config, &error)) << error;
        EXPECT_EQ(config.netctlFault.kind, c.kind) << c.text;
        EXPECT_EQ(config.netctlFault.delayMs, c.delayMs) << c.text;
        EXPECT_EQ(config.netctlFault.count, c.count) << c.text;
    }
    // These texts fail in different places: an unknown kind, a delay that is no number, a * with
    // no count after it, and a delay that is too large.
    NetCtlFault fault;
    std::string error;
    for (const char* refused : {"late", "delay=x", "plain*", "damaged=99999999"})
        EXPECT_FALSE(ParseNetCtlFault(refused, &fault, &error)) << refused;
}

}  // namespace
}  // namespace fieldsim
