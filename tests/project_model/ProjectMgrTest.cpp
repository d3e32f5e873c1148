// The project manager: loading and saving with the previous project kept on failure, the modified
// flag, lookups and walking by point address, controller and page edits with their run-times and
// references, named objects, links, page and viewer files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/CommPortDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DevicePath.h"
#include "project_model/ProgParent.h"
#include "project_model/ProjectFile.h"
#include "project_model/ProjectMgrImpl.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/ProjectTestSupport.h"
#include "tests/support/records/RecordBuilder.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/TextBasics.h"

using projecttest::RecordingFactory;
using projecttest::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Parts left out stay null or 0, and the lookups take the address at the depth it was given: with
// a controller and a channel it means the channel, with a device number the device.
PointAddress Addr(const char* controller, const char* comm = nullptr, int32_t device = 0,
                  const char* block = nullptr) {
    PointAddress a;
    a.Init(controller, comm, device, block);
    return a;
}

// Fixture for the tests on one manager with a recording factory. Its helpers return void because
// the ASSERT macros leave a function by a plain return; results come back through the members or
// an out parameter.
class ProjectMgrTest : public ::testing::Test {
protected:
    // A generated project of two controllers saved at `path`, loaded into the manager.
    void LoadGenerated(const std::string& path) {
        projectgen::DeterministicModel deterministic;
        // This manager has no factory, so building the project leaves nothing in the log that the
        // tests compare.
        ProjectMgrImpl source;
        for (auto& c : projectgen::MakeProject(projectgen::Profile{2, 2, 3, 8, 3}))
            source.AddController(c.release());
        const char* error = nullptr;
        ASSERT_TRUE(source.SaveAs(path.c_str(), &error)) << error;
        ASSERT_TRUE(mgr.Load(path.c_str(), 0, &error)) << error;
    }
    std::string Name(int32_t index) { return mgr.ControllerAt(index)->GetName(); }
    // Saves `source` to memory and loads that into the manager; `note` receives the load's note.
    void LoadThroughBuffer(ProjectMgrImpl& source, const char** note) {
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(source.SaveToBuffer(&bytes, &length));
        // The buffer comes from new[] and belongs to the caller, here until the helper ends. Tests
        // read the note after that, so a note must not point into these bytes.
        std::unique_ptr<uint8_t[]> owned(bytes);
        *note = nullptr;
        ASSERT_TRUE(mgr.LoadFromBuffer(bytes, length, note));
    }

    TempFolder folder;
    RecordingFactory factory;
    // Declared after the factory and so destroyed before it: run-times released by the manager
    // still find the log they write to.
    ProjectMgrImpl mgr{&factory};
};

// A point item on a page showing the block at the address.
PageItemDef* PointItem(PageDef* page, const char* controller, const char* comm, const char* device,
                       const char* block) {
    // An item keeps the device address as text, which is why callers pass "247" here and the
    // number 247 to Addr.
    auto stored = std::make_unique<vAnalogItemDef>(4);
    CopyText(stored->record.controllerName, controller);
    CopyText(stored->record.commName, comm);
    CopyText(stored->record.deviceAddress, device);
    CopyText(stored->record.blockName, block);
    // Release gives up the stored item to the wrapper, and AddItem then gives the wrapper to the
    // page. The returned pointer is only for looking at it and must not be deleted.
    PageItemDef* item = WrapStoredItem(stored.release(), page);
    page->AddItem(item);
    return item;
}

PageItemDef* LinkItem(PageDef* page, const char* target) {
    auto stored = std::make_unique<vLinkItemDef>();
    CopyText(stored->linkedPage, target);
    PageItemDef* item = WrapStoredItem(stored.release(), page);
    page->AddItem(item);
    return item;
}

// Returns the stored image item instead of its wrapper, so a test can watch the name and path
// change in place.
vImgItemDef* ImageItem(PageDef* page, const char* name) {
    auto stored = std::make_unique<vImgItemDef>();
    CopyText(stored->imageName, name);
    PageItemDef* item = WrapStoredItem(stored.release(), page);
    page->AddItem(item);
    return static_cast<vImgItemDef*>(item->GetItem());
}

}  // namespace

// Follows the modified flag and the path through each way of saving and loading. Only a save to a
// file clears the flag; a load clears it too, because the project then equals its source.
TEST_F(ProjectMgrTest, LoadSaveAndTheModifiedFlag) {
    const auto path = folder.Path("p.prj");
    LoadGenerated(path);
    EXPECT_EQ(mgr.ControllerCount(), 2);
    EXPECT_STREQ(mgr.GetPath(), path.c_str());
    EXPECT_FALSE(mgr.IsModified());
    mgr.AddPage("Main");
    EXPECT_TRUE(mgr.IsModified());
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    mgr.SaveToBuffer(&bytes, &length);
    std::unique_ptr<uint8_t[]> owned(bytes);
    // A copy in memory is not a saved project, so taking one must leave the flag set; otherwise
    // the user's unsaved page could be lost without a question.
    EXPECT_TRUE(mgr.IsModified());
    const char* error = nullptr;
    ASSERT_TRUE(mgr.Save(&error));
    EXPECT_FALSE(mgr.IsModified());
    // File and buffer are written alike, so the bytes taken before the save can stand for the
    // file's content in the checks below.
    EXPECT_EQ(projecttest::ReadFile(path), std::vector<uint8_t>(bytes, bytes + length));

    // A load of the same bytes from memory clears the path; saving then needs SaveAs.
    mgr.AddPage("Other");
    ASSERT_TRUE(mgr.LoadFromBuffer(bytes, length, &error));
    EXPECT_FALSE(mgr.IsModified());
    EXPECT_STREQ(mgr.GetPath(), "");
    // The bytes were taken when only "Main" had been added, so the load drops "Other" and one page
    // is left.
    EXPECT_EQ(mgr.PageCount(), 1);
    EXPECT_FALSE(mgr.Save(&error));
    EXPECT_STREQ(error, "Can't open file: no file name");
    EXPECT_FALSE(mgr.SaveAs(folder.Path("missing/dir/p.prj").c_str(), &error));
    // The path is taken over before the file is written, so it stays set even though this SaveAs
    // fails for want of the folder.
    EXPECT_EQ(std::string(mgr.GetPath()), folder.Path("missing/dir/p.prj"));
    ASSERT_TRUE(mgr.SaveAs(folder.Path("q.prj").c_str(), &error));
    // The project now in memory came from these bytes, so writing it out again must give them back
    // unchanged.
    EXPECT_EQ(projecttest::ReadFile(folder.Path("q.prj")), std::vector<uint8_t>(bytes, bytes + length));
}

// Save, load and save again must give the same bytes, on a project larger than the one the other
// tests use. A field that is written but not read, or read into the wrong place, shows up here.
TEST_F(ProjectMgrTest, GeneratedProjectsSurviveLoadAndSaveUnchanged) {
    projectgen::DeterministicModel deterministic;
    std::vector<uint8_t> first;
    {
        ProjectMgrImpl source;
        for (auto& c : projectgen::MakeProject(projectgen::Profile{4, 4, 12, 20, 9}))
            source.AddController(c.release());
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        source.SaveToBuffer(&bytes, &length);
        first.assign(bytes, bytes + length);
        // The bytes are copied into first, so the manager's buffer can go now. It was made with
        // new[] and needs the array form of delete.
        delete[] bytes;
    }
    const char* error = nullptr;
    ASSERT_TRUE(mgr.LoadFromBuffer(first.data(), static_cast<uint32_t>(first.size()), &error)) << error;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    mgr.SaveToBuffer(&bytes, &length);
    std::unique_ptr<uint8_t[]> owned(bytes);
    EXPECT_BYTES_EQ(first, std::vector<uint8_t>(bytes, bytes + length));
}

