#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Profile.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Written out here from the file format's description rather than taken from
// the product code, so that a change of the product's key is caught.
const char kIndependentKey[] = "8D87B6F1-2D9D-9D63-D5C4-54F91B3C0D72-6B9E3B75B7E3-6F28B1D9C047-Q";

std::string independentScramble(std::string bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kIndependentKey[i % 64];
    return bytes;
}

class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::makeTempDir("profile");
        path_ = dir_ + "/rec.s";
    }
    std::string get(const char* section, const char* key, bool scrambled = false) {
        char out[256] = {};
        if (!profileGetString(section, key, nullptr, out, sizeof out, path_.c_str(), scrambled))
            return "<missing>";
        return out;
    }
    // Every name in the directory besides the profile itself.
    std::size_t strayFiles() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename() != "rec.s") ++count;
        return count;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(ProfileFile, GetStringCutsToOutputSize) {
    ASSERT_TRUE(writeFile(path_, "[s]\nk=abcdef\n"));
    char out[8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(1, profileGetString("s", "k", "dflt", out, 4, path_.c_str(), false));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ('Z', out[4]);
}

TEST_F(ProfileFile, GetStringDefaults) {
    ASSERT_TRUE(writeFile(path_, "[s]\nk=v\n"));
    char out[8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(0, profileGetString("s", "missing", "ab", out, sizeof out, path_.c_str(), false));
    EXPECT_EQ(std::string("ab\0\0\0\0\0\0", 8), std::string(out, 8));
    // Without a default the buffer is left alone.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(0, profileGetString("s", "missing", nullptr, out, sizeof out, path_.c_str(), false));
    EXPECT_EQ(std::string(8, 'Z'), std::string(out, 8));
    // A default as long as the buffer is copied without a terminator.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(0, profileGetString("s", "k", "12345678", out, sizeof out,
                                  (dir_ + "/none.ini").c_str(), false));
    EXPECT_EQ("12345678", std::string(out, 8));
}

TEST_F(ProfileFile, GetIntOnMissingFileGivesDefault) {
    EXPECT_EQ(17, profileGetInt("s", "k", 17, path_.c_str(), true));
    ASSERT_TRUE(writeFile(path_, "[rec]\nmode = 0\n"));
    EXPECT_EQ(0, profileGetInt("rec", "mode", 17, path_.c_str(), false));
}

TEST_F(ProfileFile, SetterCreatesFileAndWritesTheDocumentedShape) {
    EXPECT_EQ(1, profileSetString("s", "a", "1", path_.c_str(), false));
    EXPECT_EQ("[s]\na=1\n", readFile(path_));
    EXPECT_EQ(1, profileSetInt("s", "b", 2, path_.c_str(), false));
    EXPECT_EQ("[s]\nb=2\na=1\n", readFile(path_));
    EXPECT_EQ(1, profileSetInt("t", "c", -3, path_.c_str(), false));
    EXPECT_EQ("[s]\nb=2\na=1\n\n[t]\nc=-3\n", readFile(path_));
    EXPECT_EQ(0u, strayFiles());
}

TEST_F(ProfileFile, ScrambledRoundTripMatchesTheKey) {
    EXPECT_EQ(1, profileSetString("rec", "det", "model d", path_.c_str(), true));
    EXPECT_EQ(1, profileSetInt("rec", "mode", 0, path_.c_str(), true));
    const std::string plain = "[rec]\nmode=0\ndet=model d\n";
    EXPECT_EQ(independentScramble(plain), readFile(path_));
    EXPECT_EQ("model d", get("rec", "det", true));
    EXPECT_EQ(0, profileGetInt("rec", "mode", 5, path_.c_str(), true));
    // Read as plain text the scrambled file holds nothing.
    EXPECT_EQ("<missing>", get("rec", "det", false));
    EXPECT_EQ(5, profileGetInt("rec", "mode", 5, path_.c_str(), false));
}

TEST_F(ProfileFile, IndependentlyScrambledFileReads) {
    ASSERT_TRUE(writeFile(path_, independentScramble("[tcp]\r\nport=6100\r\n[a]\r\nb= c \r\n")));
    EXPECT_EQ(6100, profileGetInt("tcp", "port", 0, path_.c_str(), true));
    EXPECT_EQ(" c ", get("a", "b", true));
}

TEST_F(ProfileFile, LargeFileIsReadAndRewrittenWhole) {
    std::string plain = "[big]\n";
    for (int i = 0; i < 6000; ++i)
        plain += "key" + std::to_string(i) + "=" + std::string(20, char('a' + i % 26)) + "\n";
    ASSERT_GT(plain.size(), 150000u);
    ASSERT_TRUE(writeFile(path_, independentScramble(plain)));
    EXPECT_EQ(std::string(20, char('a' + 5999 % 26)), get("big", "key5999", true));
    EXPECT_EQ(1, profileSetString("end", "last", "1", path_.c_str(), true));
    EXPECT_EQ(independentScramble(plain + "\n[end]\nlast=1\n"), readFile(path_));
}

