// The project manager creates, replaces and releases controller run-times through the run-time's own
// factory; the upload utility's manager creates none.

#include <cstdlib>
#include <fstream>

#include "project_model/ProjectMgrImpl.h"
#include "runtime/RuntimeFactory.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tests/support/runtime/LocalControllerFixture.h"

namespace rttest {
namespace {

// The bytes of a project holding the given controllers.
std::vector<uint8_t> ProjectBytes(std::vector<std::unique_ptr<ControllerDef>> controllers) {
    ProjectMgrImpl source;
    // Each definition is released to the manager, which leaves null pointers behind in the vector.
    for (auto& c : controllers) source.AddController(c.release());
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    source.SaveToBuffer(&bytes, &length);
    // The bytes are copied out before the delete[], because the buffer that SaveToBuffer hands
    // back is the caller's to free.
    std::vector<uint8_t> out(bytes, bytes + length);
    delete[] bytes;
    return out;
}

// The factory keeps a pointer to the maker, so the maker is declared first and destroyed last.
// Each test's own ProjectMgrImpl is a local and is gone before either of them, while the port book
// in the maker can still be asked after a controller is deleted.
class ProjectRunTimesTest : public ::testing::Test {
protected:
    ScopedNullRecorder recorder;
    FakeCommRTMaker maker;
    RuntimeFactory factory{nullptr, &maker};
};

TEST_F(ProjectRunTimesTest, LoadingAProjectGivesEveryLocalControllerARunningRunTime) {
    projectgen::DeterministicModel deterministic;
    projectgen::Profile profile;
    profile.controllers = 2;
    profile.channelsPerController = 2;
    profile.devicesPerChannel = 3;
    profile.blocksPerDevice = 4;
    std::vector<std::unique_ptr<ControllerDef>> controllers = projectgen::MakeProject(profile);
    // The remote controller goes in last, so it lands at index 2 and the loop over indexes 0 and 1
    // meets local controllers only.
    auto remote = MakeDef({{"COM-R", {1}}});
    remote->SetName("Remote");
    remote->SetMode(kModeRemote);
    controllers.push_back(std::move(remote));
    const std::vector<uint8_t> bytes = ProjectBytes(std::move(controllers));

    ProjectMgrImpl mgr(&factory);
    const char* error = nullptr;
    ASSERT_TRUE(mgr.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error)) << error;
    ASSERT_EQ(mgr.ControllerCount(), 3);
    for (int32_t i = 0; i < 2; ++i) {
        ControllerDef* c = mgr.ControllerAt(i);
        PointAddress a = c->MakePointAddress();
        // The cast proves the kind of run-time as well as its presence: a run-time of another
        // class would give null here too.
        auto* local = dynamic_cast<ControllerRTLocalImpl*>(mgr.GetControllerRT(a));
        ASSERT_NE(local, nullptr) << c->GetName();
        EXPECT_EQ(local->CommNames().size(), 2u);
        EXPECT_TRUE(local->HasInternalDevice());
        EXPECT_EQ(local->RecordRate(), 10) << "the registry's rate, not the definition's";
        uint8_t scanning = 0;
        PointAddress device;
        // The address comes from the loaded definition, first device of the second channel, so
        // kRTDone shows that the run-time knows the devices under the addresses the project gives
        // them.
        c->CommAt(1)->DeviceAt(0)->MakePointAddress(&device);
        EXPECT_EQ(mgr.GetControllerRT(a)->DevGetStatus(device, &scanning).code, kRTDone);
    }
    EXPECT_EQ(mgr.GetControllerRT(mgr.ControllerAt(2)->MakePointAddress()), nullptr)
        << "no networked factory was given";
    EXPECT_TRUE(recorder->running);
    EXPECT_EQ(recorder->lastFlag.load(), 1u);

    // Reloading and recreating: every old run-time let go of its ports before its successor opened them.
    ASSERT_TRUE(mgr.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error));
    // The second load replaces the whole set of run-times and this call replaces a single one, so
    // the conflict count below covers both ways.
    mgr.RecreateControllerRT(mgr.ControllerAt(0)->MakePointAddress());
    EXPECT_EQ(maker.book.Conflicts(), 0);
    EXPECT_TRUE(recorder->running);
}

TEST_F(ProjectRunTimesTest, AReplacedOrDeletedControllersRunTimeClosesItsPortsFirst) {
    ProjectMgrImpl mgr(&factory);
    auto def = MakeDef({{"COM-A", {1}}});
    ControllerDef* added = mgr.AddController(def.release());
    PointAddress a = added->MakePointAddress();
    ASSERT_NE(dynamic_cast<ControllerRTLocalImpl*>(mgr.GetControllerRT(a)), nullptr);
    // The port has to be seen open first; otherwise the last check would also pass for a run-time
    // that never opened it.
    ASSERT_TRUE(maker.book.IsOpen("port:Ctl.COM-A"));
    mgr.RecreateControllerRT(a);
    // Old and new run-time use the same port name, so a successor opening it before its
    // predecessor let go would count as a conflict.
    EXPECT_EQ(maker.book.Conflicts(), 0);
    EXPECT_NE(mgr.GetControllerRT(a), nullptr);
    mgr.DeleteController(0);
    EXPECT_FALSE(maker.book.IsOpen("port:Ctl.COM-A"));
}

// CreateProjectMgr is given no factory, so adding a local controller leaves it without a run-time.
TEST(UploadUtilityProjectMgr, MakesNoRunTimes) {
    std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
    ControllerDef* added = mgr->AddController(MakeDef({{"COM-A", {1}}}).release());
    EXPECT_EQ(mgr->GetControllerRT(added->MakePointAddress()), nullptr);
}

TEST(RecRate, TheRegistryTextIsReadAsTheCLibraryDoes) {
    struct Case {
        const char* text;
        int32_t rate;
    };
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // digit: "  -3x" gives -3, and "abc" gives 0. A negative rate is passed on as it is, not
    // raised to zero.
    for (const Case& c : std::vector<Case>{{"25", 25}, {"abc", 0}, {"  -3x", -3}, {"", 0}, {"+7", 7}})
        EXPECT_EQ(ParseRecRate(c.text), c.rate) << c.text;
}

}  // namespace
}  // namespace rttest
