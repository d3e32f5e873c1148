// Load -> save -> byte compare of the medium synthetic project (about 58k blocks) through the
// project manager, from a file and from a buffer.

#include <gtest/gtest.h>

#include <memory>

#include "project_model/ProjectMgrImpl.h"
#include "tests/project_model/ProjectTestSupport.h"
#include "tests/support/records/RecordBuilder.h"

// Saves a generated project once and takes those bytes as the reference; a manager loaded from the
// path and another loaded from memory must each save the same bytes again, so a value lost or
// reordered on the way shows up as a difference.
TEST(ProjectRoundTrip, MediumProjectLoadsAndSavesUnchanged) {
    projecttest::TempFolder folder;
    projectgen::DeterministicModel deterministic;
    const auto path = folder.Path("medium.prj");
    {
        // Scoped so that this manager is destroyed before the reload, which then works from the
        // file alone.
        ProjectMgrImpl source;
        for (auto& c : projectgen::MakeProject(projectgen::Medium())) source.AddController(c.release());
        source.AddPage("Home");
        const char* error = nullptr;
        ASSERT_TRUE(source.SaveAs(path.c_str(), &error)) << error;
    }
    const auto first = projecttest::ReadFile(path);
    ProjectMgrImpl mgr;
    const char* error = nullptr;
    ASSERT_TRUE(mgr.Load(path.c_str(), 0, &error)) << error;
    // Loading must not itself count as an edit.
    EXPECT_FALSE(mgr.IsModified());
    const auto copy = folder.Path("copy.prj");
    ASSERT_TRUE(mgr.SaveAs(copy.c_str(), &error)) << error;
    EXPECT_BYTES_EQ(first, projecttest::ReadFile(copy));

    ProjectMgrImpl fromBuffer;
    ASSERT_TRUE(fromBuffer.LoadFromBuffer(first.data(), static_cast<uint32_t>(first.size()), &error))
        << error;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    fromBuffer.SaveToBuffer(&bytes, &length);
    // The caller owns the returned array; holding it here frees it with delete[] when the test
    // ends.
    std::unique_ptr<uint8_t[]> owned(bytes);
    EXPECT_BYTES_EQ(first, std::vector<uint8_t>(bytes, bytes + length));
}
