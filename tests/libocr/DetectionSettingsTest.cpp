/*
 * Tests DetectionSettings::parse, which turns a text of "name value" lines into pageSegMode,
 * blackLevel, retryBelow and retryHeight, and load, which reads that text from a file. Names that
 * are not set keep their defaults. Every rejected text must throw std::runtime_error, and the
 * message must name both the file passed in and the offending line or setting.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "DetectionSettings.h"
#include "TestSupport.h"

namespace {

TEST(DetectionSettings, EmptyTextGivesDefaults) {
    // The second argument is the file name that error messages report; with no lines at all, every
    // field keeps its default of 6, 0, 85 and 40.
    const DetectionSettings settings = DetectionSettings::parse("", "d");
    EXPECT_EQ(settings.pageSegMode, 6);
    EXPECT_EQ(settings.blackLevel, 0);
    EXPECT_EQ(settings.retryBelow, 85);
    EXPECT_EQ(settings.retryHeight, 40);
}

TEST(DetectionSettings, ReadsValuesSkippingCommentsAndBlankLines) {
    // One text covers a whole-line # comment, an empty line, leading blanks with a CRLF ending, a
    // trailing # comment, a tab-only line and a last line with no newline; retry_below 0 shows
    // that zero is accepted.
    const DetectionSettings settings = DetectionSettings::parse(
        "# line finding\n\n  psm 11\r\nblack_level 8 # padding\n\t\nretry_below 0\nretry_height "
        "48",
        "d");
    EXPECT_EQ(settings.pageSegMode, 11);
    EXPECT_EQ(settings.blackLevel, 8);
    EXPECT_EQ(settings.retryBelow, 0);
    EXPECT_EQ(settings.retryHeight, 48);
}

struct BadSettings {
    const char* name;
    const char* text;
    const char* expectedInMessage;
};

// Gives gtest the case name to print in failure output.
void PrintTo(const BadSettings& c, std::ostream* os) {
    *os << c.name;
}

class DetectionSettingsErrors : public ::testing::TestWithParam<BadSettings> {};

TEST_P(DetectionSettingsErrors, NameTheFileAndTheProblem) {
    try {
        DetectionSettings::parse(GetParam().text, "/models/d");
        FAIL() << "accepted " << GetParam().text;
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("/models/d"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().expectedInMessage), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DetectionSettingsErrors,
    ::testing::Values(BadSettings{"UnknownName", "psm 6\nthreshold 3\n", "line 2"},
                      BadSettings{"MissingValue", "psm\n", "psm"},
                      BadSettings{"NotANumber", "black_level dark\n", "black_level"},
                      BadSettings{"OutOfRange", "black_level 300\n", "0 to 254"},
                      BadSettings{"TrailingJunk", "psm 6 7\n", "psm"},
                      BadSettings{"ModeWithoutLines", "psm 8\n", "psm"}),
    [](const ::testing::TestParamInfo<BadSettings>& info) { return info.param.name; });

TEST(DetectionSettings, MissingFileIsNamed) {
    // Loading a path inside a fresh temp dir that was never created must throw, with the path in
    // the message.
    const std::string path = testsupport::makeTempDir("settings") + "/missing-d";
    try {
        DetectionSettings::load(path);
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

TEST(DetectionSettings, ShippedDefaultsParse) {
    // The default settings file in the source tree must parse and set psm 6.
    const DetectionSettings settings =
        DetectionSettings::load(std::string(TARNWICK_SOURCE_DIR) + "/libocr/model/d");
    EXPECT_EQ(settings.pageSegMode, 6);
}

}  // namespace