// A load must not touch the current project until the new one is known to be readable.
// Controllers, pages, path, flag and run-times are each compared with their state before the
// failed call.
TEST_F(ProjectMgrTest, FailedLoadKeepsThePreviousProject) {
    const auto path = folder.Path("p.prj");
    LoadGenerated(path);
    mgr.AddPage("Kept");
    // Comparing the pointer, not the name, proves that the controller was kept and not rebuilt as
    // an equal one.
    ControllerDef* before = mgr.ControllerAt(0);
    const size_t runTimes = mgr.RunTimeCount();
    // Clears the entries made by LoadGenerated, so that an empty log below means the failed load
    // neither created nor retired a run-time.
    factory.log.clear();
    const std::string missing = folder.Path("none.prj");
    const char* error = nullptr;
    EXPECT_FALSE(mgr.Load(missing.c_str(), 0, &error));
    EXPECT_EQ(std::string(error), "Error: Can't open file, Loading Project file " + missing + ".");
    EXPECT_EQ(mgr.ControllerAt(0), before);
    EXPECT_EQ(mgr.PageCount(), 1);
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_STREQ(mgr.GetPath(), path.c_str());
    EXPECT_EQ(mgr.RunTimeCount(), runTimes);
    EXPECT_TRUE(factory.log.empty());

    const uint8_t junk[3] = {1, 2, 3};
    // Three bytes are too few for a project. A load from memory has no path to name, so its
    // message ends with the kind of file.
    EXPECT_FALSE(mgr.LoadFromBuffer(junk, 3, &error));
    EXPECT_STREQ(error, "Error: File is not a Ovelta Project file, Project file");
    EXPECT_EQ(mgr.ControllerAt(0), before);
}

// Makes the disk appear full in the middle of a save by lowering the process's file size limit,
// then checks that the old file is untouched.
TEST_F(ProjectMgrTest, InterruptedSaveLeavesTheOldFile) {
    const auto path = folder.Path("p.prj");
    LoadGenerated(path);
    const auto old = projecttest::ReadFile(path);
    // The added pages make the new file larger than the old one, so a limit of half the old size
    // is sure to stop the save.
    for (int i = 0; i < 40; ++i) mgr.AddPage(("Page" + std::to_string(i)).c_str());
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a write goes past the limit. Ignored, the write
    // fails with an error instead, which is what the save has to handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    limit.rlim_cur = old.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    const char* error = nullptr;
    // The result is only stored here and checked later. Limit and signal handler hold for the
    // whole process, so both are put back before an expectation could fail and write output of its
    // own.
    const bool saved_ok = mgr.Save(&error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved_ok);
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_EQ(projecttest::ReadFile(path), old);
    // One file in the folder means that the interrupted save left no partial or temporary file
    // beside the old one.
    EXPECT_EQ(projecttest::FilesBelow(folder.Root()).size(), 1u);
}

// One full address serves every lookup: each Find call reads it down to its own level and ignores
// the deeper parts.
TEST_F(ProjectMgrTest, LookupsByPointAddress) {
    LoadGenerated(folder.Path("p.prj"));
    ControllerDef* c = mgr.ControllerAt(1);
    CommDef* comm = c->CommAt(1);
    DeviceDef* device = comm->DeviceAt(2);
    BlockHandle block;
    device->BlockAt(&block, 3);
    const PointAddress at = Addr(c->GetName(), comm->GetName(), device->GetAddress(), block->GetName());
    EXPECT_EQ(mgr.FindController(at), c);
    EXPECT_EQ(mgr.FindComm(at), comm);
    EXPECT_EQ(mgr.FindDevice(at), device);
    EXPECT_EQ(mgr.FindBlock(at), block.Get());
    EXPECT_EQ(mgr.FindDef(at), static_cast<OVDef*>(block.Get()));
    EXPECT_EQ(mgr.FindDef(Addr(c->GetName(), comm->GetName())), static_cast<OVDef*>(comm));
    // The flag tells whether the address leads to something: 1 for a channel that exists, 0 for an
    // unknown controller.
    EXPECT_EQ(mgr.GetDefFlag(Addr(c->GetName(), "InternalComm")), 1);
    EXPECT_EQ(mgr.GetDefFlag(Addr("nobody")), 0);
    EXPECT_EQ(mgr.FindBlock(Addr(c->GetName(), comm->GetName(), device->GetAddress(), "nope")), nullptr);
    EXPECT_EQ(mgr.FindDevice(Addr(c->GetName(), comm->GetName(), 200)), nullptr);
    PointAddress numbered = at;
    numbered.blockName[0] = 0;
    numbered.blockNumber = 3;
    // With the name emptied, the number 3 alone finds nothing, although the device has a block at
    // index 3. Blocks are looked up by name.
    EXPECT_EQ(mgr.FindBlock(numbered), nullptr);
    EXPECT_EQ(mgr.IndexOfController(c->GetName()), 1);
    // Two controllers are loaded, so 0 and 1 are the valid indexes; those on either side give null
    // and not a failure.
    EXPECT_EQ(mgr.ControllerAt(2), nullptr);
    EXPECT_EQ(mgr.ControllerAt(-1), nullptr);
}

// Builds a small tree by hand so that each step of the walk has a known answer: one controller,
// one channel, and devices at addresses 5 and 6.
TEST_F(ProjectMgrTest, FormatPathAndWalkingTheTree) {
    ControllerDef* c = mgr.AddController(new ControllerDefImpl(kModeLocal, 0, "C1"));
    CommHandle comm(new CommDefImpl(kPortSerial, 0, "comm1"));
    c->AddComm(comm, -1);
    comm->InsertDevice(DeviceHandle(CreateDefaultIODevice(14, "IO", 5, 0)), -1);
    comm->InsertDevice(DeviceHandle(CreateDefaultIODevice(14, "IO2", 6, 0)), -1);
    BlockHandle first;
    comm->DeviceAt(0)->BlockAt(&first, 0);
    const PointAddress block = Addr("C1", "comm1", 5, first->GetName());
    char out[128];
    // A device is shown by its name with the address in two digits, so address 5 becomes IO(05).
    const std::string expected = std::string("C1.comm1.IO(05).") + first->GetName();
    EXPECT_EQ(std::string(mgr.FormatPath(out, sizeof out, block, 1)), expected);
    // The last argument is the level the path starts from. Level 0 is the project, whose empty
    // title leaves only the dot in front; 1 starts at the controller, and 4 leaves the block
    // alone.
    EXPECT_EQ(std::string(mgr.FormatPath(out, sizeof out, block, 0)), "." + expected);
    EXPECT_EQ(std::string(mgr.FormatPath(out, sizeof out, block, 4)), first->GetName());
    // The buffer has room for the text but not for its terminator. With n characters and a buffer
    // of n, the path is cut to n - 1 and still ends in a zero.
    std::vector<char> exact(expected.size());
    EXPECT_EQ(std::string(mgr.FormatPath(exact.data(), static_cast<int32_t>(exact.size()), block, 1)),
              expected.substr(0, expected.size() - 1));
    // Levels that are not there keep the address's own parts.
    EXPECT_EQ(std::string(mgr.FormatPath(out, sizeof out, Addr("C1", "comm1", 9, "X"), 1)),
              "C1.comm1.DevAddr(9).Blk(X)");

    // An empty address stands for the project itself, so its first child is the first controller.
    // From here each FirstChild goes one level down.
    PointAddress a = mgr.FirstChild(PointAddress());
    EXPECT_STREQ(a.controllerName, "C1");
    a = mgr.FirstChild(a);
    EXPECT_EQ(a.level, kLevelComm);
    EXPECT_STREQ(a.commName, "comm1");
    // The controller has one channel, so there is no next one. The answer is an address of level
    // kLevelNone, the sign for a caller to stop.
    EXPECT_EQ(mgr.NextSibling(a).level, kLevelNone);
    a = mgr.FirstChild(a);
    EXPECT_EQ(a.deviceAddress, 5);
    EXPECT_EQ(mgr.NextSibling(a).deviceAddress, 6);
    a = mgr.FirstChild(a);
    EXPECT_EQ(a.level, kLevelBlock);
    EXPECT_EQ(mgr.NextSibling(a).level, kLevelNone);
    // Blocks are the lowest level, so a walk that goes down by FirstChild ends here.
    EXPECT_EQ(mgr.FirstChild(a).level, kLevelNone);
}

