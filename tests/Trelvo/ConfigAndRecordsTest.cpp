// OEM configuration, the hardware-code table, the comm definition record, protected secrets and the
// node name.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Trelvo/AppStartUp.h"
#include "Trelvo/CommDefRecord.h"
#include "Trelvo/NodeName.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/ProtectedText.h"
#include "Trelvo/UploadMainForm.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/HwCodeTable.h"
#include "tools/tools_src/RecordStream.h"

namespace {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trelvo-unit-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        setenv("TRELVO_HOME", dir_.c_str(), 1);
        ResetOemConfig();
    }
    void TearDown() override {
        ResetOemConfig();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST(HwCodeTableTest, FirstRowWinsAndUnknownCodesHaveNoType) {
    EXPECT_EQ(kHwCodeRowCount, 49);
    struct Case {
        uint8_t code;
        int32_t type;
    } cases[] = {{0x02, 3},  {0x01, 4},  {0x48, 28}, {0xC8, 28},
                 {0xBC, 20}, {0x00, 14}, {0xC5, 30}, {0x1A, -1}};
    for (const Case& c : cases) EXPECT_EQ(DeviceTypeOfHwCode(c.code), c.type) << int(c.code);
    EXPECT_STREQ(DeviceTypeName(0x01), ShortHwCoreNames[4]);
    EXPECT_STREQ(DeviceTypeName(0x1A), "Unknown Device");
}

TEST_F(TempHome, OemTextReplacesNamesAndFlags) {
    ApplyOemConfigText("ApplicationName=Demo\nQ387T=False\nShortHwCoreNames=,,\n");
    EXPECT_STREQ(ApplicationName(), "Demo");
    EXPECT_EQ(MainCaption(), "Demo V626");
    EXPECT_EQ(UPLOADMainForm::SettingsPath(), dir_ + "/Demo.dat");
    EXPECT_TRUE(NetworkControllerMethodEnabled()) << "only the exact text false hides the method";
    EXPECT_STREQ(ShortHwCoreNames[4], "Core 4") << "a value of separators only is absent";

    ApplyOemConfigText("Q387T=false\n");
    EXPECT_FALSE(NetworkControllerMethodEnabled());

    std::string forty = "ShortHwCoreNames=";
    for (int i = 0; i < 40; ++i) forty += (i ? ",N" : "N") + std::to_string(i);
    ApplyOemConfigText((forty + "\nHexFileSearchStr=\"a, b\",c\n").c_str());
    EXPECT_STREQ(ShortHwCoreNames[0], "N0");
    EXPECT_STREQ(ShortHwCoreNames[31], "N31");
    EXPECT_STREQ(HexFileSearchStr[0], "a, b");
    EXPECT_STREQ(HexFileSearchStr[1], "c");
    EXPECT_STREQ(DeviceTypeName(0x02), "N3");

    ResetOemConfig();
    EXPECT_STREQ(ApplicationName(), "DEBUGTrelvo");
    EXPECT_STREQ(ShortHwCoreNames[4], "Core 4");
}

TEST_F(TempHome, ReadingWithoutTheResourceKeepsTheDefaults) {
    const char* error = nullptr;
    EXPECT_FALSE(ReadOEMConfig(&error));
    EXPECT_STREQ(error, "Read OEM RCData Error:");
    EXPECT_STREQ(ApplicationName(), "DEBUGTrelvo");
}

std::unique_ptr<bStreamPlus> SaveToMemory(const UploadCommDef& def, std::string* warning) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    {
        pStreamWriter top(out.get(), 0, 103);
        SaveCommDefRecord(&top, def, warning);
    }
    return out;
}

