// The cloud endpoints from the registry store: defaults, cut hosts, empty hosts, port texts, and a
// value read once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cloud/CloudHostSettings.h"

namespace {

// Puts a registry store of its own in force for as long as the object lives. The settings are read
// once per process, so both ends reload them: otherwise values read earlier would outlast the
// change of store.
class StoreFile {
public:
    explicit StoreFile(const std::string& text) {
        // A writable array, because mkdtemp puts the folder's real name over the X's in place.
        char pattern[] = "/tmp/cloudhosts-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ + "/registry.ini";
        Write(text);
        setenv("TRELVO_REGISTRY", path_.c_str(), 1);
        ReloadCloudHostSettings();
    }
    ~StoreFile() {
        // Unset before the reload, so that the reload cannot lead back to this file.
        unsetenv("TRELVO_REGISTRY");
        ReloadCloudHostSettings();
        // The file goes first: rmdir removes only an empty folder.
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    // Replaces the whole text; the temporary stream closes at the end of the statement, so a
    // following reload finds it complete. It does not reload by itself.
    void Write(const std::string& text) { std::ofstream(path_) << text; }

private:
    std::string folder_, path_;
};

TEST(CloudHostSettings, ValuesComeFromTheStoreElseTheDefaults) {
    {
        // Scoped so that its destructor, which unsets the variable, runs before the next store
        // sets it.
        StoreFile store("");
        EXPECT_EQ(GetCloudServerPort(), 8153u);
        EXPECT_STRNE(GetCloudHistServerHost(), "");
        EXPECT_STRNE(GetUDPCloudServerHost(), GetCloudServerHost());
    }
    const std::string longHost(100, 'h');
    StoreFile store("[HKLM\\SOFTWARE\\Quendrix\\CloudHist]\nDNS=" + longHost +
                    "\n[HKLM\\SOFTWARE\\Quendrix\\UDPCloudHostName]\nName=names.example\n"
                    "[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nDNS=relay.example\nPort=  9001\n");
    // Of the 100 characters, the first 63 are kept.
    EXPECT_EQ(std::string(GetCloudHistServerHost()), longHost.substr(0, 63));
    EXPECT_STREQ(GetUDPCloudServerHost(), "names.example");
    EXPECT_STREQ(GetCloudServerHost(), "relay.example");
    EXPECT_EQ(GetCloudServerPort(), 9001u);

    // Read once: a change shows only after a reload (the next start of the program).
    store.Write("[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nDNS=other.example\nPort=x12\n");
    EXPECT_STREQ(GetCloudServerHost(), "relay.example");
    EXPECT_EQ(GetCloudServerPort(), 9001u);
    ReloadCloudHostSettings();
    EXPECT_STREQ(GetCloudServerHost(), "other.example");
    EXPECT_EQ(GetCloudServerPort(), 8153u) << "a port text that is no number keeps the default";
}

TEST(CloudHostSettings, PortTexts) {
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
        // A refused text's port is not checked; the 0 in those rows is only a filler.
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }
}

}  // namespace