// New names are made from a base name, with _1, _2 and so on added while the name is taken.
TEST_F(ProjectMgrTest, ControllerNames) {
    mgr.AddController(new ControllerDefImpl(kModeLocal, 0, "Q387T"));
    EXPECT_STREQ(mgr.NewControllerNameForType(29), "Q387T_1");
    mgr.AddController(new ControllerDefImpl(kModeLocal, 0, "Q387T_1"));
    // Types 28 and 29 share one base name, so they also share its numbering: the plain name and _1
    // are taken, which leaves _2.
    EXPECT_STREQ(mgr.NewControllerNameForType(28), "Q387T_2");
    EXPECT_STREQ(mgr.NewControllerNameForType(26), "Tovrin");
    EXPECT_STREQ(mgr.NewControllerNameForType(5), "Narvel");
    EXPECT_STREQ(mgr.NewControllerName(), "Controller");
    mgr.AddController(new ControllerDefImpl(kModeLocal, 0, "X"));
    // Together with the plain X this takes 100 names, up to X_99.
    for (int i = 1; i < 100; ++i)
        mgr.AddController(new ControllerDefImpl(kModeLocal, 0, ("X_" + std::to_string(i)).c_str()));
    // The search stops after suffix 99 and gives dashes instead of a name, so a caller must not
    // take every result for a usable one.
    EXPECT_STREQ(mgr.MakeUniqueControllerName("X"), "----");
    EXPECT_FALSE(mgr.IsControllerNameFree("X_99"));
}

// Checks that the run-times are kept in step with the controllers when these are added, renamed,
// recreated and deleted.
TEST_F(ProjectMgrTest, RunTimesFollowTheControllers) {
    mgr.AddController(new ControllerDefImpl(kModeLocal, 0, "A"));
    mgr.InsertController(new ControllerDefImpl(kModeLocal, 0, "B"), 0);
    auto outside = std::make_unique<ControllerDefImpl>(kModeLocal, 0, "Outside");
    // Index 5 lies beyond the end of a list of two, so the controller is not listed and stays the
    // property of the unique_ptr. It still gets a run-time, as the check below shows.
    mgr.InsertController(outside.get(), 5);
    EXPECT_EQ(mgr.ControllerCount(), 2);
    EXPECT_STREQ(mgr.ControllerAt(0)->GetName(), "B");
    ASSERT_NE(mgr.GetControllerRT(Addr("Outside")), nullptr);
    EXPECT_EQ(mgr.GetControllerRT(Addr("nobody")), nullptr);
    factory.log.clear();

    ControllerRT* a = mgr.GetControllerRT(Addr("A"));
    mgr.RenameAddress(Addr("A"), Addr("A2"));
    // The same pointer under the new address: a rename moves the run-time and does not make
    // another, so what it was doing goes on.
    EXPECT_EQ(mgr.GetControllerRT(Addr("A2")), a);
    EXPECT_EQ(mgr.GetControllerRT(Addr("A")), nullptr);
    // The old run-time lets go of its ports before the new one is made.
    mgr.RecreateControllerRT(Addr("B"));
    EXPECT_EQ(factory.log, (std::vector<std::string>{"retired B", "created B", "released B"}));
    factory.log.clear();
    mgr.DeleteController(0);
    // B was inserted at index 0, so deleting that index retires B and then releases it. A's
    // run-time does not appear in the log.
    EXPECT_EQ(factory.log, (std::vector<std::string>{"retired B", "released B"}));
    EXPECT_EQ(mgr.ControllerCount(), 1);
    EXPECT_TRUE(mgr.IsModified());
    ControllerDef* defaults = mgr.DefaultController();
    // Asking again gives the same object, so callers share one default controller. It has a
    // run-time of its own under its fixed name.
    EXPECT_EQ(mgr.DefaultController(), defaults);
    EXPECT_NE(mgr.GetControllerRT(Addr("DefaultController")), nullptr);
    EXPECT_EQ(defaults->CommCount(), 1);
}

// A load makes run-times for listed and for nested controllers. Where two of them answer to one
// name, the later run-time replaces the earlier, so there is one for each name.
TEST_F(ProjectMgrTest, LoadRebuildsRunTimesIncludingNestedControllers) {
    ProjectMgrImpl source;
    source.AddController(new ControllerDefImpl(kModeLocal, 0, "Same"));
    // A file may hold two controllers of one name (older programs allowed it); adding refuses that.
    source.AddController(new ControllerDefImpl(kModeRemote, 0, "Other"))->SetName("Same");
    source.AddController(CreateDefaultController(kModeEsp, 0, "Esp"));
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    source.SaveToBuffer(&bytes, &length);
    std::unique_ptr<uint8_t[]> owned(bytes);
    const char* error = nullptr;
    ASSERT_TRUE(mgr.LoadFromBuffer(bytes, length, &error));
    // Each name is created twice. The second Same replaces the first, and Esp comes up once as a
    // listed controller and once as the one nested in its own device.
    EXPECT_EQ(factory.log,
              (std::vector<std::string>{"created Same", "retired Same", "created Same", "released Same",
                                        "created Esp", "retired Esp", "created Esp", "released Esp"}));
    // Four run-times were created and two of them replaced, so one for Same and one for Esp
    // remain.
    EXPECT_EQ(mgr.RunTimeCount(), 2u);
    // The nested controller is found by name although it is listed too; a fresh load replaces all.
    EXPECT_NE(mgr.FindController(Addr("Esp")), nullptr);
    factory.log.clear();
    ProjectMgrImpl empty;
    empty.SaveToBuffer(&bytes, &length);
    // The earlier buffer still belongs to owned; this second one needs an owner of its own, since
    // bytes now points to it.
    std::unique_ptr<uint8_t[]> emptyBytes(bytes);
    ASSERT_TRUE(mgr.LoadFromBuffer(bytes, length, &error));
    // All run-times are retired before the first of them is released, so none is destroyed while
    // another is still active.
    EXPECT_EQ(factory.log,
              (std::vector<std::string>{"retired Esp", "retired Same", "released Same", "released Esp"}));
    EXPECT_EQ(mgr.RunTimeCount(), 0u);
}

// A controller inside a device can be reached by address but has no index in the project's list.
// Its name counts as taken all the same, since an address could not tell it from a listed one.
TEST_F(ProjectMgrTest, NestedControllersAreFoundButNotListed) {
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 1, "Top"));
    auto nested = std::make_unique<ControllerDefImpl>(kModeEsp, 0, "Inner");
    c->CommAt(0)->DeviceAt(0)->SetNestedController(nested.get());
    EXPECT_EQ(mgr.FindController(Addr("Inner")), nested.get());
    EXPECT_EQ(mgr.IndexOfController("Inner"), -1);
    EXPECT_FALSE(mgr.IsControllerNameFree("Inner"));
    // The device holds a plain pointer to a controller owned by the unique_ptr. It must be cleared
    // before that goes out of scope, or the device would keep a dangling pointer.
    c->CommAt(0)->DeviceAt(0)->SetNestedController(nullptr);
}

