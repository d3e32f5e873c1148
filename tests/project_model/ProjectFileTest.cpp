// The project file: its layout, every version gate of the reader, backup copies of older files,
// conversions of older pages and images, and files that are no project or are cut short.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ProjectFile.h"
#include "tests/project_model/PageTestSupport.h"
#include "tests/project_model/ProjectTestSupport.h"
#include "tools/tools_src/HexText.h"
#include "tools/tools_src/TextBasics.h"

using projecttest::TempFolder;
using testrec::RecordBuilder;

namespace {

class CountingParent : public ProjectParent {
public:
    void Modified(uint32_t) override { ++controllerChanges; }
    PointAddress MakePointAddress(ControllerDef*, int64_t, int64_t) override { return PointAddress(); }
    void Modified() override { ++pageChanges; }
    FncBlkDef* FindBlock(PointAddress) override { return nullptr; }
    int controllerChanges = 0;
    int pageChanges = 0;
};

// Writes the model to a memory stream and copies the result out through the stream's Blob view.
// The copy is needed because the stream, and the blob with it, is gone when the function returns.
std::vector<uint8_t> Bytes(const ProjectData& data) {
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(4096));
    WriteProjectFile(stream.get(), &data);
    const Blob& blob = *stream;
    return std::vector<uint8_t>(blob.Data(), blob.Data() + blob.Size());
}

// What one read gave: error stays null unless the reader sets it, and notes tells how the file was
// loaded (legacy, converted, cutShort).
struct ReadResult {
    bool ok = false;
    const char* error = nullptr;
    ProjectReadNotes notes;
};

// Reads a project from memory. With path left null the reader has no file name to work from, and
// no back-up copy is made.
ReadResult Read(const std::vector<uint8_t>& bytes, ProjectData* data, ProjectParent* parent = nullptr,
                const char* path = nullptr) {
    // The memory stream takes a writable pointer, so it gets a copy of the const input. The copy
    // is declared before the stream and therefore outlives it.
    std::vector<uint8_t> copy = bytes;
    std::unique_ptr<bStream> stream(CreatebStreamMem(copy.data(), static_cast<uint32_t>(copy.size())));
    ReadResult r;
    r.ok = ReadProjectFile(stream.get(), data, parent, path, &r.error, &r.notes);
    return r;
}

// An older page record (pages of files 5002 to 5505) holding one image-less text item.
void LegacyPageRecord(RecordBuilder& b, const char* name) {
    // Begin takes the record's type, then its version. The two inner records are closed by their
    // own End; the last End closes the page record around them.
    b.Begin(1, 100).F64(0.75).Fixed(name, 256).U32(1).U32(4);
    b.Begin(2, 100).I32(1).I32(2).I32(3).I32(4).End();
    b.Begin(3, 100).U32(0).Fixed("text", 256).End();
    b.Fixed("", 256).End();
}

// A current page record whose single item is an image item holding `image`.
void PageRecordWithImage(RecordBuilder& b, const char* name, const char* image) {
    b.Begin(6500, 104);
    b.Begin(8013, 201).String(name).String(name).String("").I32(101).F64(0.75).I32(0).I32(0);
    b.String("").I32(0).I32(0).I32(240).I32(240).I32(240).End();
    b.U32(1).I32(7);
    pagetest::Base(b, 7);
    // The image is stored as its length and then its raw bytes, with no terminator: "same picture"
    // gives 12 and twelve bytes.
    b.Begin(8007, 203).I32(static_cast<int32_t>(std::strlen(image))).Raw(image, std::strlen(image));
    b.String("/p.png").I32(0).U8(0).U8(0).U8(0).String("").End();
    b.I32(1700).I32(900).End();
}