TEST_F(TempHome, CommDefinitionRoundTripsWithItsPasswordProtected) {
    UploadCommDef def;
    std::strcpy(def.serial.portName, "/dev/ttyUSB3");
    def.serial.baud = 57600;
    def.serial.parity = 'E';
    std::strcpy(def.gateway.host, "gw.local");
    def.gateway.port = 1502;
    std::strcpy(def.serverGateway.host, "server");
    std::strcpy(def.serverGateway.userName, "tech");
    std::strcpy(def.serverGateway.password, "s3cret-pass");
    def.serverGateway.networkId = 9;
    def.portKind = 4;
    std::string warning;
    auto bytes = SaveToMemory(def, &warning);
    EXPECT_TRUE(warning.empty());
    std::string raw(reinterpret_cast<const char*>(bytes->Data()), static_cast<size_t>(bytes->Size()));
    EXPECT_EQ(raw.find("s3cret-pass"), std::string::npos) << "the password is never stored in the clear";

    pStreamReader top;
    ASSERT_TRUE(top.OpenBlob(bytes.get()));
    UploadCommDef read;
    ASSERT_TRUE(LoadCommDefRecord(&top, &read));
    EXPECT_STREQ(read.name, "CommDef");
    EXPECT_STREQ(read.serial.portName, "/dev/ttyUSB3");
    EXPECT_EQ(read.serial.baud, 57600u);
    EXPECT_EQ(read.serial.parity, 'E');
    EXPECT_STREQ(read.gateway.host, "gw.local");
    EXPECT_EQ(read.gateway.port, 1502u);
    EXPECT_STREQ(read.serverGateway.password, "s3cret-pass");
    EXPECT_EQ(read.serverGateway.networkId, 9u);
    EXPECT_EQ(read.portKind, 4u);
}

// Hand-made channel record: the serial settings at an old version, a plain password.
std::unique_ptr<bStreamPlus> OldRecord(uint32_t serialVersion, bool foreignGateway) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    pStreamWriter top(out.get(), 0, 101);
    {
        pStreamWChild name(&top, 3000, 101);
        name.WriteString("Old");
        name.WriteU8(0);
    }
    pStreamWChild channel(&top, 3002, 107);
    channel.WriteI64(1);
    channel.WriteI64(2);
    char field[256] = "Old";
    channel.WriteBytes(field, 256);
    channel.WriteU8(0);
    channel.WriteU32(0);
    pStreamWChild port(&channel, 5000, 105);
    port.WriteU32(0);
    {
        pStreamWChild serial(&port, 5002, serialVersion);
        char name[32] = "COM7";
        serial.WriteBytes(name, 32);
        serial.WriteU32(9600);
        serial.WriteU32(1234);
        serial.WriteI32('O');
    }
    {
        pStreamWChild gateway(&port, foreignGateway ? 7777 : 5003, 101);
        char host[256] = "gw";
        gateway.WriteBytes(host, 256);
        gateway.WriteU32(600);
    }
    {
        pStreamWChild server(&port, 5006, 101);
        char text[256] = "srv";
        server.WriteBytes(text, 256);
        server.WriteU32(10);
        server.WriteBytes(text, 256);
        char plain[256] = "older-plain";
        server.WriteBytes(plain, 256);
        server.WriteU32(3);
    }
    port.UpdateHeader();
    channel.UpdateHeader();
    return out;
}

TEST_F(TempHome, OldRecordsApplyTheirVersionGates) {
    struct Case {
        uint32_t version;
        bool foreignGateway;
        uint32_t baud, timeout;
        uint8_t parity;
        const char* host;
    } cases[] = {
        {101, false, 19200, 500, 'N', "gw"},
        {103, true, 9600, 1234, 'N', ""},
        {104, false, 9600, 1234, 'O', "gw"},
    };
    for (const Case& c : cases) {
        auto bytes = OldRecord(c.version, c.foreignGateway);
        pStreamReader top;
        ASSERT_TRUE(top.OpenBlob(bytes.get()));
        UploadCommDef read;
        ASSERT_TRUE(LoadCommDefRecord(&top, &read)) << c.version;
        EXPECT_STREQ(read.serial.portName, "COM7");
        EXPECT_EQ(read.serial.baud, c.baud) << c.version;
        EXPECT_EQ(read.serial.timeOutMs, c.timeout) << c.version;
        EXPECT_EQ(read.serial.parity, c.parity) << c.version;
        EXPECT_STREQ(read.gateway.host, c.host) << c.version;
        EXPECT_STREQ(read.serverGateway.password, "older-plain")
            << "a plain value from an older file is read";
    }
}

