// The e-mail block: when it sends, what it composes, what it hands the sender, and what the null
// sender leaves in the log.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "project_model/DataBlocks.h"
#include "project_model/ValueBlocks.h"
#include "runtime/sim/SimEmailBlock.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/files/ScopedRegistryStore.h"
#include "tools/mail/Emailer.h"
#include "tools/tools_src/TextUtils.h"

namespace {

// Keeps every message; takes them unless told to refuse.
class RecordingEmailer : public Emailer {
public:
    // Installs itself for as long as it lives and then puts the previous sender back. When two
    // exist, the later one gets the messages, and they must go in reverse order of creation, as
    // locals do.
    RecordingEmailer() : previous_(InstallEmailer(this)) {}
    ~RecordingEmailer() override { InstallEmailer(previous_); }

    bool Send(const char* message, const char* recipients, const char* sender, const char* subject,
              const char* kind, const char* plainSender, const char** errorText) override {
        // Recorded before the refusal is decided, so `sent` counts attempts and not deliveries.
        // The six texts keep the order of the arguments: index 0 is the message, index 5 the plain
        // sender.
        sent.push_back({message, recipients, sender, subject, kind, plainSender});
        if (refuse) *errorText = ": mail server said no";
        return !refuse;
    }
    // The longer overload must not be used by the block; if it were, nothing would be recorded and
    // the counts would fail.
    bool Send(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
              const char** errorText) override {
        *errorText = "not used";
        return false;
    }

    std::vector<std::vector<std::string>> sent;
    bool refuse = false;

private:
    Emailer* previous_;
};

// One device with an input IN and an e-mail block MAIL triggered by it. Further blocks and changes
// to the definition go in before dev.Build(); after it, Run feeds the input. The sender is
// declared before the device, so it is installed first and removed last.
struct EmailDevice {
    explicit EmailDevice(const char* message, uint32_t edge = 0) {
        dev.AddSource("IN", 0.0f);
        def = dev.Add(new EMFncBlkDef("MAIL"));
        std::strcpy(def->trigger, "IN");
        std::strcpy(def->recipients, "ops@example.org");
        std::strcpy(def->subject, "Boiler alarm");
        std::strncpy(def->message, message, sizeof def->message - 1);
        def->param = edge;
    }
    AVFncBlkDef* AddValue(const char* name, const char* units, float value) {
        dev.AddSource(name, value);
        AVFncBlkDef* av = nullptr;
        BlockHandle b;
        // AddSource gives no definition back, so it is found again by name; the cast relies on
        // sources being AVFncBlkDef.
        dev.Def()->FindBlockByName(&b, name);
        av = static_cast<AVFncBlkDef*>(b.Get());
        std::strcpy(av->valueFormat.units, units);
        // With this index the value is written with one decimal: 45 becomes 45.0.
        av->valueFormat.formatIndex = 1;
        return av;
    }
    // Steps once with the input at each of `inputs`; the number of messages sent in all.
    size_t Run(std::initializer_list<float> inputs) {
        // One step for each value, so an edge lies between neighbours in the list, and between the
        // last value of one call and the first of the next.
        for (float v : inputs) {
            dev.Set("IN", v);
            dev.Step();
        }
        return mail.sent.size();
    }