// Addresses keep 47 characters of a name; longer controller and channel names are found by them.
TEST_F(ProjectMgrTest, LongNamesAreFoundThroughAddresses) {
    // Both names are longer than the 47 characters an address keeps, so every lookup below has to
    // compare the cut form.
    const std::string controllerName(60, 'C'), commName(60, 'L');
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, controllerName.c_str()));
    CommHandle comm(new CommDefImpl(kPortSerial, 0, commName.c_str()));
    c->AddComm(comm, -1);
    auto* device = new DeviceDefImpl(3, "D", 5, 0);
    device->AddBlock(BlockHandle(new AVFncBlkDef("AV1")));
    comm->InsertDevice(DeviceHandle(device), -1);
    // A copy of the device at address 5, placed at address 6. A record point on the source counts
    // once more for it.
    comm->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Copy", 5, 6)), -1);
    PointAddress point;
    device->MakeBlockPointAddress(&point, 0);
    ASSERT_EQ(std::strlen(point.controllerName), 47u);
    ASSERT_EQ(std::strlen(point.commName), 47u);

    EXPECT_EQ(mgr.FindController(point), c);
    EXPECT_EQ(mgr.FindComm(point), comm.Get());
    EXPECT_EQ(mgr.FindDevice(point), device);
    EXPECT_NE(mgr.FindBlock(point), nullptr);
    c->AssignRecordPoints({point});
    EXPECT_EQ(c->CountCopiedRecordPoints(), 1) << "the copy counts its source's point";

    PointAddress from = point, to = point;
    // The address still carries device and block. Setting the level to the channel makes the
    // rename one of the channel, not of the block.
    from.level = to.level = kLevelComm;
    CopyText(to.commName, "Short");
    mgr.RenameAddress(from, to);
    ASSERT_EQ(c->GetRecordPoints().size(), 1u);
    EXPECT_STREQ(c->GetRecordPoints()[0].commName, "Short");

    const int32_t comms = c->CommCount();
    // RenameAddress changed the record point but not the channel itself, so the old, cut name
    // still leads to the channel to delete.
    mgr.DeleteDef(from);
    EXPECT_EQ(c->CommCount(), comms - 1);
}

// A channel name that an address could not tell from another's is refused when added; a file made
// before that holds such names (of channels or controllers) loads whole and says so.
TEST_F(ProjectMgrTest, NamesAnAddressCannotTellApartAreRefusedOrWarnedOfOnLoad) {
    // The twin has the same 47 leading characters and differs only after them, exactly where an
    // address no longer looks.
    const std::string line(60, 'L'), twin = line.substr(0, 47) + "_second";
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, "Plant"));
    ASSERT_GE(c->AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, line.c_str())), -1), 0);
    EXPECT_FALSE(c->IsCommNameFree(twin.c_str()));
    EXPECT_FALSE(c->IsCommNameFree(line.c_str()));
    // A name of 46 characters fits an address whole and ends one character earlier, so the two can
    // be told apart.
    EXPECT_TRUE(c->IsCommNameFree(line.substr(0, 46).c_str()));
    const int32_t comms = c->CommCount();
    // Refusal is reported as -1 in place of an index, and the count below shows that nothing was
    // added.
    EXPECT_EQ(c->AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, twin.c_str())), -1), -1);
    EXPECT_EQ(c->CommCount(), comms);
    const std::string offered = c->MakeUniqueCommName(line.c_str());
    EXPECT_TRUE(c->IsCommNameFree(offered.c_str())) << offered;
    // An offered name must fit within 47 characters, otherwise its suffix could be cut off and the
    // name would clash again.
    EXPECT_LE(offered.size(), 47u);

    // A network controller is also the nested controller of its own first device: no clash with itself.
    mgr.AddController(CreateDefaultController(kModeEsp, 0, "Esp"));
    // Saves the manager and loads the bytes back into it, so what is checked is the warnings of a
    // real load.
    const auto reload = [this](const char** note) {
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        EXPECT_TRUE(mgr.SaveToBuffer(&bytes, &length));
        std::unique_ptr<uint8_t[]> owned(bytes);
        *note = nullptr;
        EXPECT_TRUE(mgr.LoadFromBuffer(bytes, length, note));
    };
    const char* note = nullptr;
    reload(&note);
    EXPECT_EQ(note, nullptr);
    EXPECT_TRUE(mgr.LoadWarnings().empty());

    // AddReadComm takes the channel that AddComm refused. It is the way to build a project such as
    // an older file may hold.
    mgr.ControllerAt(0)->AddReadComm(CommHandle(new CommDefImpl(kPortSerial, 0, twin.c_str())));
    mgr.AddController(CreateDefaultController(kModeLocal, 0, "Other"))->SetName("Plant");
    reload(&note);
    ASSERT_EQ(mgr.LoadWarnings().size(), 2u);
    EXPECT_THAT(mgr.LoadWarnings()[0],
                HasSubstr("the controllers \"Plant\" and \"Plant\" of the project have "
                          "the same name"));
    EXPECT_THAT(mgr.LoadWarnings()[1], HasSubstr("the comm channels \"" + line + "\" and \"" + twin +
                                                 "\" of the controller \"Plant\" agree in the first 47"));
    ASSERT_NE(note, nullptr);
    // The note carries only the first warning, with a prefix and a full stop; the full list has to
    // be read from LoadWarnings.
    EXPECT_EQ(std::string(note), "Warning: " + mgr.LoadWarnings()[0] + ".");
    EXPECT_EQ(mgr.ControllerAt(0)->CommCount(), comms + 1) << "the file is read whole";
    // Warnings alone do not set the flag, because nothing was dropped and the project still equals
    // its file.
    EXPECT_FALSE(mgr.IsModified());
}

