/*
 * Checks how a MsgBase object reports its life and its messages through the current application
 * message manager, and how the message records are filled. A RecordingMsgMgr or the local
 * RefusingMgr stands in as the manager, and the object posts to it on creation, on each call and
 * on destruction. Objects are therefore put in inner scopes where the record of their destruction
 * matters. The manager is shared by the whole process, so a test that replaces it must put the
 * previous one back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/tools/tools_src/LogTimeFixture.h"
#include "tools/tools_src/MsgBase.h"

namespace {

std::string AddressText(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "(%llx)",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
    return text;
}

class MsgBaseTest : public LogTimeFixture {};

TEST_F(MsgBaseTest, CreatedAndDestroyedRecordsCarryTheAddress) {
    RecordingMsgMgr messages;
    std::string address;
    {
        // The inner scope destroys the object before the records are read; otherwise the fourth
        // one would be absent. The address is taken while the object still exists.
        MsgBase object("HistRecorder");
        address = AddressText(&object);
        object.PostMsg(kMsgWarning, "level %d", 3);
        object.PostRInfo("report");
    }
    const auto records = messages.Records();
    // This must stop the test on failure, as the loop below indexes four records.
    ASSERT_EQ(records.size(), 4u);
    const uint32_t types[] = {kMsgCreated, kMsgWarning, kMsgInfoReport, kMsgDestroyed};
    const std::string texts[] = {address, "level 3", "report", address};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].magic, kMsgRecordMagic);
        EXPECT_EQ(records[i].type, types[i]);
        EXPECT_EQ(records[i].text, texts[i]);
        EXPECT_STREQ(records[i].source, "HistRecorder");
        // Nothing here moves the fixture's clock, so all four records carry the same time.
        EXPECT_EQ(records[i].time, clock.NowFileTime());
    }
}

TEST_F(MsgBaseTest, SourceNamesAreCutTo31Characters) {
    const std::string name40(40, 'a');
    const std::string name29(29, 'b');
    // The number is appended before the cut: 29 letters and "123" make 32 characters, so the 3 is
    // lost. kNoMsgNumber adds nothing, whereas 0 is a real number and gives "Port0".
    const struct {
        std::string name;
        uint32_t number;
        std::string source;
    } cases[] = {{name40, kNoMsgNumber, std::string(31, 'a')},
                 {name29, 123, name29 + "12"},
                 {"UDPVNodeMgr", kNoMsgNumber, "UDPVNodeMgr"},
                 {"Port", 0, "Port0"}};
    for (const auto& c : cases) {
        MsgBase object(c.name.c_str(), c.number);
        EXPECT_EQ(std::string(object.SourceName()), c.source);
    }
}

TEST_F(MsgBaseTest, LongTextIsCutAndRecordFieldsAreFixed) {
    RecordingMsgMgr messages;
    MsgBase object("x");
    object.PostMsg(kMsgError, "%s", std::string(300, 'z').c_str());
    EXPECT_EQ(std::string(messages.Records().back().text), std::string(255, 'z'));

    MsgRecord record;
    // The fill makes a byte that Make leaves alone show up as 'q' instead of passing as zero by
    // chance.
    std::memset(&record, 'q', sizeof record);
    record.Make(kMsgInfo, nullptr, "src", "text");
    EXPECT_EQ(record.group[0], 0);
    EXPECT_EQ(record.group[63], 0) << "a null text zeroes the whole field";
    EXPECT_STREQ(record.source, "src");
    record.MakeEmpty();
    EXPECT_EQ(record.type, 0u);
    EXPECT_EQ(record.time, 0u);
    // MakeEmpty resets the type and time but leaves the earlier text in place.
    EXPECT_STREQ(record.text, "text");
}

// Wants nothing, and counts how often it is asked.
class RefusingMgr : public ApplicationMsgMgr {
public:
    bool IsEnabled(uint32_t, const char*) override {
        ++asked;
        return false;
    }
    void Post(const MsgRecord*) override { ++posted; }
    int asked = 0;
    int posted = 0;
};

TEST_F(MsgBaseTest, StartupManagerWantsNothingAndADisabledCategoryIsNotFormatted) {
    EXPECT_FALSE(CurrentApplicationMsgMgr()->IsEnabled(kMsgError, "any"));
    RefusingMgr refusing;
    // The manager is a local object, so it has to be taken out again before the test returns.
    ApplicationMsgMgr* previous = SetApplicationMsgMgr(&refusing);
    {
        MsgBase object("quiet");
        object.PostMsg(kMsgError, "%s", "never formatted");
        // The constructor stored the address although its own message was refused, and the refused
        // PostMsg did not write over it.
        EXPECT_STREQ(object.LastRecord().text, AddressText(&object).c_str())
            << "the record text is untouched";
    }
    EXPECT_EQ(SetApplicationMsgMgr(previous), &refusing);
    // Creation, the error and destruction each ask once, which is why the object's scope has to
    // end first.
    EXPECT_EQ(refusing.asked, 3);
    EXPECT_EQ(refusing.posted, 0);
}

}  // namespace
