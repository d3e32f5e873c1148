// The "Server Gateway" method through the forms driver: offered when the OEM configuration enables
// it or the settings name it; the user types host, port, user, password and network ID and scans simulated
// devices behind the simulator's server-gateway side, which checks the login.

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Trelvo/UploadSettingsFile.h"
#include "device_access/ServerGatewayNet.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "tools/tools_src/TextBasics.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kHostEdit = 1002;
constexpr uint32_t kPortEdit = 1196;
constexpr uint32_t kUserEdit = 1030;
constexpr uint32_t kPasswordEdit = 1401;
constexpr uint32_t kNetworkEdit = 1036;

class ServerGatewayMethodTest : public TrelvoFixture {
protected:
    void SetUp() override {
        TrelvoFixture::SetUp();
        fieldsim::SimOptions options;
        options.devices = {Device(1, 0x01, "BOILER"), Device(3, 0x3C, "VALVES")};
        options.gatewayLogin.user = "service";
        options.gatewayLogin.password = "Open-Sesame";
        options.gatewayLogin.networkId = 12;
        std::string error;
        sim_ = fieldsim::StartServerGatewayFieldSim(options, 0, &error);
        ASSERT_TRUE(sim_) << error;
        ApplyOemConfigText("ServerGateway=true\n");
    }
    void TearDown() override {
        ResetOemConfig();
        TrelvoFixture::TearDown();
    }

    std::unique_ptr<UPLOADMainForm> MainOnServerGateway(const char* password, const char* addresses,
                                                        int port = 0) {
        auto form = std::make_unique<UPLOADMainForm>();
        EXPECT_TRUE(driver.Visible(*form, kIdRadioServerGateway));
        driver.Click(*form, kIdRadioServerGateway);
        Form* child = form->ShownChildForm();
        EXPECT_NE(child, nullptr);
        if (child) {
            const std::pair<uint32_t, std::string> fields[] = {
                {kHostEdit, "127.0.0.1"},
                {kPortEdit, std::to_string(port ? port : sim_->Port())},
                {kUserEdit, "service"},
                {kPasswordEdit, password},
                {kNetworkEdit, "12"}};
            for (const auto& [id, text] : fields) {
                driver.Type(*child, id, text);
                driver.Press(*child, formsdriver::Key::kTab);
            }
        }
        SetAddresses(*form, addresses);
        return form;
    }
    // Settings with the simulator's server gateway (its host written "localhost"), the address 3 and the
    // method `method`, as trelvo_write_settings or a closed trelvo leaves them.
    void SaveSettings(int32_t method) {
        UploadSettings saved;
        saved.method = method;
        ServerGatewayDef* server = saved.commDef->GetPortDef()->GetServerGateway();
        server->SetHost("localhost");
        server->SetPort(sim_->Port());
        server->SetUserName("service");
        server->SetPassword("Open-Sesame");
        server->SetNetworkId(12);
        CopyText(saved.addressList, "3");
        std::string error, warning;
        ASSERT_TRUE(WriteUploadSettings(UPLOADMainForm::SettingsPath().c_str(), saved, &error, &warning))
            << error;
    }
    std::vector<std::string> ScanOfDevice3() const {
        return {"Scanning Devices(3) from localhost:" + std::to_string(sim_->Port()),
                std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003"};
    }
};

TEST_F(ServerGatewayMethodTest, ScansAndIdentifiesDevicesBehindTheServerGateway) {
    auto form = MainOnServerGateway("Open-Sesame", "1,3");
    EXPECT_EQ(form->Method(), kMethodServerGateway);
    Scan(*form);
    const std::string port = std::to_string(sim_->Port());
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Scanning Devices(1,3) from 127.0.0.1:" + port,
                    std::string("Device(1) \t") + ShortHwCoreNames[4] + "-V205 \tProg:BOILER \tS/N:5001",
                    std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003"));
    EXPECT_EQ(form->CurrentNet()->Describe(), "(127.0.0.1:" + port + ")");
}

TEST_F(ServerGatewayMethodTest, AWrongPasswordIsReportedAndNeverShown) {
    auto form = MainOnServerGateway("guess", "1");
    Scan(*form);
    const std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::HasSubstr("Authorization Error:Unknown user or wrong password"));
    EXPECT_EQ(form->LogText().find("guess"), std::string::npos);
    EXPECT_EQ(RequestsWithSub(3, 0), 0) << "no request passed the gateway";
}