    RecordingEmailer mail;
    SimTestDevice dev;
    EMFncBlkDef* def;
};

TEST(SimEmailBlock, SendsOnTheChosenEdgeOnly) {
    struct Case {
        uint32_t edge;
        std::initializer_list<float> inputs;
        size_t sent;
    };
    // Edge 0 sends when the input turns on; 1, and 5 as well, when it turns off. Inputs 1, 0, 0,
    // 1, 0 with edge 1 fall twice, so two messages go out; the repeated 0 adds none.
    const Case cases[] = {
        {0, {1}, 0},              // the first step never sends
        {0, {0, 1}, 1},           //
        {0, {0, 1, 1, 1}, 1},     //
        {0, {0, 1, 0, 1}, 2},     //
        {0, {0, NAN}, 1},         // NaN counts as on
        {1, {0}, 0},              //
        {1, {1, 0}, 1},           //
        {1, {1, 0, 0, 1, 0}, 2},  //
        {5, {1, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        EmailDevice d("x", c.edge);
        d.dev.Build();
        EXPECT_EQ(d.Run(c.inputs), c.sent) << "edge " << c.edge;
        // The block's own value counts the messages it has sent.
        EXPECT_EQ(d.dev.Value("MAIL"), static_cast<float>(c.sent));
    }
}

TEST(SimEmailBlock, FillsInBlockValuesAndHandsTheSenderEncodedTexts) {
    // Supplies the domain of the sender's address, checked in m[2] and m[5] below.
    ScopedRegistryStore store("[SOFTWARE\\Quendrix\\Ovelta\\Email]\nMailDomain=plant.example.net\n");
    EmailDevice d("Temp %T at %TEMP, rh %RH, pump %PUMP, %NOSUCH stays");
    d.AddValue("T", "C", 21.5f);
    d.AddValue("TEMP", "K", 300.0f);
    d.AddValue("RH", "%RH", 45.0f);
    d.dev.Add(new DVFncBlkDef("PUMP"));
    d.dev.Build();
    // Set after Build because it changes the running value, not the definition. A digital value is
    // written as a word, here ON.
    d.dev.Set("PUMP", 1.0f);
    // Stops the test when nothing was sent, since sent[0] would then not exist.
    ASSERT_EQ(d.Run({0, 1}), 1u);
    const auto& m = d.mail.sent[0];
    // TEMP begins with T, which comes first: the value of T and the letters EMP. RH's unit holds its
    // own mark and is inserted once.
    EXPECT_EQ(m[0], UrlEncode("Temp  21.5 C  at  21.5 C EMP, rh  45.0 %RH , pump  ON  , %NOSUCH stays"));
    EXPECT_EQ(m[1], "ops%40example.org");
    EXPECT_EQ(m[2], "0000%40plant.example.net");
    EXPECT_EQ(m[3], "Boiler+alarm");
    // The kind and the last sender text arrive as they are; the four texts before them are
    // encoded, with @ as %40 and a space as +.
    EXPECT_EQ(m[4], "EMBLK");
    EXPECT_EQ(m[5], "0000@plant.example.net");
}

TEST(SimEmailBlock, AMessageThatGrowsIsCutAtTheTemplateLengthAnd256) {
    std::string manyMarks;
    // 100 marks make a template of 200 characters. Each becomes the 8 characters of " 21.5 C ",
    // 800 in all, well beyond the limit of 200 + 256 = 456.
    for (int i = 0; i < 100; ++i) manyMarks += "%T";
    EmailDevice d(manyMarks.c_str());
    d.AddValue("T", "C", 21.5f);
    d.dev.Build();
    ASSERT_EQ(d.Run({0, 1}), 1u);
    EmailDevice plain("no marks at all");
    plain.dev.Build();
    plain.Run({0, 1});
    EXPECT_EQ(plain.mail.sent[0][0], "no+marks+at+all");
    auto* block = dynamic_cast<EMSimBlkImpl*>(d.dev.Block("MAIL"));
    // Composes again directly, because the text handed to the sender is encoded and so has a
    // different length.
    EXPECT_EQ(block->Compose(d.dev.values.data()).size(), manyMarks.size() + 256);
}

TEST(SimEmailBlock, TheNullSenderRefusesAndEachTriggerLogsOneError) {
    RecordingMsgMgr log;
    SimTestDevice dev;
    dev.AddSource("IN", 0.0f);
    auto* def = dev.Add(new EMFncBlkDef("MAIL"));
    std::strcpy(def->trigger, "IN");
    dev.Build();
    for (float v : {0.0f, 1.0f, 0.0f, 1.0f}) {
        dev.Set("IN", v);
        dev.Step();
    }
    // No RecordingEmailer is installed here, so the null sender answers. The inputs rise twice,
    // which gives two log entries, while the block's count stays at 0.
    EXPECT_EQ(log.Count("EMAIL ErrorEmailer not Init", 12), 2);
    EXPECT_EQ(dev.Value("MAIL"), 0.0f);
}

TEST(SimEmailBlock, CountsOnFromAValueSetFromOutsideAndKeepsItWhenRefused) {
    EmailDevice d("x");
    d.dev.Build();
    d.dev.Set("MAIL", 10.0f);
    d.Run({0, 1});
    EXPECT_EQ(d.dev.Value("MAIL"), 11.0f);
    d.mail.refuse = true;
    // The input falls from 1 to 0 and rises again, so this is a second trigger. It is recorded as
    // an attempt, which makes two, but the refusal leaves the count at 11.
    d.Run({0, 1});
    EXPECT_EQ(d.dev.Value("MAIL"), 11.0f);
    EXPECT_EQ(d.mail.sent.size(), 2u);
}

TEST(SimEmailBlock, WithoutItsInputBlockItNeverSends) {
    EmailDevice d("x");
    // Renamed before Build, which connects the blocks. IN still changes in Run, but the trigger
    // names no block.
    std::strcpy(d.def->trigger, "GONE");
    d.dev.Build();
    EXPECT_EQ(d.Run({0, 1, 0, 1}), 0u);
}

}  // namespace
