// Cloud host settings from a registry store of the test's own (each case runs in its own process,
// so every setting is read afresh).

#include "cloud/CloudHostSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

class CloudHostSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/trelvo-cloud-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/registry.ini";
        setenv("TRELVO_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TRELVO_REGISTRY");
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    void Store(const std::string& text) { std::ofstream(path_) << text; }

    std::string folder_, path_;
};

TEST_F(CloudHostSettingsTest, RegistryValuesReplaceTheDefaultsOnceAndAreCut) {
    Store(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\CloudServer]\nDNS=relay.example.net\nPort= 9000\n"
        "[HKLM\\SOFTWARE\\Quendrix\\CloudHist]\nDNS=" +
        std::string(100, 'h') + "\n[HKLM\\SOFTWARE\\Quendrix\\UDPCloudHostName]\nName=\n");
    EXPECT_STREQ(GetCloudServerHost(), "relay.example.net");
    EXPECT_EQ(GetCloudServerPort(), 9000u);
    EXPECT_EQ(std::string(GetCloudHistServerHost()), std::string(63, 'h'));
    EXPECT_STREQ(GetUDPCloudServerHost(), "");

    // Read once: a later change waits for the next start.
    Store("[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nDNS=other.example.net\nPort=7000\n");
    EXPECT_STREQ(GetCloudServerHost(), "relay.example.net");
    EXPECT_EQ(GetCloudServerPort(), 9000u);
}

TEST_F(CloudHostSettingsTest, NoStoreGivesTheDefaults) {
    EXPECT_STREQ(GetCloudServerHost(), "cloud.quendrix.com");
    EXPECT_EQ(GetCloudServerPort(), 8153u);
}

TEST_F(CloudHostSettingsTest, APortThatIsNoNumberKeepsTheDefault) {
    Store("[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nPort=x8153\n");
    EXPECT_EQ(GetCloudServerPort(), 8153u);
    struct Case {
        const char* text;
        bool ok;
        uint32_t port;
    };
    for (const Case& c :
         {Case{" 8200", true, 8200}, Case{"8200 ", true, 8200}, Case{"abc", false, 0}, Case{"", false, 0},
          Case{"0", false, 0}, Case{"70000", false, 0}, Case{"12ab", false, 0}, Case{"-5", false, 0}}) {
        uint32_t port = 0;
        EXPECT_EQ(ParseCloudServerPort(c.text, &port), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }
}

}  // namespace
