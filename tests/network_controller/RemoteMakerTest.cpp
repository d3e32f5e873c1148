// The remote run-time made from a mode-0 controller definition: straight to the server at the
// definition's host and port, or through the relay that this site's cloud host settings name, to the
// controller's connect name. Checked by where the first command goes on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cloud/CloudHostSettings.h"
#include "network_controller/RemoteCommandIds.h"
#include "network_controller/RemoteControllerRTMaker.h"
#include "runtime/NetworkedRTFactory.h"
#include "tests/network_controller/RemoteFixture.h"
#include "tests/support/files/ScopedEnvVar.h"

namespace {

// A registry store naming the relay for the life of the object.
class RelayRegistry {
public:
    RelayRegistry(const std::string& host, const std::string& port, const std::string& histHost) {
        char pattern[] = "/tmp/remote-maker-XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "";
        const std::string path = folder_ + "/registry.ini";
        std::ofstream(path) << "[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nDNS=" << host << "\nPort=" << port
                            << "\n[HKLM\\SOFTWARE\\Quendrix\\CloudHist]\nDNS=" << histHost << "\n";
        env_ = std::make_unique<ScopedEnvVar>("TRELVO_REGISTRY", path);
        ReloadCloudHostSettings();
    }
    ~RelayRegistry() {
        env_.reset();
        ReloadCloudHostSettings();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
    std::unique_ptr<ScopedEnvVar> env_;
};

std::unique_ptr<ControllerDefImpl> RemoteDef(uint32_t port, bool viaCloud) {
    auto def = std::make_unique<ControllerDefImpl>(kModeRemote, 0, "Remote");
    ControllerServerSettings settings;
    std::snprintf(settings.host, sizeof settings.host, "127.0.0.1");
    settings.port = port;
    std::snprintf(settings.password, sizeof settings.password, "pw-1");
    std::snprintf(settings.connectName, sizeof settings.connectName, "Plant-7");
    settings.viaCloud = viaCloud ? 1 : 0;
    def->SetServerSettings(settings);
    return def;
}

class RemoteMakerTest : public RemoteFixture {};

TEST_F(RemoteMakerTest, ADirectDefinitionReachesItsServerWithItsPassword) {
    auto def = RemoteDef(server.Port(), false);
    RefHolder<ControllerRT> runtime = MakeRemoteControllerRT(def.get(), TestSettings(&codec));
    auto* direct = dynamic_cast<ControllerRTRemoteDirect*>(runtime.Get());
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->GetConnState(), 2);
    EXPECT_EQ(server.Identifies(), 0) << "nothing is sent before the first command";

    const StatusText pinged = direct->Ping();
    ASSERT_EQ(pinged.code, kRTDone) << pinged.text;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].name, "pw-1");
    EXPECT_TRUE(server.ControllerNames().empty()) << "no relay on the direct road";
}

TEST_F(RemoteMakerTest, ACloudDefinitionGoesThroughTheRelayOfTheSiteSettings) {
    RelayRegistry registry("127.0.0.1", std::to_string(server.Port()), "hist.site.example");
    server.SetRelayAnswer(kRelayServerVersion, {120, 0, 0, 0});
    // The definition's own host and port are not used on this road.
    auto def = RemoteDef(1, true);
    NetworkedRTFactory factory;
    factory.SetMaker(kModeRemote, MakeRemoteControllerRT);
    RefHolder<ControllerRT> runtime = factory.CreateControllerRT(def.get());
    auto* viaCloud = dynamic_cast<ControllerRTRemoteViaCloud*>(runtime.Get());
    ASSERT_NE(viaCloud, nullptr);
    // The site's codec is the product's, which the test server does not read: the relay's answer to
    // the controller's name is what this road shows.
    viaCloud->Ping();
    EXPECT_EQ(server.ControllerNames(), (std::vector<std::string>{std::string("Plant-7", 8)}));
    EXPECT_EQ(server.Identifies(), 1);
}

TEST_F(RemoteMakerTest, TheSiteSettingsNameTheRelayAndTheHistoryServer) {
    {
        RelayRegistry registry("relay.site.example", "9153", "hist.site.example");
        const RemoteControllerSettings settings = RemoteSettingsFromCloudHosts();
        EXPECT_EQ(settings.relayHost, "relay.site.example");
        EXPECT_EQ(settings.relayPort, 9153);
        EXPECT_EQ(settings.cloudHistServerHost, "hist.site.example");
    }
    RelayRegistry defaults("", "not-a-port", "");
    EXPECT_EQ(RemoteSettingsFromCloudHosts().relayPort, kDefaultCloudServerPort);
}

TEST_F(RemoteMakerTest, OnlyMode0IsMadeAndAPortBeyondTheRangeIsNoOtherPort) {
    ControllerDefImpl esp(kModeEsp, 0, "Esp");
    EXPECT_EQ(MakeRemoteControllerRT(&esp, TestSettings(&codec)).Get(), nullptr);
    EXPECT_EQ(MakeRemoteControllerRT(nullptr, TestSettings(&codec)).Get(), nullptr);

    // 65536 + the server's port would be the server's port if cut to 16 bits.
    auto def = RemoteDef(65536u + server.Port(), false);
    RefHolder<ControllerRT> runtime = MakeRemoteControllerRT(def.get(), TestSettings(&codec));
    ASSERT_NE(runtime.Get(), nullptr);
    const StatusText pinged = runtime->Ping();
    EXPECT_EQ(pinged.code, kRTNoConnection);
    EXPECT_STREQ(pinged.text, "(127.0.0.1:0) NC Server Not Responding");
    EXPECT_EQ(server.Identifies(), 0);
}

}  // namespace