// Two devices at one address on one channel, or two blocks of a device named alike in any letter case,
// are refused when added; a file that holds them (made before) is read whole and warns of them.
TEST_F(ProjectMgrTest, DevicesAtOneAddressAndBlocksNamedAlikeAreRefusedOrWarnedOfOnLoad) {
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, "Line1"));
    ASSERT_GE(c->AddComm(line, -1), 0);
    ASSERT_EQ(line->InsertDevice(DeviceHandle(new DeviceDefImpl(20, "Heater", 1, 0)), -1), 0);
    EXPECT_EQ(line->InsertDevice(DeviceHandle(new DeviceDefImpl(20, "Fan", 1, 0)), -1), -1);
    // Fan goes in at index 0 and moves Heater to index 1, which is why Heater is looked up by
    // address afterwards and not by its old index.
    EXPECT_EQ(line->InsertDevice(DeviceHandle(new DeviceDefImpl(20, "Fan", 2, 0)), 0), 0);
    EXPECT_EQ(line->DeviceCount(), 2);
    DeviceDef* heater = line->DeviceAt(line->IndexOfDeviceByAddress(1));
    ASSERT_GE(heater->AddBlock(BlockHandle(new AVFncBlkDef("Set"))), 0);
    // Block names are compared without regard to case, so sET is taken once Set exists, while Set2
    // is a different name.
    EXPECT_EQ(heater->AddBlock(BlockHandle(new AVFncBlkDef("sET"))), -1);
    EXPECT_GE(heater->AddBlock(BlockHandle(new AVFncBlkDef("Set2"))), 0);
    EXPECT_EQ(heater->CountBlocks(63), 2);

    // The AddRead calls skip the duplicate checks, as reading a file must. Pump now shares address
    // 2 with Fan, and SET shares its name with Set.
    line->AddReadDevice(DeviceHandle(new DeviceDefImpl(20, "Pump", 2, 0)));
    heater->AddReadBlock(BlockHandle(new AVFncBlkDef("SET")));
    const char* note = nullptr;
    LoadThroughBuffer(mgr, &note);
    ASSERT_EQ(mgr.LoadWarnings().size(), 2u);
    EXPECT_EQ(
        mgr.LoadWarnings()[0],
        "the project: the devices \"Fan\" and \"Pump\" on the channel \"Line1\" of the controller \"Plant\" "
        "have the same address 2, so a point address reaches only the first of them; give one of them "
        "another address in the project");
    EXPECT_THAT(mgr.LoadWarnings()[1],
                HasSubstr("\" of the device \"Heater\" (address 1) on the channel \"Line1\" "
                          "of the controller \"Plant\" have the same name in any letter case"));
    EXPECT_THAT(mgr.LoadWarnings()[1], HasSubstr("\"Set\""));
    EXPECT_THAT(mgr.LoadWarnings()[1], HasSubstr("\"SET\""));
    CommDef* read = mgr.ControllerAt(0)->CommAt(mgr.ControllerAt(0)->IndexOfComm("Line1"));
    ASSERT_NE(read, nullptr);
    // Fan, Heater and Pump are all there, and Heater keeps Set, Set2 and SET: a warning never
    // costs the user a device or block.
    EXPECT_EQ(read->DeviceCount(), 3) << "the file is read whole";
    EXPECT_EQ(read->DeviceAt(read->IndexOfDeviceByAddress(1))->CountBlocks(63), 3);
}

// Two devices of one name on a channel are read whole and noted; device addresses no line reaches are
// warned of; a device path that names such a device is refused, by address it is found.
TEST_F(ProjectMgrTest, DevicesNamedAlikeAndAddressesOutsideTheLineAreWarnedOfOnLoad) {
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, "Line1"));
    ASSERT_GE(c->AddComm(line, -1), 0);
    // The addresses sit on the edges of the range 1 to 247: 247 is the last valid one, 0 and 248
    // lie just outside. 257 would pass for 1 if it were cut to eight bits.
    for (const auto& [name, address] : std::vector<std::pair<const char*, int32_t>>{
             {"Boiler", 1}, {"Boiler", 2}, {"Room", 247}, {"Low", 0}, {"High", 248}, {"Far", 257}})
        line->AddReadDevice(DeviceHandle(new DeviceDefImpl(20, name, address, 0)));
    const char* note = nullptr;
    LoadThroughBuffer(mgr, &note);
    const std::string where = "on the channel \"Line1\" of the controller \"Plant\"";
    // Two devices of one name are each reached by their address: the project is whole, said as a note.
    EXPECT_THAT(
        mgr.LoadNotices(),
        ElementsAre("the project: two devices \"Boiler\" " + where +
                    " have the same name: a device path reaches each by its address, not by that name; "
                    "rename one of them in the project to reach it by name"));
    EXPECT_THAT(
        mgr.LoadWarnings(),
        ElementsAre(HasSubstr("the device \"Low\" " + where + " has the address 0, which no device"),
                    HasSubstr("the device \"High\" " + where + " has the address 248, which no device"),
                    HasSubstr("the device \"Far\" " + where +
                              " has the address 257, which no device on "
                              "a line can have (device addresses are 1 to 247)")));
    CommDef* read = mgr.ControllerAt(0)->CommAt(mgr.ControllerAt(0)->IndexOfComm("Line1"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->DeviceCount(), 6) << "the file is read whole";

    std::string error;
    // Taking the first Boiler could act on the wrong device, so the path is refused and the
    // message lists both addresses to choose from.
    EXPECT_EQ(FindDeviceByPath(&mgr, "Plant/Line1/Boiler", &error), nullptr);
    EXPECT_EQ(error,
              "The comm channel \"Line1\" has more than one device named \"Boiler\" (at addresses 1 and 2); "
              "give the device's address instead");
    // The last part of a path may be an address as well as a name; 2 picks the second Boiler
    // without doubt.
    DeviceDef* second = FindDeviceByPath(&mgr, "Plant/Line1/2", &error);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAddress(), 2);
    ASSERT_NE(FindDeviceByPath(&mgr, "Plant/Line1/Room", &error), nullptr);
}

// A formula longer than the 1023 characters the model keeps is refused with its length, never cut; one
// stored without its end in a file is told of as damage, not taken cut.
TEST_F(ProjectMgrTest, AFormulaLongerThanTheModelKeepsIsRefusedNotCut) {
    FXFncBlkDef fx("F1");
    // The longest formula that still leaves room for its terminator; one more character must be
    // refused.
    const std::string longest(1023, '1');
    std::string error;
    ASSERT_TRUE(fx.SetFormula(longest.c_str(), &error)) << error;
    EXPECT_EQ(std::string(fx.formula), longest);
    EXPECT_FALSE(fx.SetFormula((longest + "2").c_str(), &error));
    EXPECT_EQ(error, "the formula is 1024 characters long; a formula may hold at most 1023");
    EXPECT_EQ(std::string(fx.formula), longest) << "the formula is kept as it was";

    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, "Line1"));
    ASSERT_GE(c->AddComm(line, -1), 0);
    DeviceHandle device(new DeviceDefImpl(20, "Heater", 1, 0));
    auto* stored = new FXFncBlkDef("F1");
    // Filling the whole array leaves no terminator, so a reader that trusted the text would run
    // past its end.
    std::memset(stored->formula, '1', sizeof stored->formula);  // as a writer without the check stored it
    device->AddBlock(BlockHandle(stored));
    ASSERT_GE(line->InsertDevice(device, -1), 0);
    const char* note = nullptr;
    LoadThroughBuffer(mgr, &note);
    ASSERT_EQ(mgr.LoadWarnings().size(), 1u);
    EXPECT_THAT(mgr.LoadWarnings()[0],
                HasSubstr(": a formula of 1024 characters or more is longer than the 1023 "
                          "characters it may hold; the project was loaded as far as it goes"));
}

