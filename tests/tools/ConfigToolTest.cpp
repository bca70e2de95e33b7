/*
 * Tests the tarnwick-config tool against rec.s files, which are stored scrambled, through two
 * paths: ConfigTool::run called in process, and the built binary run as a child. Each test gets
 * its own temporary directory and writes its input with an independent scrambler. Because that
 * scrambler undoes itself, the same function both prepares the files and reads the tool's output
 * back. The parameterised suite checks that every malformed command line exits with 2 and prints
 * one error line followed by the full usage.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "ConfigTool.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The scrambling of rec.s, written out here from the file format's
// description and not taken from the product code.
std::string scramble(std::string bytes) {
    // Byte i is XORed with key byte i mod 64. Applying the function twice gives back the input, so
    // it both scrambles and unscrambles.
    static const char key[] = "8D87B6F1-2D9D-9D63-D5C4-54F91B3C0D72-6B9E3B75B7E3-6F28B1D9C047-Q";
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % 64];
    return bytes;
}

using Outcome = testsupport::ProgramOutcome;

// Calls the tool's entry point directly and collects its exit code and both streams as text.
Outcome runInProcess(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.code = ConfigTool::run(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Runs the installed binary with its own standard output and error captured.
Outcome runBinary(const std::vector<std::string>& args) {
    // runProgram starts the built tool as a separate process. This exercises its real command
    // line, exit code and output streams.
    return testsupport::runProgram(std::string(TARNWICK_BIN_DIR) + "/tarnwick-config", args);
}

class ConfigToolTest : public ::testing::Test {
protected:
    // A fresh temporary directory for each test keeps the rec.s files of different tests apart.
    void SetUp() override {
        dir_ = testsupport::makeTempDir("tool");
        path_ = dir_ + "/rec.s";
    }
    std::string dir_;
    std::string path_;
};

TEST_F(ConfigToolTest, ReadsAFileScrambledByAnIndependentScrambler) {
    // The CRLF line endings and the UTF-8 product name must come back from dump byte for byte, so
    // the tool neither rewrites line endings nor converts the encoding.
    const std::string plain =
        "[tcp]\r\nport=6100\r\n[boxs]\r\ncount=1\r\nproduct_0=Bottle \xe4\xb8\xad\r\n";
    ASSERT_TRUE(writeFile(path_, scramble(plain)));
    const Outcome dumped = runBinary({"--file", path_, "dump"});
    EXPECT_EQ(0, dumped.code) << dumped.err;
    EXPECT_EQ(plain, dumped.out);
    const Outcome port = runBinary({"--file", path_, "get", "tcp", "port"});
    EXPECT_EQ(0, port.code);
    EXPECT_EQ("6100\n", port.out);
    EXPECT_EQ("Bottle \xe4\xb8\xad\n",
              runInProcess({"--file=" + path_, "get", "boxs", "product_0"}).out);
}

TEST_F(ConfigToolTest, SetWritesWhatTheKeyDecodes) {
    ASSERT_TRUE(writeFile(path_, scramble("[sys]\nautorun=0\n")));
    const Outcome set = runBinary({"--file", path_, "set", "sys", "runbg", "1"});
    EXPECT_EQ(0, set.code) << set.err;
    EXPECT_EQ(0, runBinary({"--file", path_, "set", "tcp", "sheet_0", " 6002"}).code);
    // A new key goes at the top of its existing section. A new section is added at the end after a
    // blank line. The value " 6002" keeps its leading space in the file, yet ConfigStore still
    // reads it as port 6002.
    EXPECT_EQ("[sys]\nrunbg=1\nautorun=0\n\n[tcp]\nsheet_0= 6002\n", scramble(readFile(path_)));

    ConfigStore store(path_);
    store.load();
    EXPECT_EQ(1, store.settings().runbg);
    EXPECT_EQ(6002, store.sheetPort(0));
}

TEST_F(ConfigToolTest, NamesWithSurroundingSpacesMeanTheTrimmedNames) {
    ASSERT_TRUE(writeFile(path_, scramble("[tcp]\nport=6001\n")));
    // Spaces and tabs around section and key names are trimmed, so the existing [tcp] port is
    // updated in place and no second entry is added.
    EXPECT_EQ(0, runInProcess({"--file", path_, "set", " tcp ", "\tport ", "7000"}).code);
    EXPECT_EQ("[tcp]\nport=7000\n", scramble(readFile(path_)));
    EXPECT_EQ("7000\n", runInProcess({"--file", path_, "get", "tcp ", " port"}).out);
}

TEST_F(ConfigToolTest, GetOfAnAbsentKeyExitsWithOne) {
    ASSERT_TRUE(writeFile(path_, scramble("[sys]\nautorun=0\n")));
    // A missing key exits with 1, writes nothing to standard output and reports on standard error.
    // A missing file gives 1 for both get and dump.
    const Outcome missingKey = runBinary({"--file", path_, "get", "sys", "runbg"});
    EXPECT_EQ(1, missingKey.code);
    EXPECT_EQ("", missingKey.out);
    EXPECT_NE("", missingKey.err);
    EXPECT_EQ(1, runInProcess({"--file", dir_ + "/none.s", "get", "sys", "autorun"}).code);
    EXPECT_EQ(1, runInProcess({"--file", dir_ + "/none.s", "dump"}).code);
}

TEST_F(ConfigToolTest, DefaultFileIsInTheApplicationDirectory) {
    // Without --file the tool uses rec.s in the application directory. The test removes the file
    // afterwards so that no other run sees it.
    const std::string appFile = testsupport::appDirectory() + "/rec.s";
    EXPECT_EQ(0, runBinary({"set", "log", "level", "4"}).code);
    EXPECT_EQ("[log]\nlevel=4\n", scramble(readFile(appFile)));
    EXPECT_EQ("4\n", runInProcess({"get", "log", "level"}).out);
    fs::remove(appFile);
}

TEST_F(ConfigToolTest, DecodeAndEncodeConvertWholeFiles) {
    std::string plain;
    // 5000 sections make the file far larger than a single small buffer. Decoding and then
    // encoding again must reproduce the scrambled bytes exactly.
    for (int i = 0; i < 5000; ++i) plain += "[s" + std::to_string(i) + "]\nk=v\n";
    const std::string scrambledIn = dir_ + "/in.s";
    ASSERT_TRUE(writeFile(scrambledIn, scramble(plain)));
    EXPECT_EQ(0, runBinary({"decode", scrambledIn, dir_ + "/plain.ini"}).code);
    EXPECT_EQ(plain, readFile(dir_ + "/plain.ini"));
    EXPECT_EQ(0, runBinary({"encode", dir_ + "/plain.ini", dir_ + "/again.s"}).code);
    EXPECT_EQ(scramble(plain), readFile(dir_ + "/again.s"));

    // When decode cannot read its input it exits with 1 and must not leave an output file behind.
    const Outcome missing = runInProcess({"decode", dir_ + "/none", dir_ + "/out"});
    EXPECT_EQ(1, missing.code);
    EXPECT_FALSE(fs::exists(dir_ + "/out"));
    // An output path inside a directory that does not exist also makes encode exit with 1.
    EXPECT_EQ(1, runInProcess({"encode", scrambledIn, dir_ + "/no/dir/out"}).code);
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};

class ConfigToolUsage : public ::testing::TestWithParam<BadArguments> {};

// The first line of standard error carries the "tarnwick-config: " prefix and the rest is exactly
// the usage text, while standard output stays empty.
TEST_P(ConfigToolUsage, OneErrorLineAndTheUsage) {
    const Outcome outcome = runInProcess(GetParam().args);
    EXPECT_EQ(2, outcome.code);
    EXPECT_EQ("", outcome.out);
    const auto firstBreak = outcome.err.find('\n');
    ASSERT_NE(std::string::npos, firstBreak);
    EXPECT_EQ(0u, outcome.err.find("tarnwick-config: "));
    EXPECT_EQ(std::string(ConfigTool::usage()) + "\n", outcome.err.substr(firstBreak + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigToolUsage,
    ::testing::Values(BadArguments{"Nothing", {}}, BadArguments{"UnknownCommand", {"show"}},
                      BadArguments{"UnknownOption", {"--verbose", "dump"}},
                      BadArguments{"FileWithoutPath", {"--file"}},
                      BadArguments{"EmptyFile", {"--file=", "dump"}},
                      BadArguments{"FileOnly", {"--file", "x.s"}},
                      BadArguments{"GetTooFew", {"get", "sys"}},
                      BadArguments{"SetTooMany", {"set", "a", "b", "c", "d"}},
                      BadArguments{"DumpWithOperand", {"dump", "x"}},
                      BadArguments{"DecodeOneFile", {"decode", "in"}},
                      BadArguments{"SetValueWithLineBreak", {"set", "s", "k", "a\n[x]"}},
                      BadArguments{"SetKeyWithEquals", {"set", "s", "k=1", "v"}},
                      BadArguments{"SetCommentKey", {"set", "s", ";k", "v"}},
                      BadArguments{"SetSectionWithBracket", {"set", "s]x", "k", "v"}},
                      BadArguments{"SetBlankSection", {"set", " ", "k", "v"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown command from the built binary exits with 2 and names the command, and --help writes
// the usage to standard output and exits with 0.
TEST(ConfigToolBinary, BadArgumentsExitWithTwo) {
    const Outcome outcome = runBinary({"frobnicate"});
    EXPECT_EQ(2, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("unknown command frobnicate"));
    EXPECT_NE(std::string::npos, outcome.err.find("usage: tarnwick-config"));
    const Outcome help = runBinary({"--help"});
    EXPECT_EQ(0, help.code);
    EXPECT_EQ(0u, help.out.find(std::string(ConfigTool::usage()) + "\n"));
}

TEST(ConfigToolBinary, HelpShowsTheOptionalChoices) {
    const Outcome help = runBinary({"--help"});
    EXPECT_EQ(0, help.code);
    // The help text must mention each of these optional rec keys.
    for (const char* key : {"rec fallback", "rec engine_order", "rec upca_as_ean13", "rec align"})
        EXPECT_NE(std::string::npos, help.out.find(key)) << key;
}

}  // namespace