// A project file of `version` without controllers, holding what that version carries.
std::vector<uint8_t> ProjectOfVersion(uint32_t version, const char* versionText,
                                      const std::vector<const char*>& pages, bool imagePages = false) {
    // Fields are added in file order, each behind the version that brought it in. A new field
    // needs its own gate here, or the cases for older versions would hold bytes those versions
    // never had.
    RecordBuilder b;
    b.Begin(1123456789, version);
    // Files below 5303 carry no version text, so versionText is ignored for them and the reader
    // has to supply one.
    if (version >= 5303) b.String(versionText);
    // The number of controllers, which stands in files of any version.
    b.U32(0);
    if (version >= 5002) {
        b.U32(static_cast<uint32_t>(pages.size()));
        for (const char* p : pages) {
            // 5506 is where the page layout changes: 5505 still gets the old record, 5506 the
            // current one.
            if (version < 5506)
                LegacyPageRecord(b, p);
            else if (imagePages)
                PageRecordWithImage(b, p, "same picture");
            else
                PageRecordWithImage(b, p, "");
        }
    }
    // From 5405 on the file carries its own account record, with the name, text and home page in
    // fixed-width fields, followed by the project title.
    if (version >= 5405) {
        b.U32(1).Fixed("Owner", 128).Fixed("secret", 64).Fixed("Plant.htm", 256);
        b.String("My title");
    }
    // From 5607 on named objects follow: here one, "logo.png", with a length of 2 and the bytes 7
    // and 8.
    if (version >= 5607) b.U32(1).String("logo.png").I32(2).U8(7).U8(8);
    b.End();
    return b.Bytes();
}

}  // namespace

TEST(ProjectFile, EmptyProjectLayout) {
    ProjectData data;
    // The text held in the model must not reach the file: the writer puts its own "V626" there, as
    // the expected bytes show.
    CopyText(data.versionText, "held text");
    RecordBuilder b;
    // After the version text come the counts of controllers, pages and account records, then the
    // title and the count of objects. An empty project still writes each of them.
    b.Begin(1123456789, 5607).String("V626").U32(0).U32(0).U32(0).String("").U32(0).End();
    EXPECT_BYTES_EQ(b.Bytes(), Bytes(data));
}

TEST(ProjectFile, GeneratedProjectReadsBackByteForByte) {
    projectgen::DeterministicModel deterministic;
    ProjectData data;
    // release hands each generated controller over to the project's own holder, so the loop's
    // pointer no longer owns it.
    for (auto& c : projectgen::MakeProject(projectgen::Profile{2, 2, 3, 8, 5}))
        data.controllers.emplace_back(c.release());
    data.pages.emplace_back(new PageDef(nullptr, "Home"));
    data.pages.emplace_back(new PageDef(nullptr, "Boiler"));
    auto record = MakeRef<ProjectRecord>();
    CopyText(record->accountName, "Admin");
    CopyText(record->homePage, "Home.htm");
    data.records.push_back(record);
    CopyText(data.title, "Plant");
    // The names go in as b, a, c, so the later check that "a.png" comes first shows that objects
    // are kept by name and not by order of insertion.
    data.objects["b.png"] = RefHolder<Blob>(CreateBlob(0));
    data.objects["a.png"] = RefHolder<Blob>(CopyBlob(nullptr));
    data.objects["c.png"] = RefHolder<Blob>();  // an object without data is written as an empty blob
    const auto bytes = Bytes(data);

    CountingParent parent;
    ProjectData read;
    ReadResult r = Read(bytes, &read, &parent);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.notes.cutShort);
    EXPECT_FALSE(r.notes.converted);
    EXPECT_STREQ(read.versionText, "V626");
    ASSERT_EQ(read.controllers.size(), 2u);
    EXPECT_STREQ(read.controllers[1]->GetName(), data.controllers[1]->GetName());
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_STREQ(read.pages[1]->Name(), "Boiler");
    // Pages read from a file belong to the parent given to the reader, though the pages that were
    // written had none.
    EXPECT_EQ(read.pages[0]->Parent(), &parent);
    // Loading must not count as an edit, or a project just opened would already have reported page
    // changes.
    EXPECT_EQ(parent.pageChanges, 0);
    EXPECT_STREQ(read.title, "Plant");
    EXPECT_STREQ(read.records[0]->homePage, "Home.htm");
    ASSERT_EQ(read.objects.size(), 3u);
    EXPECT_EQ(read.objects.begin()->first, "a.png");
    // Writing the read model again covers what the single checks above leave out, including
    // "c.png": a missing blob and the empty one read in its place must give the same bytes.
    EXPECT_BYTES_EQ(bytes, Bytes(read));
}

