// Comm port definitions: record 5000 and its settings records, version gates, clones, the registry
// time-out.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "project_model/CommPortDef.h"
#include "project_model/OVDef.h"
#include "tests/project_model/ModelTestSupport.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;

namespace {

// Stands in for the owner of a port and counts the change reports, so the tests can tell which
// calls report and to whom.
struct CountingParent : COMMPortDefParent {
    void Modified() override { ++changes; }
    int changes = 0;
};

// Writes the five settings records 5002 to 5006 in the order a port saves them. The serial record
// has the parity only from version 104, so `serialVersion` decides whether that field is there.
void Settings(testrec::RecordBuilder& b, uint32_t serialVersion = 104) {
    b.Begin(5002, serialVersion).Fixed("ttyUSB0", 32).U32(9600).U32(800);
    if (serialVersion >= 104) b.I32('E');
    b.End();
    b.Begin(5003, 101).Fixed("10.0.0.7", 256).U32(1502).End();
    b.Begin(5004, 101)
        .Fixed("login1", 256)
        .Fixed("login2", 256)
        .Fixed("svc", 256)
        .U32(8080)
        .U32(12)
        .U8(1)
        .End();
    b.Begin(5005, 101).Fixed("ttyS1", 256).U32(3).End();
    b.Begin(5006, 101)
        .Fixed("gw.example", 256)
        .U32(9000)
        .Fixed("user", 256)
        .Fixed("secret", 256)
        .U32(77)
        .End();
}

}  // namespace

TEST(CommPort, GoldenRecordAndRoundTrip) {
    auto b = Container();
    b.Begin(5000, 105).U32(1);
    Settings(b);
    b.End();
    auto expected = Done(b);
    Reader r(expected);
    CountingParent parent;
    CommPortDefImpl port(r.Cursor(), &parent);
    EXPECT_EQ(port.GetKind(), 1u);
    EXPECT_STREQ(port.GetSerial()->GetPortName(), "ttyUSB0");
    EXPECT_EQ(port.GetSerial()->GetParity(), 'E');
    EXPECT_EQ(port.GetSerial()->GetTimeOut(), 800u);
    EXPECT_STREQ(port.GetMBGateway()->GetHost(), "10.0.0.7");
    EXPECT_EQ(port.GetTarsel()->GetToDevice(), 1);
    EXPECT_EQ(port.GetOndrel()->GetNumber(), 3u);
    EXPECT_STREQ(port.GetServerGateway()->GetPassword(), "secret");
    EXPECT_EQ(port.GetServerGateway()->GetNetworkId(), 77u);
    // Loading fills the fields without reporting a change; otherwise a project would count as
    // modified as soon as it was opened.
    EXPECT_EQ(parent.changes, 0);
    // Byte equality also fixes the record versions written: 105 for the port, 104 for the serial
    // settings and 101 for the rest.
    EXPECT_BYTES_EQ(expected, Written([&](pStreamW* w) { port.Save(w); }));
}

TEST(CommPort, SerialVersionGatesAndForeignRecords) {
    auto b = Container();
    b.Begin(5000, 105).U32(0);
    // A serial record of version 101 gives only its port name. The stored 9600 and 800 are
    // replaced by 19200 and 500, and the parity is N.
    b.Begin(5002, 101).Fixed("COM4", 32).U32(9600).U32(800).End();
    b.Begin(5003, 101).Fixed("gw", 256).U32(1).End();
    // A record of unknown type stands where 5004 belongs. It is passed over, leaving those
    // settings empty, and the records after it must still be found.
    b.Begin(9999, 101).Fixed("not tarsel", 256).End();
    b.Begin(5005, 101).Fixed("ttyS1", 256).U32(3).End();
    b.Begin(5006, 101).Fixed("server", 256).U32(5).End();
    b.End();
    auto bytes = Done(b);
    Reader r(bytes);
    CommPortDefImpl port(r.Cursor(), nullptr);
    EXPECT_STREQ(port.GetSerial()->GetPortName(), "COM4");
    EXPECT_EQ(port.GetSerial()->GetBaud(), 19200u);
    EXPECT_EQ(port.GetSerial()->GetTimeOut(), 500u);
    EXPECT_EQ(port.GetSerial()->GetParity(), 'N');
    EXPECT_STREQ(port.GetTarsel()->GetServiceHost(), "");
    EXPECT_EQ(port.GetOndrel()->GetNumber(), 3u);
    EXPECT_STREQ(port.GetServerGateway()->GetHost(), "server");

    auto v103 = Container();
    // From version 103 the stored baud rate and time-out count; only the parity still falls back
    // to N. The other settings records are absent, which must not stop the load.
    v103.Begin(5000, 105).U32(0).Begin(5002, 103).Fixed("COM2", 32).U32(9600).U32(800).End().End();
    auto bytes103 = Done(v103);
    Reader r103(bytes103);
    CommPortDefImpl port103(r103.Cursor(), nullptr);
    EXPECT_EQ(port103.GetSerial()->GetBaud(), 9600u);
    EXPECT_EQ(port103.GetSerial()->GetTimeOut(), 800u);
    EXPECT_EQ(port103.GetSerial()->GetParity(), 'N');
}