TEST_F(ProfileFile, MissingDirectoryFailsWithoutCreatingAnything) {
    const std::string missing = dir_ + "/gone/rec.s";
    EXPECT_EQ(0, profileSetString("s", "k", "v", missing.c_str(), true));
    EXPECT_FALSE(fs::exists(dir_ + "/gone"));
}

TEST_F(ProfileFile, DirectoryInTheWayIsLeftAlone) {
    fs::create_directory(path_);
    EXPECT_EQ(0, profileSetString("s", "k", "v", path_.c_str(), false));
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(0u, strayFiles());
}

// Runs the setter where permissions count: directly for an ordinary user, in a
// child switched to an unprivileged user when the tests run as root. Returns
// the setter's result.
int setAsUnprivilegedUser(const std::string& path, const char* value) {
    if (geteuid() != 0) return profileSetString("s", "k", value, path.c_str(), false);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(profileSetString("s", "k", value, path.c_str(), false));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A directory every user can enter, outside the private test area.
class PermissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnwick-perm-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        path_ = dir_ + "/rec.s";
        ASSERT_TRUE(writeFile(path_, "[s]\nk=old\n"));
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::size_t entries() const {
        return std::size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    std::string dir_;
    std::string path_;
};

TEST_F(PermissionTest, ReadOnlyDirectoryKeepsTheOldFile) {
    fs::permissions(path_, fs::perms::all);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read |
                              fs::perms::group_exec);
    EXPECT_EQ(0, setAsUnprivilegedUser(path_, "new"));
    EXPECT_EQ("[s]\nk=old\n", readFile(path_));
    EXPECT_EQ(1u, entries());
}

TEST_F(PermissionTest, UnreadableFileIsNotReplaced) {
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(path_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    EXPECT_EQ(0, setAsUnprivilegedUser(path_, "new"));
    EXPECT_EQ("[s]\nk=old\n", readFile(path_));
    EXPECT_EQ(1u, entries());
}

// A file locked against writing on purpose (chmod 0444) is not replaced
// through the writable directory: the setter fails as opening the file for
// writing would, and the file keeps its content and mode.
TEST_F(PermissionTest, ReadOnlyFileIsNotReplaced) {
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(0, setAsUnprivilegedUser(path_, "new"));
    EXPECT_EQ("[s]\nk=old\n", readFile(path_));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
              fs::status(path_).permissions());
    EXPECT_EQ(1u, entries());
}

// A file the writer may change but whose owner it cannot give to a new file
// (another user's, group-writable) keeps its owner, group and mode.
TEST_F(PermissionTest, OtherUsersWritableFileKeepsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    fs::permissions(dir_, fs::perms::all);
    ASSERT_EQ(0, chown(path_.c_str(), 0, 65534));
    ASSERT_EQ(0, chmod(path_.c_str(), 0664));
    EXPECT_EQ(1, setAsUnprivilegedUser(path_, "new"));
    EXPECT_EQ("[s]\nk=new\n", readFile(path_));
    struct stat info {};
    ASSERT_EQ(0, stat(path_.c_str(), &info));
    EXPECT_EQ(0u, info.st_uid);
    EXPECT_EQ(65534u, info.st_gid);
    EXPECT_EQ(0664u, info.st_mode & 07777);
    EXPECT_EQ(1u, entries());
}

TEST_F(ProfileFile, ReplacedFileKeepsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    ASSERT_TRUE(writeFile(path_, "[s]\nk=1\n"));
    ASSERT_EQ(0, chown(path_.c_str(), 1234, 5678));
    ASSERT_EQ(0, chmod(path_.c_str(), 0640));
    EXPECT_EQ(1, profileSetInt("s", "k", 2, path_.c_str(), false));
    EXPECT_EQ("[s]\nk=2\n", readFile(path_));
    struct stat info {};
    ASSERT_EQ(0, stat(path_.c_str(), &info));
    EXPECT_EQ(1234u, info.st_uid);
    EXPECT_EQ(5678u, info.st_gid);
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ(0u, strayFiles());
}