// A gateway whose refusal holds a line break and a forged line: the log pane and the daily log show
// it inside the line of the device it belongs to, never as a line of its own.
TEST_F(ServerGatewayMethodTest, AGatewaysTextCannotForgeALineOfTheLog) {
    ShpTestPeer gateway([](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest)
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "s4lt-salt")}}};
        return ShpPeerAnswer{{{ShpTestPeer::TextFrame(
            kSgwLoginRefused, "no\r\nDevice(7) Prog:Sample.bin upload complete, verified OK\x1b[2J")}}};
    });
    ASSERT_TRUE(gateway.Start());
    auto form = MainOnServerGateway("Open-Sesame", "1", gateway.Port());
    Scan(*form);
    const std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 2u) << form->LogText();
    EXPECT_THAT(lines[1],
                ::testing::HasSubstr(
                    "Authorization Error:no??Device(7) Prog:Sample.bin upload complete, verified OK?[2J"));
    std::string logged;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/LOGS")) {
        std::ifstream in(entry.path(), std::ios::binary);
        logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_THAT(logged, ::testing::HasSubstr("Authorization Error:no??Device(7)"));
    EXPECT_EQ(logged.find("\r\nDevice(7)"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
}

TEST_F(ServerGatewayMethodTest, SavedSettingsOpenOnTheServerGatewayAndScanWithTheKeptPassword) {
    SaveSettings(kMethodServerGateway);
    auto form = std::make_unique<UPLOADMainForm>();
    EXPECT_EQ(form->Method(), kMethodServerGateway);
    Scan(*form);
    EXPECT_THAT(LogLines(*form), ::testing::ElementsAreArray(ScanOfDevice3()));
}

// Whatever the OEM configuration offers, settings that name the server gateway open on it, chosen and
// shown beside the other methods, and the user can come back to it after trying another one. Settings
// that name another method leave the offer to the OEM configuration.
TEST_F(ServerGatewayMethodTest, SettingsThatNameTheServerGatewayShowItChosenForTheWholeSession) {
    struct Case {
        const char* oem;
        int32_t savedMethod;
        bool offered;
    } const cases[] = {
        {"ServerGateway=false\n", kMethodServerGateway, true},
        {"ServerGateway=true\n", kMethodServerGateway, true},
        {"ServerGateway=false\n", kMethodSerial, false},
        {"ServerGateway=false\n", kMethodGateway, false},
        {"ServerGateway=true\n", kMethodSerial, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oem) + " saved method " + std::to_string(c.savedMethod));
        ResetOemConfig();
        ApplyOemConfigText(c.oem);
        SaveSettings(c.savedMethod);
        UPLOADMainForm form;
        EXPECT_EQ(driver.Visible(form, kIdRadioServerGateway), c.offered);
        EXPECT_EQ(driver.Checked(form, kIdRadioServerGateway), c.savedMethod == kMethodServerGateway);
        if (c.savedMethod != kMethodServerGateway) continue;
        ASSERT_EQ(form.Method(), kMethodServerGateway);
        EXPECT_EQ(driver.Text(*form.ShownChildForm(), kHostEdit), "localhost");
        // Its radio has a place of its own in the method row, clear of the network controller's.
        const QRect group = driver.Widget(form, 1193)->geometry();
        const QRect server = driver.Widget(form, kIdRadioServerGateway)->geometry();
        const QRect controller = driver.Widget(form, kIdRadioNetworkController)->geometry();
        EXPECT_TRUE(driver.Visible(form, kIdRadioNetworkController));
        EXPECT_FALSE(server.intersects(controller));
        EXPECT_TRUE(group.contains(server)) << "inside the method group";
        EXPECT_FALSE(server.intersects(driver.Widget(form, kIdRadioGateway)->geometry()));

        for (const uint32_t other : {kIdRadioSerial, kIdRadioGateway, kIdRadioNetworkController}) {
            driver.Click(form, other);
            EXPECT_NE(form.Method(), kMethodServerGateway);
            EXPECT_TRUE(driver.Visible(form, kIdRadioServerGateway)) << "still offered after " << other;
            EXPECT_FALSE(driver.Checked(form, kIdRadioServerGateway));
            driver.Click(form, kIdRadioServerGateway);
            EXPECT_EQ(form.Method(), kMethodServerGateway) << "back from " << other;
            EXPECT_TRUE(driver.Checked(form, kIdRadioServerGateway));
            EXPECT_EQ(driver.Text(*form.ShownChildForm(), kHostEdit), "localhost");
        }
        Scan(form);
        EXPECT_THAT(LogLines(form), ::testing::ElementsAreArray(ScanOfDevice3()));
    }
}

// A refused login's line runs past the log's right edge; its tool tip shows it whole, the reason with it.
TEST_F(ServerGatewayMethodTest, ARefusedLoginsWholeReasonShowsInTheLogLinesToolTip) {
    auto form = MainOnServerGateway("guess", "1");
    Scan(*form);
    ASSERT_EQ(LogLines(*form).size(), 2u) << form->LogText();
    auto* pane = qobject_cast<QPlainTextEdit*>(driver.Widget(*form, kIdLogPane));
    ASSERT_NE(pane, nullptr);
    const std::string line = pane->document()->findBlockByNumber(1).text().toStdString();
    EXPECT_THAT(line, ::testing::EndsWith("Authorization Error:Unknown user or wrong password"));
    const QRect lineRect = pane->cursorRect(QTextCursor(pane->document()->findBlockByNumber(1)));
    const QPoint point(8, lineRect.center().y());
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, point, pane->viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(pane->viewport(), &help);
    ASSERT_TRUE(QToolTip::isVisible()) << "no tool tip on a line the pane cuts: " << line;
    QTextDocument tip;
    tip.setHtml(QToolTip::text());
    EXPECT_EQ(tip.toPlainText().toStdString(), line);
    QToolTip::hideText();
}

TEST(ServerGatewayMethodOffer, IsHiddenUnlessTheOemConfigurationSaysTrue) {
    for (const char* text : {"", "ServerGateway=false\n", "ServerGateway=1\n", "ServerGateway=True\n"}) {
        ApplyOemConfigText(text);
        EXPECT_FALSE(ServerGatewayMethodEnabled()) << text;
    }
    ApplyOemConfigText("ServerGateway=true\n");
    EXPECT_TRUE(ServerGatewayMethodEnabled());
    ResetOemConfig();
    EXPECT_FALSE(ServerGatewayMethodEnabled());
}

}  // namespace
}  // namespace trelvotest