// Controller names beyond the 47 characters an address keeps: run-times, deletes, walks and
// renames reach them, and a second name that an address could not tell from one of them is refused.
TEST_F(ProjectMgrTest, LongControllerNamesKeepTheirRunTimesAndPlaceInTheTree) {
    // Each long name ends in this stem: Boiler_house_ adds 13 characters for 60 in all, and Zone_
    // adds 5 for 52. Their addresses differ early on, so cutting them causes no clash.
    const std::string stem(47, 'B');
    const std::string first = "Boiler_house_" + stem, second = "Short", third = "Zone_" + stem;
    mgr.AddController(CreateDefaultController(kModeLocal, 0, first.c_str()));
    mgr.AddController(CreateDefaultController(kModeLocal, 0, second.c_str()));
    mgr.AddController(CreateDefaultController(kModeLocal, 0, third.c_str()));
    const PointAddress firstAt = mgr.ControllerAt(0)->MakePointAddress();
    const PointAddress thirdAt = mgr.ControllerAt(2)->MakePointAddress();
    ASSERT_EQ(std::strlen(firstAt.controllerName), 47u);

    for (const PointAddress& at : {firstAt, thirdAt}) {
        ASSERT_NE(mgr.GetControllerRT(at), nullptr) << at.controllerName;
        // The recording run-time knows the full name it was made with, so this proves that the cut
        // address led to the right one.
        EXPECT_EQ(static_cast<projecttest::RecordingRT*>(mgr.GetControllerRT(at))->Name(),
                  mgr.FindController(at)->GetName());
    }
    EXPECT_STREQ(mgr.NextSibling(firstAt).controllerName, "Short");
    EXPECT_EQ(mgr.NextSibling(thirdAt).level, kLevelNone);

    // The same first 47 characters: an address could not tell the two apart.
    const std::string twin = first.substr(0, 47) + "_second";
    EXPECT_FALSE(mgr.IsControllerNameFree(twin.c_str()));
    // A refused controller is not taken over by AddController or InsertController, so the test
    // keeps it in a unique_ptr and frees it itself.
    auto refused = std::make_unique<ControllerDefImpl>(kModeLocal, 0, twin.c_str());
    EXPECT_EQ(mgr.AddController(refused.get()), nullptr);
    mgr.InsertController(refused.get(), 0);
    EXPECT_EQ(mgr.ControllerCount(), 3);
    const std::string offered = mgr.MakeUniqueControllerName(first.c_str());
    EXPECT_TRUE(mgr.IsControllerNameFree(offered.c_str())) << offered;
    EXPECT_LE(offered.size(), 47u);

    // Renamed to another long name: the run-time follows.
    ControllerDef* renamed = mgr.ControllerAt(2);
    const std::string newName = "Heating_" + stem;
    // The definition is renamed first, so that its new address can be made from it; RenameAddress
    // then moves the run-time from the old address to the new one.
    renamed->SetName(newName.c_str());
    const PointAddress renamedAt = renamed->MakePointAddress();
    mgr.RenameAddress(thirdAt, renamedAt);
    ASSERT_NE(mgr.GetControllerRT(renamedAt), nullptr);
    // The run-time still gives the name it was created with, which shows that it was moved and not
    // made anew.
    EXPECT_EQ(static_cast<projecttest::RecordingRT*>(mgr.GetControllerRT(renamedAt))->Name(), third);

    factory.log.clear();
    mgr.DeleteDef(firstAt);
    EXPECT_EQ(mgr.ControllerCount(), 2);
    EXPECT_EQ(mgr.FindController(firstAt), nullptr);
    EXPECT_EQ(mgr.GetControllerRT(firstAt), nullptr);
    EXPECT_EQ(factory.log, (std::vector<std::string>{"retired " + first, "released " + first}));
    // Of the three run-times, those of Short and the renamed controller remain.
    EXPECT_EQ(mgr.RunTimeCount(), 2u);
}

// Only one level of controllers nested in devices is read; a file that nests deeper says so.
TEST_F(ProjectMgrTest, ControllersNestedTooDeepAreReportedWhenLoaded) {
    // One level is allowed, two is the first depth too many, and 200 checks that very deep nesting
    // ends in the same message.
    for (const int levels : {1, 2, 200}) {
        SCOPED_TRACE(levels);
        ProjectMgrImpl source;
        ControllerDef* top = source.AddController(CreateDefaultController(kModeLocal, 0, "Top"));
        const auto nested = projecttest::NestControllers(top->CommAt(0), levels);
        const char* note = nullptr;
        LoadThroughBuffer(source, &note);
        const bool tooDeep = levels > 1;
        EXPECT_EQ(note != nullptr, tooDeep);
        if (note) {
            EXPECT_NE(std::string(note).find("2 or more levels deep"), std::string::npos) << note;
        }
        // Controllers below the first level are left out of the loaded project, so it differs from
        // its file and counts as modified.
        EXPECT_EQ(mgr.IsModified(), tooDeep) << "the project no longer is what the file holds";
        // The nested controllers hang on the channel's last device. They are detached before
        // nested and source are destroyed at the end of the round.
        top->CommAt(0)->DeviceAt(top->CommAt(0)->DeviceCount() - 1)->SetNestedController(nullptr);
    }
}

// Items and record points hold addresses as text, so a rename has to be carried into each of them;
// otherwise they would point to nothing.
TEST_F(ProjectMgrTest, RenamesReachPagesAndDeletesUpdateTheTree) {
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, "C1"));
    PageDef* page = mgr.AddPage("P");
    auto* shown = static_cast<PointItemDef*>(PointItem(page, "C1", "InternalComm", "247", "AI1"));
    // Names a controller other than the renamed one and must stay unchanged: only items whose
    // address matches are rewritten.
    auto* other = static_cast<PointItemDef*>(PointItem(page, "C9", "InternalComm", "247", "AI1"));
    mgr.RenameAddress(Addr("C1"), Addr("Boiler"));
    EXPECT_STREQ(shown->GetPointRecord()->controllerName, "Boiler");
    EXPECT_STREQ(other->GetPointRecord()->controllerName, "C9");
    // The address uses the controller's new name, since that is what the item holds after the
    // first rename.
    mgr.RenameAddress(Addr("Boiler", "InternalComm", 247, "AI1"), Addr("Boiler", "InternalComm", 247, "Tin"));
    EXPECT_STREQ(shown->GetPointRecord()->blockName, "Tin");

    // The controller's record points follow a channel rename told to the project.
    c->SetName("C1");
    BlockHandle block;
    c->CommAt(0)->DeviceAt(0)->BlockAt(&block, 0);
    c->AssignRecordPoints({Addr("C1", "InternalComm", 247, block->GetName())});
    mgr.RenameAddress(Addr("C1", "InternalComm"), Addr("C1", "Inner2"));
    ASSERT_EQ(c->GetRecordPoints().size(), 1u);
    EXPECT_STREQ(c->GetRecordPoints()[0].commName, "Inner2");

    EXPECT_EQ(c->CommCount(), 1);
    // Deletes from the bottom up, device, channel, controller, so that each level can be checked
    // while its parent still exists.
    mgr.DeleteDef(Addr("C1", "InternalComm", 247));
    EXPECT_EQ(c->CommAt(0)->DeviceCount(), 0);
    mgr.DeleteDef(Addr("C1", "InternalComm"));
    EXPECT_EQ(c->CommCount(), 0);
    mgr.DeleteDef(Addr("C1"));
    EXPECT_EQ(mgr.ControllerCount(), 0);
}

TEST_F(ProjectMgrTest, TitleAndRecords) {
    mgr.SetTitle("");
    // The title was empty already, so setting it to the same text is no change.
    EXPECT_FALSE(mgr.IsModified());
    mgr.SetTitle("Plant");
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_STREQ(mgr.GetTitle(), "Plant");
    mgr.AddRecord(std::string(200, 'a').c_str(), nullptr, "Home.htm");
    ASSERT_EQ(mgr.RecordCount(), 1);
    // The 200 characters given are cut to the 127 that fit in the record before the terminator,
    // and a null text is stored as an empty one.
    EXPECT_EQ(std::strlen(mgr.RecordAt(0)->accountName), 127u);
    EXPECT_STREQ(mgr.RecordAt(0)->accountText, "");
    EXPECT_EQ(mgr.RecordAt(1), nullptr);
    // With one record, index 3 does not exist and the call does nothing, as the next delete still
    // finds its record.
    mgr.DeleteRecord(3);
    mgr.DeleteRecord(0);
    EXPECT_EQ(mgr.RecordCount(), 0);
}