// Rows sit on both sides of the gates, such as 5302 without a version text, and 5404 and 5405
// around the stored account record. 5700 is above the version the writer uses and is still read,
// with the 5607 layout.
TEST(ProjectFile, VersionGates) {
    struct Case {
        uint32_t version;
        const char* versionText;
        std::vector<const char*> pages;
        // The text the reader must report. It is "43x" where the file is too old to carry one, as
        // for 5001 and 5302.
        const char* expectText;
        // Can be less than the number of pages listed: the 5001 row names one, but files below
        // 5002 hold no pages, so 0 are read.
        size_t pagesRead;
        // Below 5405 the home page is picked from the page names: "myhome" wins over "Start" and
        // "Home1", while "Start" and "Plant" give the first page. From 5405 on it is the stored
        // "Plant.htm".
        const char* homeRecord;  // null: no record made from the pages
        const char* title;
    } cases[] = {
        {5001, "", {"Home"}, "43x", 0, nullptr, ""},
        {5302, "", {"Start"}, "43x", 1, "Start.htm", ""},
        {5404, "V5", {"Start", "Home1", "myhome"}, "V5", 3, "myhome.htm", ""},
        {5404, "V5", {"Start", "Plant"}, "V5", 2, "Start.htm", ""},
        {5404, "V5", {}, "V5", 0, nullptr, ""},
        {5405, "V5", {"Start"}, "V5", 1, "Plant.htm", "My title"},
        {5506, "V6", {"Home"}, "V6", 1, "Plant.htm", "My title"},
        {5607, "V626", {"Home"}, "V626", 1, "Plant.htm", "My title"},
        {5700, "V7", {}, "V7", 0, "Plant.htm", "My title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ProjectData data;
        ReadResult r = Read(ProjectOfVersion(c.version, c.versionText, c.pages), &data);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_STREQ(data.versionText, c.expectText);
        EXPECT_EQ(data.pages.size(), c.pagesRead);
        EXPECT_STREQ(data.title, c.title);
        if (c.homeRecord) {
            // Must stop the test on failure, because the lines below index records[0].
            ASSERT_EQ(data.records.size(), 1u);
            EXPECT_STREQ(data.records[0]->homePage, c.homeRecord);
            // A record made from the pages gets the account "Admin" with an empty text; one read
            // from the file keeps its stored "secret".
            if (c.version < 5405) {
                EXPECT_STREQ(data.records[0]->accountName, "Admin");
                EXPECT_STREQ(data.records[0]->accountText, "");
            } else {
                EXPECT_STREQ(data.records[0]->accountText, "secret");
            }
        } else {
            EXPECT_TRUE(data.records.empty());
        }
        // 5607 files hold one object; older ones with current pages move the (empty) image of their item.
        const bool imageMoved = c.version >= 5506 && c.version < 5607 && c.pagesRead > 0;
        // The condition groups as (5607 or later, or imageMoved) ? 1 : 0. So 5506 with one page
        // gives 1, 5405 gives 0 because its page holds a text item, and 5700 gives 1 from
        // "logo.png" although it has no pages.
        EXPECT_EQ(data.objects.size(), c.version >= 5607 || imageMoved ? 1u : 0u);
        // Older page records are converted (and say so); current ones are read as they stand.
        EXPECT_EQ(r.notes.converted, c.version < 5607 && c.pagesRead > 0);
    }
}

TEST(ProjectFile, RefusedFiles) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error;
    };
    RecordBuilder tooNew, wrongType, typeZeroNew, headerOnly, typeZeroLegacyHeaderOnly;
    // 5707 is refused as too new, while 5700 in the version gates test still loads, so a higher
    // number alone is no reason to refuse.
    tooNew.Begin(1123456789, 5707).String("V9").End();
    headerOnly.Begin(1123456789, 5607).End();
    // Type 0 with legacy version 700 and no body is refused. The same bare header with the project
    // type 1123456789 is accepted in the legacy import test.
    typeZeroLegacyHeaderOnly.Begin(0, 700).End();
    std::vector<uint8_t> headerClaimingABody = headerOnly.Bytes();
    // Offset 8 holds the low byte of the record's length, after the type at 0 and the version at
    // 4. The header now promises 100 bytes that do not follow.
    headerClaimingABody[8] = 100;  // the body the header announces is not there
    wrongType.Begin(1123456790, 5607).End();
    typeZeroNew.Begin(0, 707).End();
    // The rows copy the builders' bytes, so each record must be ended before this point. They also
    // cover an empty file, one shorter than a header, and files of nothing but zeros.
    const Case cases[] = {
        {{}, kNotAProjectFile},
        {{1, 2, 3, 4, 5}, kNotAProjectFile},
        {wrongType.Bytes(), kNotAProjectFile},
        {typeZeroNew.Bytes(), kNotAProjectFile},
        {std::vector<uint8_t>(12, 0), kNotAProjectFile},
        {std::vector<uint8_t>(4096, 0), kNotAProjectFile},
        {headerOnly.Bytes(), kNotAProjectFile},
        {headerClaimingABody, kNotAProjectFile},
        {typeZeroLegacyHeaderOnly.Bytes(), kNotAProjectFile},
        {tooNew.Bytes(), kMadeByNewerVersion},
    };
    for (const Case& c : cases) {
        ProjectData data;
        ReadResult r = Read(c.bytes, &data);
        EXPECT_FALSE(r.ok);
        EXPECT_STREQ(r.error, c.error);
        // A refused file must leave no controllers behind in the caller's model.
        EXPECT_TRUE(data.controllers.empty());
    }
    ProjectData data;
    const char* error = nullptr;
    // A null stream is reported as a file that can't be opened, not as one of the wrong kind.
    EXPECT_FALSE(ReadProjectFile(nullptr, &data, nullptr, nullptr, &error));
    EXPECT_STREQ(error, "Can't open file");
    // The other checks compare against the constants themselves, so the wording the user sees is
    // pinned down here.
    EXPECT_STREQ(kMadeByNewerVersion,
                 "Cannot Open Project! This project was made by newer version, and cannot be opened");
    EXPECT_STREQ(kNotAProjectFile, "File is not a Ovelta Project file");
}

