// Project files cut short or with one byte changed load, or are refused, without touching memory
// outside the file's bytes (checked under the sanitizers) and without runaway allocation or loops.

#include <gtest/gtest.h>

#include <memory>

#include "project_model/ControllerDef.h"
#include "project_model/ProjectFile.h"
#include "tests/project_model/BlockFixtures.h"
#include "tests/project_model/LegacyProjectWriter.h"
#include "tests/project_model/PageTestSupport.h"
#include "tests/project_model/ProjectTestSupport.h"

namespace {

std::vector<uint8_t> SmallProject() {
    ProjectData data;
    // No controllers: their records have their own sweep; a changed count here still drives the
    // controller loop over the page records that follow.
    auto* page = new PageDef(nullptr, "Home");
    auto graph = std::make_unique<vHistGraphItemDef>();
    graph->entries.resize(1);
    page->AddItem(WrapStoredItem(graph.release(), page));
    page->AddItem(WrapStoredItem(new vImgItemDef(), page));
    data.pages.emplace_back(page);
    data.records.push_back(MakeRef<ProjectRecord>());
    data.objects["a.png"] = RefHolder<Blob>(CreateBlob(2));
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(4096));
    WriteProjectFile(stream.get(), &data);
    const Blob& blob = *stream;
    return std::vector<uint8_t>(blob.Data(), blob.Data() + blob.Size());
}

std::vector<uint8_t> SmallLegacyProject() {
    using namespace legacyfile;
    Device d;
    d.version = 103;  // no 8192-byte notes: every byte of the sweep counts
    d.blocks.push_back([](RecordBuilder& b) {
        WriteBlock(b, 29, Common(), [](RecordBuilder& own) {
            own.Begin(1, 100);
            blockfix::Input(own, "In", 0.0f, 1);
            own.Begin(2, 101).U32(1).F32(1.0f).Fixed("On", 256).End();
            own.End();
        });
    });
    return ListFile(300, 300, {{2, [&](RecordBuilder& b) { WriteComm(b, 300, "L", {d}, Port()); }}});
}

void Load(std::vector<uint8_t>& bytes) {
    ProjectData data;
    std::unique_ptr<bStream> stream(CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const char* error = nullptr;
    if (ReadProjectFile(stream.get(), &data, nullptr, nullptr, &error)) {
        // Whatever was read writes out again.
        std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
        WriteProjectFile(out.get(), &data);
    } else {
        EXPECT_NE(error, nullptr);
    }
}

}  // namespace

TEST(ProjectRobustness, CurrentFileTruncationsAndByteChanges) {
    auto bytes = SmallProject();
    EXPECT_LT(bytes.size(), 6000u);
    testrec::ForEachTruncation(bytes, Load);
    testrec::ForEachByteChange(bytes, testrec::kProbeValues, Load);
}

TEST(ProjectRobustness, LegacyFileTruncationsAndByteChanges) {
    auto bytes = SmallLegacyProject();
    EXPECT_LT(bytes.size(), 6000u);
    testrec::ForEachTruncation(bytes, Load);
    testrec::ForEachByteChange(bytes, testrec::kProbeValues, Load);
}
