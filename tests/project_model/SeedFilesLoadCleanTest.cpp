// The project's own sample files (the fuzzers' seed projects and page files) are well formed: each loads
// with no damage and no warning.

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "project_model/PageFile.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/ByteStream.h"

namespace {

// Reads in binary mode so that no byte is translated on the way in. A path that cannot be opened
// gives an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SeedFilesLoadClean, EverySeedProjectAndPageFileLoadsWithNoDamageAndNoWarning) {
    // The samples are found through the environment; without the variable the test stops here,
    // before a path is built from null.
    const char* source = std::getenv("TRELVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path folder = std::filesystem::path(source) / "fuzz/corpus/fuzz_project_file";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++seen;
        std::vector<uint8_t> bytes = FileBytes(entry.path());
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test. Names beginning with page_file_ go to the page reader, and everything else in the
        // folder is loaded as a project.
        if (name.rfind("page_file_", 0) == 0) {
            // bytes is declared first and so outlives the stream built over its memory.
            std::unique_ptr<bStream> stream(
                CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
            PageFileContents contents;
            ReadPageFile(stream.get(), &contents);
            EXPECT_GT(contents.version, 0);
            EXPECT_FALSE(contents.cutShort);
            continue;
        }
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        const char* error = nullptr;
        ASSERT_TRUE(project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error))
            << error;
        EXPECT_THAT(project->LoadDamage(), ::testing::IsEmpty());
        EXPECT_THAT(project->LoadWarnings(), ::testing::IsEmpty());
    }
    // The exact count keeps an empty folder from passing with nothing checked. Adding or removing
    // a sample means changing this number.
    EXPECT_EQ(seen, 6);
}

}  // namespace
