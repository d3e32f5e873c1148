/*
 * Exercises the path and file helpers against the real file system, along with embedded resources,
 * a bit array and the memory gauge. Paths are split into parts that a bit mask puts together
 * again, and the same mask picks parts of the executable's own path. The file tests share a
 * fixture that names a scratch folder per process and removes it afterwards; each test makes the
 * folder itself. Some tests change state of the whole process, the umask or TRELVO_HOME, and put
 * it back before they end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/files/FifoReader.h"
#include "tools/tools_src/BitArray.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/PathParts.h"
#include "tools/tools_src/Resources.h"

// The mask given to Compose picks the parts: 1 the drive, 2 the directory with its slashes, 4 the
// file name, 8 the extension with its dot, 16 the last folder's bare name. 15 joins the first
// four, which must give the path back unchanged.
TEST(PathParts, SplitsAndComposes) {
    struct Case {
        const char* path;
        const char* drive;
        const char* directory;
        const char* fileName;
        const char* extension;
        const char* last;
    };
    // Only the last dot starts the extension, so "name.tar.gz" is "name.tar" and ".gz". A text
    // that ends in a slash is all directory and has no file name.
    const Case cases[] = {
        {"/opt/trelvo/bin/trelvo", "", "/opt/trelvo/bin/", "trelvo", "", "bin"},
        {"C:\\Prj\\plant.prj", "C:", "\\Prj\\", "plant", ".prj", "Prj"},
        {"name.tar.gz", "", "", "name.tar", ".gz", ""},
        {"dir/", "", "dir/", "", "", "dir"},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        PathParts parts(c.path, 0);
        EXPECT_FALSE(parts.IsUnc());
        EXPECT_STREQ(parts.Compose(1), c.drive) << c.path;
        EXPECT_STREQ(parts.Compose(2), c.directory) << c.path;
        EXPECT_STREQ(parts.Compose(4), c.fileName) << c.path;
        EXPECT_STREQ(parts.Compose(8), c.extension) << c.path;
        EXPECT_STREQ(parts.Compose(16), c.last) << c.path;
        EXPECT_EQ(parts.ComposeText(15), c.path);
    }
    char small[6];
    PathParts parts("/opt/trelvo/bin/trelvo", 0);
    // Six bytes hold five characters and the closing null, so "/opt/trelvo/bin/" is cut to
    // "/opt/".
    EXPECT_STREQ(parts.Compose(3, small, sizeof small), "/opt/");
}

TEST(PathParts, UncPathWithPort) {
    // Host and share take the place of the drive. Spaces in the host are dropped and the port is
    // split off, so neither shows up in what Compose(1) gives.
    PathParts parts("\\\\ my host:8080\\share\\dir\\file.txt", 0);
    ASSERT_TRUE(parts.IsUnc());
    EXPECT_EQ(parts.UncHost(), "myhost");
    EXPECT_EQ(parts.Port(), 8080);
    EXPECT_EQ(parts.UncShare(), "share");
    EXPECT_STREQ(parts.Compose(1), "\\\\myhost\\share");
    EXPECT_STREQ(parts.Compose(2), "\\dir\\");
    EXPECT_STREQ(parts.Compose(12), "file.txt");
}

TEST(PathParts, CurrentDirectory) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // With 1 as the second argument the text is ignored and the working directory is taken.
    PathParts parts("ignored", 1);
    // The directory part ends in a slash. The root is already just a slash and gets no second one.
    EXPECT_EQ(parts.ComposeText(3), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/"));
}

class FileUtilsTest : public ::testing::Test {
protected:
    // Only the name is built here. The process id keeps test runs side by side out of each other's
    // folder.
    void SetUp() override { root_ = ::testing::TempDir() + "fileutils_" + std::to_string(getpid()) + "/"; }
    // This also runs when an ASSERT has ended the test early, so nothing is left over for the next
    // one.
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string root_;
};

TEST_F(FileUtilsTest, CreatesDirectoryLevelsAndChecksFiles) {
    const std::string file = root_ + "a/b/c/file.txt";
    EXPECT_FALSE(DirectoryExists((root_ + "a/b/c").c_str()));
    // What follows the last slash counts as a file name: a, b and c are made, file.txt is not.
    ASSERT_TRUE(CreateDirectories(file.c_str()));
    EXPECT_TRUE(DirectoryExists((root_ + "a/b/c").c_str()));
    EXPECT_FALSE(FileExists(file.c_str()));
    FILE* f = OpenFile(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_FALSE(DirectoryExists(file.c_str()));
    EXPECT_TRUE(CreateDirectories(file.c_str()));
    // A level blocked by a file stops the walk.
    EXPECT_FALSE(CreateDirectories((file + "/deeper/x.txt").c_str()));
    EXPECT_EQ(OpenFile(nullptr, "r"), nullptr);
}

// A FIFO, or a folder, where a file to read is expected: refused at once, never waited on.
TEST_F(FileUtilsTest, ReadersTakeOnlyARegularFileAndNeverWaitOnAFifo) {
    // Makes only root_ itself, since "x" counts as the file name.
    ASSERT_TRUE(CreateDirectories((root_ + "x").c_str()));
    const std::string fifo = root_ + "settings.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // The second path is root_ without its closing slash, which names the folder itself.
    for (const std::string& path : {fifo, root_.substr(0, root_.size() - 1)}) {
        SCOPED_TRACE(path);
        FILE* opened = nullptr;
        int failure = 0;
        std::unique_ptr<bStream> stream;
        // A plain open of a FIFO for reading blocks until a writer comes, so both readers run
        // under a helper that notices a wait.
        EXPECT_TRUE(filetest::ReadsWithoutWaitingOn(fifo, [&] {
            errno = 0;
            opened = OpenFile(path.c_str(), "rb");
            // Kept at once, before the stream's own attempt can change errno.
            failure = errno;
            stream.reset(CreatebStreamFileRead(path.c_str()));
        }));
        EXPECT_EQ(opened, nullptr);
        if (opened) std::fclose(opened);
        EXPECT_EQ(failure, EINVAL);
        EXPECT_EQ(stream, nullptr);
    }
    std::ofstream(root_ + "plain.dat") << "x";
    FILE* plain = OpenFile((root_ + "plain.dat").c_str(), "rb");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::fgetc(plain), 'x');
    std::fclose(plain);
}

TEST_F(FileUtilsTest, FileWriteTime) {
    ASSERT_TRUE(CreateDirectories((root_ + "x").c_str()));
    const std::string file = root_ + "stamped";
    FILE* f = OpenFile(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // 2021-06-15 10:20:30 UTC
    const struct timespec times[2] = {{1623752430, 0}, {1623752430, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    SYSTEMTIME t;
    // The hour must be 10 in any time zone: the time comes back in UTC.
    ASSERT_TRUE(FileWriteTime(&t, file.c_str()));
    EXPECT_EQ(t.wYear, 2021);
    EXPECT_EQ(t.wMonth, 6);
    EXPECT_EQ(t.wDay, 15);
    EXPECT_EQ(t.wHour, 10);
    EXPECT_EQ(t.wMinute, 20);
    EXPECT_EQ(t.wSecond, 30);

    SYSTEMTIME now, missing;
    GetLocalTimeNow(&now);
    // A missing file returns false but still fills in the time, with the current local one.
    EXPECT_FALSE(FileWriteTime(&missing, (root_ + "missing").c_str()));
    EXPECT_EQ(missing.wYear, now.wYear);
    EXPECT_EQ(missing.wDay, now.wDay);
}

TEST(ExePathPart, ExecutableFolderOrTrelvoHome) {
    const char* old = std::getenv("TRELVO_HOME");
    // Copied, because changing the environment can make the pointer from getenv stale. Afterwards
    // old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    unsetenv("TRELVO_HOME");
    EXPECT_STREQ(ExePathPart(4), "tools_src_tests");
    const std::string directory = ExePathPart(3);
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_TRUE(FileExists((directory + "tools_src_tests").c_str()));

    setenv("TRELVO_HOME", "/srv/trelvo", 1);
    // TRELVO_HOME replaces the folder and gets its closing slash; the file name still comes from
    // the executable.
    EXPECT_STREQ(ExePathPart(3), "/srv/trelvo/");
    EXPECT_STREQ(ExePathPart(7), "/srv/trelvo/tools_src_tests");
    EXPECT_STREQ(ExePathPart(4), "tools_src_tests");
    // Unset and empty are different states, so a variable that was not there is removed, not set
    // to an empty text.
    if (old) {
        setenv("TRELVO_HOME", saved.c_str(), 1);
    } else {
        unsetenv("TRELVO_HOME");
    }
}

TEST(Resources, EmbeddedAtBuildTime) {
    const void* data = nullptr;
    uint32_t size = 0;
    const char* err = nullptr;
    ASSERT_TRUE(LoadResourceData(103, kResourceTypeRcData, &data, &size, &err));
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "ApplicationName=Trelvo Test\n");
    EXPECT_FALSE(LoadResourceData(104, kResourceTypeRcData, &data, &size, &err));
    EXPECT_STREQ(err, "FindResource Error");
    // A resource of size 0 is found but refused at the size step, so its error differs from that
    // of the unknown number 104.
    RegisterResource(105, kResourceTypeRcData, "", 0);
    EXPECT_FALSE(LoadResourceData(105, kResourceTypeRcData, &data, &size, &err));
    EXPECT_STREQ(err, "SizeofResource Error");
}

TEST(BitArray, SizeAndTest) {
    BitArray bits(10);
    EXPECT_EQ(bits.ByteCount(), 2u);
    bits.Set(9);
    // Bit 10 is one past the end. The second byte would have room for it, as 0x04, but Set must
    // ignore it: bit 9 alone leaves 0x02 there.
    bits.Set(10);
    EXPECT_TRUE(bits.Test(9));
    EXPECT_FALSE(bits.Test(10));
    EXPECT_EQ(bits.Bytes()[1], 0x02);
}

TEST(PrivateBytes, GrowthIsMeasured) {
    EXPECT_GT(PrivateBytesNow(), 0);
    const int64_t before = PrivateBytesSinceStart();
    // Fresh pages straight from the kernel, so no allocator can hand back memory it already touched.
    const size_t size = 16 * 1024 * 1024;
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    // Anonymous pages take no memory until they are written, so each must be touched before the
    // growth shows.
    std::memset(block, 'x', size);
    // Half of the 16 MiB is enough, which leaves room for other memory the process gives back
    // meanwhile.
    EXPECT_GT(PrivateBytesSinceStart(), before + 8 * 1024 * 1024);
    munmap(block, size);
}

// The folders the program makes for itself are its user's alone whatever the umask, and a file
// that holds a secret is made 0600 or narrowed to it before anything goes in.
TEST_F(FileUtilsTest, FoldersAndSecretFilesArePrivateWhateverTheUmask) {
    // Umask 0 would let every permission bit through and 022 only keeps others from writing;
    // neither alone would give 0700 or 0600. The folder names show the mask in decimal, so 022
    // becomes "umask18".
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const std::string top = root_ + "umask" + std::to_string(mask);
        const mode_t saved = umask(mask);
        const bool made = CreateDirectories((top + "/home/data/values.bin").c_str());
        FILE* fresh = OpenPrivateStreamForWriting((top + "/home/transcript.txt").c_str());
        // The umask belongs to the whole process, so it is put back before the first ASSERT, which
        // could leave the test.
        umask(saved);
        ASSERT_TRUE(made);
        for (const std::string& level : {top, top + "/home", top + "/home/data"}) {
            struct stat info {};
            ASSERT_EQ(stat(level.c_str(), &info), 0) << level;
            // 07777 also covers the set-id and sticky bits, so none of those may be set either.
            EXPECT_EQ(info.st_mode & 07777, 0700u) << level;
        }
        ASSERT_NE(fresh, nullptr);
        std::fclose(fresh);
        struct stat info {};
        ASSERT_EQ(stat((top + "/home/transcript.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    const std::string older = root_ + "older.txt";
    std::ofstream(older) << "before";
    // Set outright, because the umask may have narrowed the mode when the file was made.
    ASSERT_EQ(chmod(older.c_str(), 0666), 0);
    FILE* narrowed = OpenPrivateStreamForWriting(older.c_str());
    ASSERT_NE(narrowed, nullptr);
    std::fclose(narrowed);
    struct stat info {};
    ASSERT_EQ(stat(older.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Another user's link on the way (root may follow every link: it runs as root, the link is of user
// 65534) is not followed to make folders where it points; a link of one's own is.
TEST_F(FileUtilsTest, FoldersAreNotMadeThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "making another user's link takes root";
    ASSERT_TRUE(CreateDirectories((root_ + "elsewhere/x/").c_str()));
    const std::string theirs = root_ + "theirs";
    const std::string mine = root_ + "mine";
    ASSERT_EQ(symlink((root_ + "elsewhere").c_str(), theirs.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and change the folder
    // behind it.
    ASSERT_EQ(lchown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink((root_ + "elsewhere").c_str(), mine.c_str()), 0);
    errno = 0;
    // All the folders on this path exist already, yet the call fails: passing through the link is
    // refused, not just making something behind it.
    EXPECT_FALSE(CreateDirectories((theirs + "/x/values.bin").c_str()))
        << "only folders that stand are on the way";
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_FALSE(CreateDirectories((theirs + "/home/LOGS/x.txt").c_str()));
    EXPECT_EQ(errno, EACCES);
    // Looked up through the real path, to show that nothing was made on the far side of the link.
    EXPECT_FALSE(DirectoryExists((root_ + "elsewhere/home").c_str()));
    EXPECT_NE(WriteRefusal((theirs + "/home/LOGS/x.txt").c_str(), nullptr), nullptr)
        << "the refusal has no words";
    // This link leads to the same target, so only its owner makes the difference.
    EXPECT_TRUE(CreateDirectories((mine + "/home/LOGS/x.txt").c_str()));
    EXPECT_TRUE(DirectoryExists((root_ + "elsewhere/home/LOGS").c_str()));
    // Nor is a folder made in a folder of theirs: they would hold what goes in.
    const std::string theirFolder = root_ + "their-folder";
    ASSERT_EQ(mkdir(theirFolder.c_str(), 0777), 0);
    ASSERT_EQ(chown(theirFolder.c_str(), 65534, 65534), 0);
    errno = 0;
    // Root could write here whatever the mode, so EACCES comes from the check of the folder's
    // owner, not from the kernel's permissions.
    EXPECT_FALSE(CreateDirectories((theirFolder + "/data/values.bin").c_str()));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(DirectoryExists((theirFolder + "/data").c_str()));
}