TEST_F(ProjectMgrTest, PagesCopiesAndNames) {
    PageDef* main = mgr.AddPage("Main");
    LinkItem(main, "Page4");
    mgr.AddPage("Page4");
    mgr.AddPage("Page5");
    // An array and not a literal, because MakeUniquePageName cuts the digits off in place: Page3
    // becomes Page. With Page4 and Page5 taken, the result is Page6.
    char base[256] = "Page3";
    EXPECT_STREQ(mgr.MakeUniquePageName(base), "Page6");
    EXPECT_STREQ(base, "Page");
    PageDef* copy = mgr.CopyPage(0, "Main copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->Name(), "Main copy");
    // The copied item must belong to the copy; left with its old parent, it would refer to a page
    // that can be deleted on its own.
    EXPECT_EQ(copy->ItemAt(0)->Parent(), copy);
    EXPECT_EQ(copy->Parent(), &mgr);
    EXPECT_EQ(mgr.CopyPage(9, "x"), nullptr);
    EXPECT_EQ(mgr.IndexOfPage("Main copy"), 3);
    mgr.DeletePage(0);
    EXPECT_EQ(mgr.IndexOfPage("Main"), -1);
    mgr.DeletePage(7);
    // Four pages less the deleted Main leaves three; index 7 is out of range and ignored.
    EXPECT_EQ(mgr.PageCount(), 3);
}

// The links form a circle, A to B to C and back to A, with one more link to a page that does not
// exist.
TEST_F(ProjectMgrTest, LinksBetweenPages) {
    PageDef* a = mgr.AddPage("A");
    PageDef* b = mgr.AddPage("B");
    PageDef* c = mgr.AddPage("C");
    LinkItem(a, "B");
    LinkItem(a, "Missing");
    LinkItem(b, "C");
    LinkItem(c, "A");
    RefHolder<MutableNameList> list(CreateMutableNameList());
    // Each page is listed once, which is what ends the walk round the circle. The missing page is
    // left out, so the count is 3 with the start page included.
    EXPECT_EQ(mgr.CollectLinkedPages("A", list.Get()), 3);
    ASSERT_EQ(list->Count(), 3);
    EXPECT_STREQ(list->Name(0), "A");
    EXPECT_STREQ(list->Name(1), "B");
    EXPECT_STREQ(list->Name(2), "C");
    // A negative result tells an unknown start page from one that exists.
    EXPECT_LT(mgr.CollectLinkedPages("Nope", list.Get()), 0);
    const bool before = mgr.IsModified();
    // Only links to the page are rewritten. The page keeps its own name, so whoever renames a page
    // has to do both.
    mgr.RenameReferences("C", "See");
    EXPECT_STREQ(static_cast<vLinkItemDef*>(b->ItemAt(0)->GetItem())->linkedPage, "See");
    EXPECT_STREQ(c->Name(), "C");
    EXPECT_EQ(mgr.IsModified(), before);
}

TEST_F(ProjectMgrTest, ResolvePagePointsTakesBlockData) {
    ControllerDef* c = mgr.AddController(CreateDefaultController(kModeLocal, 0, "C1"));
    DeviceDef* io = c->CommAt(0)->DeviceAt(0);
    BlockHandle block;
    io->BlockAt(&block, 0);
    CopyText(block->valueFormat.units, "degC");
    block->valueFormat.max = 55.0f;
    PageDef* page = mgr.AddPage("P");
    PageDef* linked = mgr.AddPage("Q");
    LinkItem(page, "Q");
    // This item lies on the linked page Q and not on P, so it is filled in only if resolving P
    // follows its links.
    auto* follows =
        static_cast<PointItemDef*>(PointItem(linked, "C1", "InternalComm", "247", block->GetName()));
    auto* fixed = static_cast<PointItemDef*>(PointItem(page, "C1", "InternalComm", "247", block->GetName()));
    // With followDefinition at 0 the item keeps its own units and range, even though its address
    // leads to the same block.
    fixed->GetPointRecord()->followDefinition = 0;
    auto graph = std::make_unique<vHistGraphItemDef>();
    graph->entries.resize(1);
    CopyText(graph->entries[0].controllerName, "C1");
    CopyText(graph->entries[0].commName, "InternalComm");
    CopyText(graph->entries[0].deviceAddress, "247");
    CopyText(graph->entries[0].blockName, block->GetName());
    // A label of only a space and a comma counts as blank, so the block's name takes its place.
    CopyText(graph->entries[0].label, " ,");
    // Taken now because the graph is handed to the page below. The pointer holds only as long as
    // the entries are not resized.
    auto* curve = &graph->entries[0];
    page->AddItem(WrapStoredItem(graph.release(), page));
    mgr.ResolvePagePoints("P");
    EXPECT_STREQ(follows->GetPointRecord()->units, "degC");
    EXPECT_FLOAT_EQ(follows->GetPointRecord()->rangeMax, 55.0f);
    EXPECT_STREQ(fixed->GetPointRecord()->units, "");
    EXPECT_STREQ(curve->units, "degC");
    EXPECT_STREQ(curve->label, block->GetName());
}

// Objects such as images live as long as an item shows them; listing them or changing the items'
// references clears out the rest.
TEST_F(ProjectMgrTest, NamedObjects) {
    PageDef* page = mgr.AddPage("P");
    vImgItemDef* img = ImageItem(page, "used.png");
    mgr.SetObject("used.png", CreateBlob(3));
    mgr.SetObject("unused.png", CreateBlob(1));
    // Storing null under a name leaves no object there, as the lookup below shows.
    mgr.SetObject("empty", nullptr);
    EXPECT_EQ(mgr.GetObject("used.png")->Size(), 3);
    EXPECT_EQ(mgr.GetObject("empty"), nullptr);
    const char* error = nullptr;
    // Saving clears the flag, so that if it is set after the listing, the listing itself has set
    // it.
    ASSERT_TRUE(mgr.SaveAs(folder.Path("objects.prj").c_str(), &error)) << error;
    // Listing removes what no item shows, and the project is modified by it.
    std::unique_ptr<NameList> names(mgr.GetObjectNames());
    ASSERT_EQ(names->Count(), 1);
    EXPECT_STREQ(names->Name(0), "used.png");
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_EQ(mgr.GetObject("unused.png"), nullptr);
    ASSERT_TRUE(mgr.Save(&error)) << error;
    names.reset(mgr.GetObjectNames());
    EXPECT_EQ(names->Count(), 1);
    EXPECT_FALSE(mgr.IsModified()) << "nothing removed, nothing modified";

    mgr.SetObject("unused.png", CreateBlob(1));
    // An object that an item still shows is kept, and the call says so by returning false; a blank
    // name removes nothing either.
    EXPECT_FALSE(mgr.RemoveUnusedObject("used.png"));
    EXPECT_FALSE(mgr.RemoveUnusedObject(" "));
    EXPECT_TRUE(mgr.RemoveUnusedObject("unused.png"));
    EXPECT_EQ(mgr.GetObject("unused.png"), nullptr);

    vImgItemDef replacement;
    CopyText(replacement.imageName, "new.png");
    replacement.imageReference = 1;
    CopyText(replacement.path, "/x/new.png");
    // Items showing the old name take over the name and path of the replacement. It may live on
    // the stack, since only its values are used.
    mgr.UpdateImgItemRefs("used.png", &replacement);
    EXPECT_STREQ(img->imageName, "new.png");
    EXPECT_STREQ(img->path, "/x/new.png");
    EXPECT_EQ(mgr.GetObject("used.png"), nullptr);  // no longer shown, so removed
}

TEST_F(ProjectMgrTest, PageFilesThroughTheManager) {
    PageDef* main = mgr.AddPage("Main");
    LinkItem(main, "X");
    const auto path = folder.Path("main.page");
    const char* error = nullptr;
    // There is one page, at index 0, so index 4 fails and writes nothing of use.
    EXPECT_FALSE(mgr.SavePageFile(path.c_str(), 4, &error));
    ASSERT_TRUE(mgr.SavePageFile(path.c_str(), 0, &error));
    ASSERT_TRUE(mgr.Save(&error) == false);  // no path yet; the flag stays
    PageDef* loaded = mgr.LoadPageFile(path.c_str(), &error);
    ASSERT_NE(loaded, nullptr);
    // A page named Main exists already, so the loaded one gets a number to keep page names unique.
    EXPECT_STREQ(loaded->Name(), "Main2");
    EXPECT_EQ(mgr.PageAt(1), loaded);
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_EQ(mgr.LoadPageFile(folder.Path("none").c_str(), &error), nullptr);
    EXPECT_NE(std::string(error).find("none"), std::string::npos);
}

// A viewer file wraps the project between a fixed text field and a number in front and one flag
// byte at the end.
TEST_F(ProjectMgrTest, ViewerFiles) {
    const auto path = folder.Path("p.prj");
    LoadGenerated(path);
    mgr.AddPage("View");
    char text[256];  // a full field without a terminator is written whole
    for (int i = 0; i < 256; ++i) text[i] = static_cast<char>(i + 1);
    const auto viewer = folder.Path("p.viewer");
    const char* error = nullptr;
    ASSERT_TRUE(mgr.SaveViewerFile(viewer.c_str(), text, 0x1122334455667788ull, 0xA5, &error));
    // Writing a viewer file is an export: it does not count as saving the project, and the
    // project's own path stays.
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_STREQ(mgr.GetPath(), path.c_str());

    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    mgr.SaveToBuffer(&bytes, &length);
    std::unique_ptr<uint8_t[]> owned(bytes);
    const auto file = projecttest::ReadFile(viewer);
    ASSERT_EQ(file.size(), 256u + 8u + length + 1u);
    // The project starts at byte 264, after 256 bytes of text and 8 of number, and runs up to the
    // last byte, which is the flag.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 264, file.end() - 1),
              std::vector<uint8_t>(bytes, bytes + length));

    ProjectMgrImpl other;
    char readText[256] = {};
    uint64_t value = 0;
    uint8_t flag = 0;
    ASSERT_TRUE(other.LoadViewerFile(viewer.c_str(), readText, &value, &flag, &error));
    EXPECT_EQ(std::memcmp(readText, text, 256), 0);
    EXPECT_EQ(value, 0x1122334455667788ull);
    EXPECT_EQ(flag, 0xA5);
    EXPECT_EQ(other.PageCount(), 1);
    EXPECT_STREQ(other.GetPath(), viewer.c_str());

    const std::string missing = folder.Path("missing.viewer");
    EXPECT_FALSE(other.LoadViewerFile(missing.c_str(), readText, &value, &flag, &error));
    EXPECT_EQ(std::string(error), "Error: Can't open file, Loading Viewer file " + missing + ".");
    // The page from the earlier load is still there, so a failed viewer load keeps the previous
    // project just as Load does.
    EXPECT_EQ(other.PageCount(), 1);

    // A short text is copied up to its terminator: nothing past its end is read.
    auto shortText = std::make_unique<char[]>(4);
    std::memcpy(shortText.get(), "abc", 4);
    ASSERT_TRUE(mgr.SaveViewerFile(viewer.c_str(), shortText.get(), 1, 0, &error));
    const auto framed = projecttest::ReadFile(viewer);
    // The rest of the field is filled with zeros, so no leftover memory gets into the file.
    std::vector<uint8_t> field(256, 0);
    std::memcpy(field.data(), "abc", 3);
    EXPECT_EQ(std::vector<uint8_t>(framed.begin(), framed.begin() + 256), field);
}

