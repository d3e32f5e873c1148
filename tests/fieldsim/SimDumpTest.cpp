// The images fieldsim --dump-programs writes, in a folder other users may write to.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fieldsim/SimDump.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Links planted under the temporary name of the old way and under the final name: the image goes
// to a file of its own, and neither link makes fieldsim write where it points.
TEST(SimDump, LinksInTheFolderNeverChooseWhereTheImageGoes) {
    std::string pattern = (fs::temp_directory_path() / "fieldsim-dump-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path folder = pattern;
    std::ofstream(folder / "victim") << "keep";
    fs::create_symlink(folder / "nowhere", folder / "program-005.bin.part");
    fs::create_symlink(folder / "victim", folder / "program-005.bin");

    fieldsim::ReceivedImage image;
    image.kind = fieldsim::ReceivedImage::kProgram;
    image.address = 5;
    image.bytes = {1, 2, 3, 4};
    std::string error;
    EXPECT_TRUE(fieldsim::WriteReceivedImage(folder.string(), image, &error)) << error;

    EXPECT_FALSE(fs::is_symlink(folder / "program-005.bin"));
    EXPECT_EQ(Read(folder / "program-005.bin"), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(Read(folder / "victim"), "keep");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 3u) << "a temporary file was left behind";
    fs::remove_all(folder);
}

}  // namespace