TEST(CommPort, SettersReportAndKindSwitchKeepsSettings) {
    CountingParent parent;
    std::unique_ptr<CommPortDefImpl> port(CreateCommPortDef(kPortMBGateway, &parent));
    EXPECT_STREQ(port->GetSerial()->GetPortName(), "COM1");
    EXPECT_EQ(port->GetMBGateway()->GetPort(), 502u);
    port->GetMBGateway()->SetHost("plc.local");
    port->GetMBGateway()->SetPort(5020);
    port->SetKind(kPortSerial);
    port->SetKind(kPortMBGateway);
    EXPECT_STREQ(port->GetMBGateway()->GetHost(), "plc.local");
    EXPECT_EQ(port->GetMBGateway()->GetPort(), 5020u);
    // Two setters and two kind switches make four reports; creating the port adds none. Switching
    // the kind away and back keeps the gateway's host and port, because the settings of all kinds
    // exist side by side.
    EXPECT_EQ(parent.changes, 4);
    port->GetSerial()->SetPortName(std::string(40, 'p').c_str());
    // The name field has 32 bytes with the terminator, so 40 characters are cut to 31.
    EXPECT_EQ(std::string(port->GetSerial()->GetPortName()), std::string(31, 'p'));
    // A null text is taken as an empty one.
    port->GetServerGateway()->SetUserName(nullptr);
    EXPECT_STREQ(port->GetServerGateway()->GetUserName(), "");
}

TEST(CommPort, CloneIsIndependentAndReportsToItsOwnParent) {
    CountingParent a, b;
    std::unique_ptr<CommPortDefImpl> source(CreateCommPortDef(kPortMBGateway, &a));
    source->GetMBGateway()->SetHost("one");
    std::unique_ptr<CommPortDefImpl> clone(CloneCommPortDef(source.get(), &b));
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->GetMBGateway()->GetHost(), "one");
    clone->GetMBGateway()->SetHost("two");
    EXPECT_STREQ(source->GetMBGateway()->GetHost(), "one");
    // Each side has exactly one report, from its own SetHost. Cloning itself reports to neither
    // parent, and the clone does not pass its changes on to the source's parent.
    EXPECT_EQ(a.changes, 1);
    EXPECT_EQ(b.changes, 1);
    EXPECT_EQ(CloneCommPortDef(nullptr, &b), nullptr);
}

TEST(CommPort, RegistryTimeOut) {
    // Leading blanks, a plus sign and trailing letters are accepted, so "  +750ms" gives 750.
    // Zero, negative, missing and too large numbers all give the default of 500.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {{"1200", 1200}, {"  +750ms", 750}, {"-5", 500},         {"0", 500},
                 {"abc", 500},   {"", 500},         {"99999999999", 500}};
    for (const Case& c : cases) EXPECT_EQ(ParseLocalCommTimeOut(c.text), c.value) << c.text;

    std::string path = testing::TempDir() + "registry_timeout.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\Ovelta\\LocalComm]\nTimeOut=1200\n", f);
    std::fclose(f);
    // The variable names the file that stands in for the registry, so the test needs no real one.
    // It is cleared again below, as it would otherwise affect later tests in the same process.
    setenv("TRELVO_REGISTRY", path.c_str(), 1);
    EXPECT_EQ(ReadLocalCommTimeOut(), 1200u);
    setenv("TRELVO_REGISTRY", (testing::TempDir() + "no_such_registry.ini").c_str(), 1);
    // A registry file that doesn't exist gives the same default of 500 as an unusable value.
    EXPECT_EQ(ReadLocalCommTimeOut(), 500u);
    unsetenv("TRELVO_REGISTRY");
    std::remove(path.c_str());
}