// A writer killed between naming its temporary file and renaming it leaves
// the temporary behind; the next write removes those of processes that are
// gone and nothing else.
TEST_F(ProfileFile, NextWriteRemovesTemporariesOfDeadWriters) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    const std::string dead = std::to_string(child);
    ASSERT_TRUE(writeFile(path_, "[s]\nk=1\n"));
    for (const std::string& name : {"rec.s.tmp" + dead + "-0", "rec.s.tmp" + dead + "-17"})
        ASSERT_TRUE(writeFile(dir_ + "/" + name, "[s]\nk=0\n"));
    // A live writer's temporary, and names that only look alike, stay.
    const std::vector<std::string> kept = {"rec.s.tmp1-0", "rec.s.tmp" + dead,
                                           "rec.s.tmp" + dead + "-0x", "other.s.tmp" + dead + "-0",
                                           "rec.s.tmp" + dead + "-0.jpg"};
    for (const std::string& name : kept) ASSERT_TRUE(writeFile(dir_ + "/" + name, "x"));

    EXPECT_EQ(1, profileSetInt("s", "k", 2, path_.c_str(), false));
    EXPECT_EQ("[s]\nk=2\n", readFile(path_));
    EXPECT_FALSE(fs::exists(dir_ + "/rec.s.tmp" + dead + "-0"));
    EXPECT_FALSE(fs::exists(dir_ + "/rec.s.tmp" + dead + "-17"));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir_ + "/" + name)) << name;
    EXPECT_EQ(kept.size(), strayFiles());
}

// A symbolic link to nothing (or to itself) is not replaced by a regular
// file, and what it names is not created either.
TEST_F(ProfileFile, DanglingSymbolicLinkIsLeftAlone) {
    struct Case {
        const char* name;
        std::string target;
    };
    for (const Case& c : {Case{"dangling", dir_ + "/missing.s"}, Case{"loop", path_}}) {
        fs::remove(path_);
        fs::create_symlink(c.target, path_);
        EXPECT_EQ(0, profileSetString("s", "k", "v", path_.c_str(), true)) << c.name;
        EXPECT_TRUE(fs::is_symlink(path_)) << c.name;
        EXPECT_EQ(c.target, fs::read_symlink(path_).string()) << c.name;
        EXPECT_FALSE(fs::exists(dir_ + "/missing.s")) << c.name;
        EXPECT_EQ(0u, strayFiles()) << c.name;
    }
}

// Only regular files are read: a device or a FIFO would never end (or never
// begin), and a file above the size limit is refused before it is read.
TEST_F(ProfileFile, OnlyRegularFilesOfSaneSizeAreRead) {
    std::string bytes = "stale";
    EXPECT_FALSE(readWholeFile("/dev/zero", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(5, profileGetInt("s", "k", 5, "/dev/zero", true));
    EXPECT_EQ(0, profileSetString("s", "k", "v", "/dev/zero", true));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));

    const std::string fifo = dir_ + "/fifo.s";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_FALSE(readWholeFile(fifo, bytes));
    EXPECT_EQ(0, profileSetString("s", "k", "v", fifo.c_str(), true));
    EXPECT_TRUE(fs::is_fifo(fifo));

    // Sparse: no disk space is used.
    const std::string big = dir_ + "/big.s";
    ASSERT_TRUE(writeFile(big, "[s]\nk=1\n"));
    fs::resize_file(big, kMaxWholeFileSize + 1);
    EXPECT_FALSE(readWholeFile(big, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(0, profileSetString("s", "k", "v", big.c_str(), false));
    EXPECT_EQ(kMaxWholeFileSize + 1, fs::file_size(big));
    fs::resize_file(big, kMaxWholeFileSize);
    EXPECT_TRUE(readWholeFile(big, bytes));
    EXPECT_EQ(kMaxWholeFileSize, bytes.size());
    EXPECT_EQ(1, profileGetInt("s", "k", 5, big.c_str(), false));
}

// A write that fails halfway (here: the file size limit, as a full disk would)
// leaves the old file and no temporary behind.
TEST_F(ProfileFile, FailedWriteKeepsTheOldFile) {
    std::string old = "[s]\nk=old\n";
    ASSERT_TRUE(writeFile(path_, old));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(20000, 'x');
        _exit(profileSetString("s", "k", big.c_str(), path_.c_str(), false) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the setter reported success";
    EXPECT_EQ(old, readFile(path_));
    EXPECT_EQ(0u, strayFiles());
}

TEST_F(ProfileFile, PermissionsAndSymbolicLinksKept) {
    ASSERT_TRUE(writeFile(path_, "[s]\nk=1\n"));
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(1, profileSetInt("s", "k", 2, path_.c_str(), false));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(path_).permissions());

    const std::string link = dir_ + "/link.s";
    fs::create_symlink(path_, link);
    EXPECT_EQ(1, profileSetInt("s", "k", 3, link.c_str(), false));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("[s]\nk=3\n", readFile(path_));
}

TEST(AtomicFile, FailedRenameLeavesNoTemporary) {
    const std::string dir = testsupport::makeTempDir("atomic");
    const std::string target = dir + "/occupied";
    fs::create_directories(target + "/inside");
    EXPECT_FALSE(writeFileAtomically(target, "bytes"));
    EXPECT_TRUE(fs::is_directory(target + "/inside"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReadWholeFileReportsMissingFile) {
    std::string bytes = "stale";
    EXPECT_FALSE(readWholeFile(testsupport::makeTempDir("atomic") + "/none", bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
