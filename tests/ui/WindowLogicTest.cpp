// The main window's plain logic: the port of a new sheet, copying and
// importing the configuration file, the unlock password.

#include <gtest/gtest.h>

#include <QString>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "ConfigTransfer.h"
#include "SheetPorts.h"
#include "TestSupport.h"
#include "UnlockPassword.h"

namespace {

// Converts std::string paths to QString for the ConfigTransfer API.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tries base through base+3 in order and returns the first unused one, or base+4 when all four are
// taken; used ports outside that range, such as 7000, are ignored. Example: {6002, 6001, 6003}
// takes 6001–6003, so 6004 is returned. Near the top, 65534 with 65534 and 65535 used returns
// 65534 rather than going past 65535.
TEST(SheetPorts, FirstFreeOfFourCandidatesElseTheFifth) {
    struct Case {
        uint16_t base;
        std::vector<uint16_t> used;
        uint16_t expected;
    };
    const std::vector<Case> cases = {
        {6001, {}, 6001},
        {6001, {6001}, 6002},
        {6001, {6001, 6003}, 6002},
        {6001, {6002, 6001, 6003}, 6004},
        {6001, {6001, 6002, 6003, 6004}, 6005},
        {6001, {7000, 6001}, 6002},
        {65534, {65534, 65535}, 65534},  // nothing beyond 65535
        {65533, {65533}, 65534},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SheetPorts::portForNewSheet(c.base, c.used), c.expected) << c.base;
}

// The match is exact: a different case, a leading or trailing space, or one letter missing all
// fail.
TEST(UnlockPassword, ExactSevenLetterWord) {
    EXPECT_EQ(std::string(UnlockPassword::kWord).size(), 7u);
    for (char c : std::string(UnlockPassword::kWord)) EXPECT_TRUE(std::isalpha(c));
    EXPECT_TRUE(UnlockPassword::matches(UnlockPassword::kWord));
    for (const char* wrong : {"", "kestrel", "KESTREL", "Kestrel ", " Kestrel", "Kestre"})
        EXPECT_FALSE(UnlockPassword::matches(wrong)) << wrong;
}

// The source is 3 MiB + 17 bytes of i*7 mod 256; since 7 and 256 share no factor, every byte value
// appears, zero included. The target already holds 5,000,000 bytes, so equality also shows the
// copy truncates it rather than writing over its start.
TEST(ConfigTransfer, CopiesLargeAndBinaryFilesWhole) {
    const std::string dir = testsupport::makeTempDir("copy");
    std::string bytes;
    for (int i = 0; i < 3 * 1048576 + 17; ++i) bytes.push_back(char(i * 7 % 256));
    ASSERT_TRUE(testsupport::writeFile(dir + "/in", bytes));
    ASSERT_TRUE(testsupport::writeFile(dir + "/out", std::string(5000000, 'x')));
    EXPECT_TRUE(ConfigTransfer::copyFile(q(dir + "/in"), q(dir + "/out")));
    EXPECT_EQ(testsupport::readFile(dir + "/out"), bytes);
}

// A missing source leaves no output file behind; a folder as the source, a destination folder that
// does not exist, and a folder as the destination all return false.
TEST(ConfigTransfer, CopyFailures) {
    const std::string dir = testsupport::makeTempDir("copyfail");
    ASSERT_TRUE(testsupport::writeFile(dir + "/in", "abc"));
    EXPECT_FALSE(ConfigTransfer::copyFile(q(dir + "/missing"), q(dir + "/out")));
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
    EXPECT_FALSE(ConfigTransfer::copyFile(q(dir), q(dir + "/out")));  // a folder
    EXPECT_FALSE(ConfigTransfer::copyFile(q(dir + "/in"), q(dir + "/no/such/out")));
    EXPECT_FALSE(ConfigTransfer::copyFile(q(dir + "/in"), q(dir)));
}

// Exactly two entries remain afterwards, so any temporary file used during the replacement is
// gone, and the chosen file itself is left unchanged.
TEST(ConfigTransfer, ImportReplacesTheFileAndLeavesNoTemporary) {
    const std::string dir = testsupport::makeTempDir("import");
    ASSERT_TRUE(testsupport::writeFile(dir + "/rec.s", "old"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/chosen.cfg", "new content"));
    EXPECT_TRUE(ConfigTransfer::importFrom(q(dir + "/chosen.cfg"), q(dir + "/rec.s")));
    EXPECT_EQ(testsupport::readFile(dir + "/rec.s"), "new content");
    EXPECT_EQ(testsupport::readFile(dir + "/chosen.cfg"), "new content");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2);
}

// Each case must return false and keep "kept" in rec.s; the last one removes the configuration
// folder rather than the source. The final count of two shows no temporary file is left.
TEST(ConfigTransfer, FailedImportLeavesTheConfiguration) {
    const std::string dir = testsupport::makeTempDir("importfail");
    ASSERT_TRUE(testsupport::writeFile(dir + "/rec.s", "kept"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/empty.cfg", ""));
    struct Case {
        const char* what;
        std::string chosen;
        std::string config;
    };
    const std::vector<Case> cases = {
        {"missing file", dir + "/missing.cfg", dir + "/rec.s"},
        {"empty file", dir + "/empty.cfg", dir + "/rec.s"},
        {"a folder", dir, dir + "/rec.s"},
        {"configuration folder gone", dir + "/rec.s", dir + "/gone/rec.s"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ConfigTransfer::importFrom(q(c.chosen), q(c.config))) << c.what;
        EXPECT_EQ(testsupport::readFile(dir + "/rec.s"), "kept") << c.what;
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2);
}

// The length of 9 is passed explicitly so the embedded zero byte stays in the string; export
// copies every byte unchanged, and a missing source fails.
TEST(ConfigTransfer, ExportCopiesTheFileAsStored) {
    const std::string dir = testsupport::makeTempDir("export");
    const std::string scrambled("\x01\x7f\x00\xff rest", 9);
    ASSERT_TRUE(testsupport::writeFile(dir + "/rec.s", scrambled));
    EXPECT_TRUE(ConfigTransfer::exportTo(q(dir + "/rec.s"), q(dir + "/out.cfg")));
    EXPECT_EQ(testsupport::readFile(dir + "/out.cfg"), scrambled);
    EXPECT_FALSE(ConfigTransfer::exportTo(q(dir + "/none.s"), q(dir + "/out2.cfg")));
}

}  // namespace
