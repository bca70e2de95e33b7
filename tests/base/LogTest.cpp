/*
 * Checks the logger. It covers the line layout from formatLogLine, level names, and that the LOG
 * macros write each line to standard output and to the file named by setLogFile. It also covers
 * level filtering, cutting of long messages, and size-based rotation into numbered files.
 * LogFileTest points the logger at a fresh file per test and restores the file, level and size
 * limit in TearDown, because these settings are shared by the whole process. Rotation tests shrink
 * the limit with setLogSizeLimitForTesting so a few lines cross it.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Log.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

TEST(LogLine, FormatMatchesStationLayout) {
    char line[256];
    LogTime t{2026, 12, 5, 7, 10, 9, 123};
    formatLogLine(line, sizeof line, t, LOG_PROMPT, "RECR", 4812, "first image\n");
    // The year prints as two digits. Milliseconds follow the seconds after a colon, then the
    // five-letter level name, tag, thread id, and the message with its own line break.
    EXPECT_STREQ("26-12-05 07:10:09:123:PROMP:RECR:4812:first image\n", line);
}

TEST(LogLine, LevelNames) {
    // Every name is five letters, hence INFOO and WARNN; levels run from 1 for TRACE to 7 for
    // FATAL.
    const char* names[] = {"TRACE", "DEBUG", "INFOO", "PROMP", "WARNN", "ERROR", "FATAL"};
    for (int level = 1; level <= 7; ++level) EXPECT_STREQ(names[level - 1], logLevelName(level));
}

TEST(AppDir, FollowsTarnwickHome) {
    EXPECT_EQ(testsupport::appDirectory(), std::string(appDir()));
}

// Each test logs into a fresh directory and leaves the logger as it found it.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::makeTempDir("log");
        path_ = dir_ + "/rec.log";
        setLogFile(path_.c_str());
        setLogLevel(LOG_INFO);
    }
    void TearDown() override {
        // Reset so later tests do not keep writing to this test's file.
        setLogFile("");
        setLogLevel(LOG_INFO);
        setLogSizeLimitForTesting(kLogSizeLimit);
    }
    // rec.log.1 holds the most recently rotated lines and rec.log.9 the oldest kept.
    std::string rotated(int n) const { return path_ + "." + std::to_string(n); }

    std::string dir_;
    std::string path_;
};

TEST_F(LogFileTest, LineLayoutInFileAndOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    LOGP("RECR", "first image %d\n", 7);
    const std::string console = ::testing::internal::GetCapturedStdout();

    // The id field is the kernel thread id from gettid, not the process id.
    const std::string tid = std::to_string(long(syscall(SYS_gettid)));
    const std::regex line("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d:PROMP:RECR:" + tid +
                          ":first image 7\n");
    EXPECT_TRUE(std::regex_match(console, line)) << console;
    // The file gets the line and one more line break: an empty line follows.
    const std::string file = readFile(path_);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ("\n\n", file.substr(file.size() - 2));
    // Without the extra trailing break, the file line equals the console line.
    EXPECT_TRUE(std::regex_match(file.substr(0, file.size() - 1), line)) << file;
    // A pipe is no terminal: no colour sequences.
    EXPECT_EQ(std::string::npos, console.find('\033'));
}

TEST_F(LogFileTest, LevelFilterDropsLinesBelowTheMinimum) {
    ::testing::internal::CaptureStdout();
    LOGD("RECR", "debug dropped\n");
    LOGI("RECR", "info kept\n");
    LOGP("RECR", "prompt kept\n");
    // With the minimum raised to ERROR, the warning is dropped while ERROR and FATAL still pass.
    setLogLevel(LOG_ERROR);
    LOGW("RECR", "warning dropped\n");
    LOGE("RECR", "error kept\n");
    LOGF("RECR", "fatal kept\n");
    const std::string console = ::testing::internal::GetCapturedStdout();
    const std::string file = readFile(path_);
    for (const std::string& text : {console, file}) {
        EXPECT_EQ(std::string::npos, text.find("dropped"));
        EXPECT_NE(std::string::npos, text.find(":INFOO:RECR:"));
        EXPECT_NE(std::string::npos, text.find(":PROMP:RECR:"));
        EXPECT_NE(std::string::npos, text.find(":ERROR:RECR:"));
        EXPECT_NE(std::string::npos, text.find(":FATAL:RECR:"));
        EXPECT_NE(std::string::npos, text.find("fatal kept"));
    }
}

TEST_F(LogFileTest, LongMessageIsCut) {
    const std::string longText(5000, 'x');
    ::testing::internal::CaptureStdout();
    LOGI("RECR", "%s", longText.c_str());
    const std::string console = ::testing::internal::GetCapturedStdout();
    const auto start = console.find(":INFOO:RECR:");
    ASSERT_NE(std::string::npos, start);
    // start + 12 skips ":INFOO:RECR:", which is 12 characters; the message begins after the colon
    // that ends the thread id.
    const std::string message = console.substr(console.find(':', start + 12) + 1);
    EXPECT_EQ(std::string(3966, 'x'), message);
}

// A cut message keeps its line end, so the next line starts on a line of its
// own on standard output as well as in the file.
TEST_F(LogFileTest, CutMessageKeepsItsLineEnd) {
    const std::string longText(5000, 'x');
    ::testing::internal::CaptureStdout();
    LOGI("RECR", "%s\n", longText.c_str());
    LOGI("RECR", "next\n");
    const std::string console = ::testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = testsupport::splitLines(console);
    ASSERT_EQ(2u, lines.size()) << console.substr(console.size() - 200);
    const auto start = lines[0].find(":INFOO:RECR:");
    ASSERT_NE(std::string::npos, start);
    // The cut leaves 3965 x's plus the kept line break, the same 3966 bytes as the unterminated
    // message above.
    EXPECT_EQ(std::string(3965, 'x'), lines[0].substr(lines[0].find(':', start + 12) + 1));
    EXPECT_NE(std::string::npos, lines[1].find(":INFOO:RECR:")) << lines[1];
    const std::string file = readFile(path_);
    // Each file line is followed by an empty line, so four breaks halve to two lines.
    EXPECT_EQ(2u, std::size_t(std::count(file.begin(), file.end(), '\n')) / 2);
    EXPECT_NE(std::string::npos, file.find(std::string(3965, 'x') + "\n\n"));
}

TEST_F(LogFileTest, RotationShiftsTenFiles) {
    // rec.log.1 to rec.log.9 are pre-filled with old1 to old9 so the shift can be traced.
    for (int n = 1; n <= 9; ++n) ASSERT_TRUE(writeFile(rotated(n), "old" + std::to_string(n)));
    setLogSizeLimitForTesting(300);
    ::testing::internal::CaptureStdout();
    std::vector<std::string> before;
    // Each line is about 50 bytes: the seventh or so crosses the limit.
    for (int i = 0; i < 100; ++i) {
        LOGI("RECR", "line %d\n", i);
        before.push_back("line " + std::to_string(i));
        // The line is written first and the full file then moves away, so an empty rec.log marks
        // the line that caused rotation.
        if (fs::file_size(path_) == 0) break;
    }
    // The line that crossed the limit moved into rec.log.1 with the others.
    EXPECT_EQ(0u, fs::file_size(path_));
    const std::string first = readFile(rotated(1));
    EXPECT_GT(first.size(), 300u);
    for (const std::string& text : before) EXPECT_NE(std::string::npos, first.find(text)) << text;
    // Each old file moved up one place, old1 into .2 through old8 into .9. old9 is gone and no .10
    // appears, so nine rotated files at most remain.
    for (int n = 2; n <= 9; ++n) EXPECT_EQ("old" + std::to_string(n - 1), readFile(rotated(n)));
    EXPECT_FALSE(fs::exists(rotated(10)));

    LOGI("RECR", "after rotation\n");
    ::testing::internal::GetCapturedStdout();
    const std::string current = readFile(path_);
    EXPECT_NE(std::string::npos, current.find(":INFOO:RECR:"));
    EXPECT_NE(std::string::npos, current.find("after rotation"));
    // Lines after rotation go only to the new rec.log.
    EXPECT_EQ(std::string::npos, readFile(rotated(1)).find("after rotation"));
}

TEST_F(LogFileTest, RotatesJustPastTenMebibytes) {
    const std::string message(3900, 'm');
    ::testing::internal::CaptureStdout();
    std::uintmax_t before = 0;
    // 4000 lines of about 3.9 kB give roughly 15.6 MB, enough to pass the limit once. The loop
    // stops at the first rotation. The error_code overload is used because rec.log does not exist
    // before the first line.
    for (int i = 0; i < 4000 && !fs::exists(rotated(1)); ++i) {
        std::error_code noFileYet;
        before = fs::file_size(path_, noFileYet);
        LOGI("RECR", "%s\n", message.c_str());
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fs::exists(rotated(1))) << "no rotation after 15 MB";
    // The file was at or below the limit before the last line and above it after.
    EXPECT_LE(before, std::uintmax_t(10485760));
    EXPECT_GT(fs::file_size(rotated(1)), std::uintmax_t(10485760));
    EXPECT_EQ(0u, fs::file_size(path_));
    // Exactly one rotation happened.
    EXPECT_FALSE(fs::exists(rotated(2)));
}

TEST_F(LogFileTest, ExistingLargeFileRotatesOnTheFirstLine) {
    // 1000 bytes already exceed the 500-byte limit. The first line is appended and the whole file
    // rotated, so the old bytes lead rec.log.1.
    ASSERT_TRUE(writeFile(path_, std::string(1000, 'o')));
    setLogSizeLimitForTesting(500);
    ::testing::internal::CaptureStdout();
    LOGI("RECR", "appended\n");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, fs::file_size(path_));
    const std::string old = readFile(rotated(1));
    EXPECT_EQ(std::string(1000, 'o'), old.substr(0, 1000));
    EXPECT_NE(std::string::npos, old.find("appended"));
}

TEST_F(LogFileTest, ThreadsNeitherLoseNorMixLinesAcrossRotations) {
    // 1200 lines of about 57 bytes, counting the empty line, come to roughly 68 kB. That gives a
    // few rotations at 20000 bytes but fewer than nine, so no file is dropped.
    setLogSizeLimitForTesting(20000);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) LOGI("RECR", "thread %d line %d\n", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    ::testing::internal::GetCapturedStdout();

    std::string all = readFile(path_);
    int files = 1;
    for (int n = 1; n <= 9; ++n) {
        if (!fs::exists(rotated(n))) continue;
        all += readFile(rotated(n));
        ++files;
    }
    // A tenth file would mean the oldest rotated lines may have been deleted and the count below
    // would be meaningless.
    ASSERT_LT(files, 10) << "lines were deleted by rotation; raise the limit";
    EXPECT_GT(files, 1) << "no rotation happened";
    const std::regex line(
        "\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d:INFOO:RECR:\\d+:thread (\\d) line "
        "(\\d+)");
    std::set<std::pair<int, int>> seen;
    std::istringstream stream(all);
    std::string text;
    while (std::getline(stream, text)) {
        if (text.empty()) continue;
        std::smatch match;
        // Every non-empty line must match in full, so interleaved text from two threads fails
        // here. The set catches duplicates, and the final count catches lost lines.
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << text;
    }
    EXPECT_EQ(std::size_t(kThreads * kLines), seen.size());
}

TEST_F(LogFileTest, UnopenableFileOnlyLosesFileOutput) {
    const std::string missing = dir_ + "/no/such/dir/rec.log";
    // The directory does not exist, so the file cannot be opened.
    setLogFile(missing.c_str());
    ::testing::internal::CaptureStdout();
    LOGE("RECR", "still printed\n");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, console.find("still printed"));
    // The logger does not create missing directories.
    EXPECT_FALSE(fs::exists(missing));
    // Once the directory exists the next line opens the file.
    fs::create_directories(dir_ + "/no/such/dir");
    ::testing::internal::CaptureStdout();
    // The file is tried again on a later line, so output resumes once the directory exists.
    LOGE("RECR", "now in the file\n");
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, readFile(missing).find("now in the file"));
}

}  // namespace