TEST(ProjectFile, OldVersionsGoToTheLegacyImport) {
    RecordBuilder b;
    // The project's own type with version 700: the version, not the type, sends this file to the
    // legacy import.
    b.Begin(1123456789, 700);
    b.Begin(1, 203).U64(0).U8(0).Fixed("", 256).End();
    b.Begin(2, 205).U32(0).U32(0).U32(0).U32(0).Raw(std::vector<uint8_t>(16)).End();
    b.End();
    ProjectData data;
    ReadResult r = Read(b.Bytes(), &data);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.notes.legacy);
    ASSERT_EQ(data.controllers.size(), 1u);
    // The file names no controller; the import supplies one under this name, and the version text
    // "43x" as well.
    EXPECT_STREQ(data.controllers[0]->GetName(), "DefaultController");
    EXPECT_STREQ(data.versionText, "43x");

    // A project file's own header of a legacy version still goes there without a body.
    RecordBuilder headerOnly;
    headerOnly.Begin(1123456789, 700).End();
    // A fresh model, so that nothing from the first import can make this read look right.
    ProjectData legacy;
    r = Read(headerOnly.Bytes(), &legacy);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.notes.legacy);
}

TEST(ProjectFile, FileCutShortLoadsWhatItHolds) {
    auto bytes = ProjectOfVersion(5607, "V626", {"One", "Two"});
    // Cut inside the second page record: the first page stands.
    size_t cut = bytes.size() - 60;
    // The header still announces the full length, so the reader runs out of bytes part of the way
    // through. That is accepted and noted as cutShort, unlike a header with no body at all, which
    // is refused.
    std::vector<uint8_t> shortened(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    ProjectData data;
    ReadResult r = Read(shortened, &data);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.notes.cutShort);
    // A lower bound, and an assertion because pages[0] is used next.
    ASSERT_GE(data.pages.size(), 1u);
    EXPECT_STREQ(data.pages[0]->Name(), "One");
}