TEST_F(ProjectMgrTest, AProjectTooLargeForMemoryIsNotSavedToABuffer) {
    mgr.SetObject("big", CreateBlob(100000000));
    // Both results start with values that are not empty, so the checks prove that the failed call
    // resets them. A caller may then free the pointer without asking first.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&folder);
    uint32_t length = 1;
    const char* error = nullptr;
    EXPECT_FALSE(mgr.SaveToBuffer(&bytes, &length, &error));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("too large"), std::string::npos) << error;
}

// A damaged end does not make a load fail: what could be read is kept, and the message comes with
// a result of true.
TEST_F(ProjectMgrTest, FileCutShortLoadsAndSaysSo) {
    const auto path = folder.Path("p.prj");
    LoadGenerated(path);
    auto bytes = projecttest::ReadFile(path);
    bytes.resize(bytes.size() - 100);
    const auto cut = folder.Path("cut.prj");
    projecttest::WriteFile(cut, bytes);
    const char* error = nullptr;
    ASSERT_TRUE(mgr.Load(cut.c_str(), 0, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("cut short"), std::string::npos);
    // The project in memory holds less than a complete file would, so it counts as modified.
    EXPECT_TRUE(mgr.IsModified());
    EXPECT_GE(mgr.ControllerCount(), 1);
}

TEST_F(ProjectMgrTest, PathsThatDoNotFitAreRefused) {
    const std::string longPath = folder.Path(std::string(300, 'p'));
    const char* error = nullptr;
    EXPECT_FALSE(mgr.SaveAs(longPath.c_str(), &error));
    // A path that is too long is never taken over, unlike one whose folder is missing, which stays
    // set after the failed SaveAs.
    EXPECT_STREQ(mgr.GetPath(), "");
    EXPECT_FALSE(mgr.Load(longPath.c_str(), 0, &error));
}

TEST_F(ProjectMgrTest, ProgramBuilderReadsControllerSettings) {
    ControllerDef* c = mgr.AddController(new ControllerDefImpl(kModeRemote, 0, "Remote"));
    // The settings are copied, changed and set as a whole, so the fields not named here keep their
    // values.
    ControllerServerSettings settings = c->GetServerSettings();
    CopyText(settings.host, "10.0.0.9");
    settings.port = 9000;
    c->SetServerSettings(settings);
    ovProgParentImpl parent(&mgr);
    ControllerServerSettings out;
    // A mark to show that a failed lookup leaves the caller's settings alone.
    CopyText(out.host, "untouched");
    EXPECT_FALSE(parent.GetControllerSettings("Nobody", &out));
    EXPECT_STREQ(out.host, "untouched");
    ASSERT_TRUE(parent.GetControllerSettings("Remote", &out));
    EXPECT_STREQ(out.host, "10.0.0.9");
    EXPECT_EQ(out.port, 9000u);
}

// Writes its deletion into the factory's log, beside the run-time's release.
class LoggedController : public ControllerDefImpl {
public:
    LoggedController(std::vector<std::string>* log, const char* name)
        : ControllerDefImpl(kModeLocal, 0, name), log_(log) {}
    // The body runs before the base class is destroyed, so the name can still be read. The log
    // must outlive the controller.
    ~LoggedController() override { log_->push_back(std::string("deleted ") + GetName()); }

private:
    std::vector<std::string>* log_;
};

// When the manager goes, its run-times must be released before the controllers they were made for
// are deleted.
TEST(ProjectMgrLifetime, RunTimesGoBeforeTheDefinitions) {
    RecordingFactory factory;
    {
        auto* mgr = new ProjectMgrImpl(&factory);
        mgr->AddController(new LoggedController(&factory.log, "A"));
        RefHolder<ProjectMgr>& holder = ProcessProjectMgr();
        holder = RefHolder<ProjectMgr>(mgr);
        EXPECT_NE(holder->FindController(Addr("A")), nullptr);
        // Gives up the last reference, so the manager is deleted here while the factory and its
        // log still exist, and not when the process ends.
        holder.Release();
    }
    // There is no retired entry: unlike DeleteController, the manager's end releases the run-time
    // without retiring it first.
    EXPECT_EQ(factory.log, (std::vector<std::string>{"created A", "released A", "deleted A"}));
}