TEST_F(TempHome, DamagedRecordsAreRefused) {
    std::string warning;
    auto bytes = SaveToMemory(UploadCommDef{}, &warning);
    const uint32_t full = static_cast<uint32_t>(bytes->Size());
    for (uint32_t cut : {12u, 40u, 300u, full - 600}) {
        pStreamReader top;
        ASSERT_TRUE(top.OpenBytes(bytes->Data(), full));
        // The channel record cut short: a record reader sees no whole record.
        std::vector<uint8_t> copy(bytes->Data(), bytes->Data() + cut);
        uint32_t length = cut - 12;
        std::memcpy(copy.data() + 8, &length, 4);
        pStreamReader shortTop;
        ASSERT_TRUE(shortTop.OpenBytes(copy.data(), copy.size()));
        UploadCommDef read;
        std::strcpy(read.serial.portName, "untouched");
        EXPECT_FALSE(LoadCommDefRecord(&shortTop, &read)) << cut;
        EXPECT_STREQ(read.serial.portName, "untouched") << cut;
    }
}

TEST_F(TempHome, ProtectedTextOpensOnlyWithThisUsersKey) {
    std::string sealed;
    ASSERT_TRUE(ProtectText("pa55", &sealed));
    EXPECT_EQ(sealed.rfind("pw1:", 0), 0u);
    EXPECT_EQ(UnprotectText(sealed.c_str()), "pa55");
    std::string again;
    ASSERT_TRUE(ProtectText("pa55", &again));
    EXPECT_NE(again, sealed) << "every protection uses a fresh nonce";
    EXPECT_EQ(UnprotectText("plain value"), "plain value");
    EXPECT_EQ(UnprotectText("pw1:not base64!"), "pw1:not base64!");

    std::filesystem::remove(dir_ + "/trelvo/user.key");  // another user's key now
    EXPECT_EQ(UnprotectText(sealed.c_str()), sealed) << "what cannot be opened is taken as it reads";
    auto mode = std::filesystem::status(dir_ + "/trelvo/user.key").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::group_all, std::filesystem::perms::none);
    EXPECT_EQ(mode & std::filesystem::perms::others_all, std::filesystem::perms::none);
}

TEST(NodeNameTest, ThreeLettersMacAndProcessId) {
    EXPECT_EQ(DeviceIdText("Upload", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0x12345),
              "Upl_001A2B3C4D5E_2345 ");
    EXPECT_EQ(DeviceIdText("Upl").size(), 22u);
}

TEST(ErrorDialogPlacementTest, CentredInsideTheParent) {
    struct Case {
        int32_t px, py, pw, ph, dw, dh, x, y;
    } cases[] = {
        {100, 50, 400, 300, 200, 100, 200, 150},  // centred
        {100, 50, 150, 80, 200, 100, 50, 30},     // wider and taller than the parent
        {20, 10, 100, 50, 200, 20, 0, 25},        // never left of 0
        {0, 0, 30, 30, 10, 10, 10, 10},           // 10 in from the edges
    };
    for (const Case& c : cases) {
        int32_t x = -1, y = -1;
        PlaceOverParent(c.px, c.py, c.pw, c.ph, c.dw, c.dh, &x, &y);
        EXPECT_EQ(x, c.x) << c.px << "," << c.pw << "," << c.dw;
        EXPECT_EQ(y, c.y) << c.py << "," << c.ph << "," << c.dh;
    }
}

}  // namespace