TEST(ProjectFile, BackupCopiesOfOlderFiles) {
    TempFolder folder;
    const auto path = folder.Path("plant.prj");
    // Copies are made below 5508: 5507 is the last version that gets one. The name is the
    // project's stem, an underscore and the version text as read, so 5302, which stores none,
    // gives "plant_43x".
    struct Case {
        uint32_t version;
        const char* text;
        const char* backup;  // null: none
    } cases[] = {{5507, "V55", "plant_V55.prjbck"}, {5302, "", "plant_43x.prjbck"}, {5508, "V55", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // All cases share one folder; a copy left by the case before would make the 5508 row,
        // which expects none, fail.
        std::filesystem::remove_all(folder.Backups());
        const auto bytes = ProjectOfVersion(c.version, c.text, {});
        projecttest::WriteFile(path, bytes);
        ProjectData data;
        std::unique_ptr<bStream> stream(CreatebStreamFileRead(path.c_str()));
        const char* error = nullptr;
        ASSERT_TRUE(ReadProjectFile(stream.get(), &data, nullptr, path.c_str(), &error));
        auto files = projecttest::FilesBelow(folder.Backups());
        if (c.backup) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0], c.backup);
            // The copy must be the old file's exact bytes, not the model written again in the
            // current layout.
            EXPECT_EQ(projecttest::ReadFile(folder.Backups() + "/" + c.backup), bytes);
        } else {
            EXPECT_TRUE(files.empty());
        }
        // Bytes from memory make no copy.
        std::filesystem::remove_all(folder.Backups());
        // The same bytes through Read, which passes no path, so even the 5507 row must leave the
        // folder empty.
        ProjectData fromBuffer;
        ASSERT_TRUE(Read(bytes, &fromBuffer).ok);
        EXPECT_TRUE(projecttest::FilesBelow(folder.Backups()).empty());
    }
}

// The version text comes from the file and becomes part of the copy's name. Version 5400 is used
// because it is new enough to store a text and old enough to need a copy.
TEST(ProjectFile, HostileVersionTextStaysInsideTheBackupFolder) {
    TempFolder folder;
    const auto path = folder.Path("my plant;x.prj");
    for (const char* hostile : {"../../../escape", "/abs/path", "..", "a\\..\\b"}) {
        SCOPED_TRACE(hostile);
        std::filesystem::remove_all(folder.Backups());
        projecttest::WriteFile(path, ProjectOfVersion(5400, hostile, {}));
        ProjectData data;
        std::unique_ptr<bStream> stream(CreatebStreamFileRead(path.c_str()));
        const char* error = nullptr;
        ASSERT_TRUE(ReadProjectFile(stream.get(), &data, nullptr, path.c_str(), &error));
        // The model keeps the text exactly as stored; cleaning applies to the file name alone.
        EXPECT_STREQ(data.versionText, hostile);
        // Nothing anywhere in the test folder but the project and what is under PrjBck.
        for (const std::string& f : projecttest::FilesBelow(folder.Root()))
            EXPECT_TRUE(f == "my plant;x.prj" || f.rfind("home/PrjBck/", 0) == 0) << f;
        // An empty folder passes too, since a text may lead to no copy at all.
        for (const std::string& f : projecttest::FilesBelow(folder.Backups())) {
            // The names are relative to the folder, so a slash would mean that the text had
            // created a subfolder.
            EXPECT_EQ(f.find('/'), std::string::npos) << f;
            EXPECT_EQ(f.find(".."), std::string::npos) << f;
            // The project's own name is cleaned as well: the space and the semicolon of "my
            // plant;x" each become an underscore.
            EXPECT_EQ(f.rfind("my_plant_x_", 0), 0u) << f;
        }
    }
    // A text with ".." makes no copy; other characters outside the safe set become '_'.
    struct Case {
        const char* text;
        // The exact list of copies expected. In "V5.4 beta/2" the single dot stays while the space
        // and the slash are replaced.
        std::vector<std::string> files;
    } cases[] = {{"../../../escape", {}}, {"V5.4 beta/2", {"my_plant_x_V5.4_beta_2.prjbck"}}};
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder.Backups());
        projecttest::WriteFile(path, ProjectOfVersion(5400, c.text, {}));
        ProjectData data;
        std::unique_ptr<bStream> stream(CreatebStreamFileRead(path.c_str()));
        // A null error pointer is allowed when the caller does not want the message.
        ASSERT_TRUE(ReadProjectFile(stream.get(), &data, nullptr, path.c_str(), nullptr));
        EXPECT_EQ(projecttest::FilesBelow(folder.Backups()), c.files);
    }
}

TEST(ProjectFile, ImagesOfOlderFilesMoveIntoNamedObjects) {
    ProjectData data;
    // 5606 is the last version before named objects, so the images still sit inside the page
    // items. Both pages hold the same picture.
    ReadResult r = Read(ProjectOfVersion(5606, "V56", {"P1", "P2"}, true), &data);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.notes.converted);
    // 64 hex digits of the SHA-256 and the terminator.
    char digest[65];
    const char* picture = "same picture";
    Sha256Hex(digest, sizeof digest, reinterpret_cast<const uint8_t*>(picture), 12);
    const std::string name = std::string(digest) + ".png";
    // The object's name comes from the picture's content, so the two equal pictures share one
    // object.
    ASSERT_EQ(data.objects.size(), 1u);
    ASSERT_EQ(data.objects.begin()->first, name);
    EXPECT_EQ(std::memcmp(data.objects.begin()->second->Data(), picture, 12), 0);
    for (const auto& page : data.pages) {
        auto* img = static_cast<vImgItemDef*>(page->ItemAt(0)->GetItem());
        // Each item is left with the object's name and a reference of 1, and its own blob is
        // emptied, so the picture is held once.
        EXPECT_STREQ(img->imageName, name.c_str());
        EXPECT_EQ(img->imageReference, 1);
        EXPECT_EQ(img->image->Size(), 0);
    }
}

TEST(ProjectFile, DigitalImageItemsMoveBothImages) {
    ProjectData data;
    data.pages.emplace_back(new PageDef(nullptr, "P"));
    // The second image is left unset on purpose, to show that it too gets an object and a name.
    auto stored = std::make_unique<vDigitalImgItemDef>();
    auto* first = static_cast<BlobImpl*>(CreateBlob(1));
    first->MutableData()[0] = 'a';
    stored->firstImage = RefHolder<Blob>(first);
    // release passes the item to its wrapper, which is then added to the page; the item is reached
    // through the page from here on.
    data.pages[0]->AddItem(WrapStoredItem(stored.release(), data.pages[0].Get()));
    // Called directly on a model built in memory, with no file or version involved.
    MoveItemImagesToObjects(&data);
    auto* dig = static_cast<vDigitalImgItemDef*>(data.pages[0]->ItemAt(0)->GetItem());
    EXPECT_EQ(dig->firstImageReference, 1);
    EXPECT_EQ(dig->secondImageReference, 1);
    // 64 hex digits and the four characters of ".png".
    EXPECT_EQ(std::strlen(dig->firstImageName), 68u);
    EXPECT_EQ(data.objects.size(), 2u);  // "a" and the empty second image
    EXPECT_EQ(data.objects[dig->firstImageName]->Size(), 1);
}

TEST(ProjectFile, Esp32ControllerIsTheNestedControllerOfItsFirstDevice) {
    ProjectData data;
    data.controllers.emplace_back(CreateDefaultController(kModeEsp, 0, "Esp"));
    // A controller built without any lines, so there is no first device to link; it must still
    // load.
    data.controllers.emplace_back(new ControllerDefImpl(kModeEsp, 0, "Bare"));
    ProjectData read;
    ASSERT_TRUE(Read(Bytes(data), &read).ok);
    ASSERT_EQ(read.controllers.size(), 2u);
    DeviceDef* first = read.controllers[0]->CommAt(0)->DeviceAt(0);
    ASSERT_NE(first, nullptr);
    // Compares pointers: the device must refer to the very controller that holds it, not to a
    // second one with the same content.
    EXPECT_EQ(first->GetNestedController(), read.controllers[0].Get());
    EXPECT_EQ(read.controllers[1]->CommCount(), 0);
}
