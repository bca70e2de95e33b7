/*
 * Tests the box-list text that formatBoxes writes and parseBoxes reads, plus the encodeText and
 * decodeText hex helpers used for patterns. A record holds number, type, scale with two decimals,
 * param and hex-encoded pattern separated by '*', then one "x,y*" per corner, and ends with ';'.
 * Parameterized suites feed hand-written values to check lenient reading and, when a repairs
 * string is passed, clamping, dropping and the repair report.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigStore.h"

namespace {

using namespace std::string_literals;

// Builds a box with every field set; the points are moved in.
BoxConfig makeBox(int number, BoxType type, float scale, int param, std::vector<cv::Point> points) {
    BoxConfig box;
    box.number = number;
    box.type = type;
    box.scale = scale;
    box.param = param;
    box.points = std::move(points);
    return box;
}

// Scale is compared within a few float steps because it passes through two-decimal text.
void expectSameBox(const BoxConfig& expected, const BoxConfig& actual) {
    EXPECT_EQ(expected.number, actual.number);
    EXPECT_EQ(expected.type, actual.type);
    EXPECT_FLOAT_EQ(expected.scale, actual.scale);
    EXPECT_EQ(expected.param, actual.param);
    EXPECT_EQ(expected.points, actual.points);
}

TEST(BoxList, DocumentedRecordLayout) {
    const std::vector<BoxConfig> boxes{
        makeBox(1, BOX_BARCODE, 1.0f, 0, {{10, 20}, {110, 20}, {110, 80}, {10, 80}})};
    EXPECT_EQ("1*0*1.00*0*616263*10,20*110,20*110,80*10,80*;", formatBoxes(boxes, {"abc"}));
    // An empty pattern leaves an empty field, so the corners follow "**".
    EXPECT_EQ("1*0*1.00*0**10,20*110,20*110,80*10,80*;", formatBoxes(boxes, {""}));
}

TEST(BoxList, RoundTripKeepsEveryFieldAndPattern) {
    const std::vector<BoxConfig> boxes{
        makeBox(1, BOX_BARCODE, 1.0f, 128, {{0, 0}, {640, 0}, {640, 480}, {0, 480}}),
        makeBox(2, BOX_OCR, 0.5f, 270, {{-5, 7}, {8, -9}}),
        makeBox(32, BOX_REFIMG, 2.25f, 0, {}),
        makeBox(4, BOX_BARCODE, 3.0f, -1, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}),
    };
    // The patterns hold the separators, a newline, an embedded NUL kept by the s suffix and
    // non-ASCII bytes; they survive only because the pattern field is hex-encoded.
    const std::vector<std::string> patterns{"^A*;B,C$", "", "\xe4\xb8\xad\xff\x80\x01"s,
                                            "a\0b*;,\n"s};
    std::vector<BoxConfig> readBoxes;
    std::vector<std::string> readPatterns;
    parseBoxes(formatBoxes(boxes, patterns), readBoxes, readPatterns);
    ASSERT_EQ(boxes.size(), readBoxes.size());
    EXPECT_EQ(patterns, readPatterns);
    for (std::size_t i = 0; i < boxes.size(); ++i) expectSameBox(boxes[i], readBoxes[i]);
}

TEST(BoxList, ScaleKeepsTwoDecimals) {
    std::vector<BoxConfig> boxes{makeBox(1, BOX_OCR, 1.236f, 90, {{1, 1}})};
    const std::string value = formatBoxes(boxes, {""});
    // 1.236 is written as 1.24 and reads back as 1.24f, not as the original value.
    EXPECT_EQ("1*1*1.24*90**1,1*;", value);
    std::vector<BoxConfig> read;
    std::vector<std::string> patterns;
    parseBoxes(value, read, patterns);
    ASSERT_EQ(1u, read.size());
    EXPECT_FLOAT_EQ(1.24f, read[0].scale);
}

// The name becomes the test name through the lambda at the end of the instantiation, so it must
// consist of letters, digits or underscores.
struct ParseCase {
    const char* name;
    std::string value;
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
};

class BoxListParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BoxListParse, ReadsLeniently) {
    const ParseCase& c = GetParam();
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
    parseBoxes(c.value, boxes, patterns);
    ASSERT_EQ(c.boxes.size(), boxes.size());
    // Every box read comes with exactly one pattern, even when its record had none.
    ASSERT_EQ(boxes.size(), patterns.size());
    EXPECT_EQ(c.patterns, patterns);
    for (std::size_t i = 0; i < boxes.size(); ++i) expectSameBox(c.boxes[i], boxes[i]);
}

// A short record such as "3*1;" takes scale 1.0, param 0, no corners and an empty pattern; in
// "x,y*7*,9*" each unreadable or missing coordinate becomes 0, giving (0,0), (7,0) and (0,9);
// "12ab", "2x" and "1.5q" read only their leading digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxListParse,
    ::testing::Values(
        ParseCase{"Empty", "", {}, {}}, ParseCase{"OnlySeparators", ";;;", {}, {}},
        ParseCase{"RecordEndsEarly", "3*1;", {makeBox(3, BOX_OCR, 1.0f, 0, {})}, {""}},
        ParseCase{
            "RecordEndsAfterParam", "3*1*0.5*90*;", {makeBox(3, BOX_OCR, 0.5f, 90, {})}, {""}},
        ParseCase{"EmptyPatternThenPoints",
                  "1*0*1.00*0**5,6*7,8*;",
                  {makeBox(1, BOX_BARCODE, 1.0f, 0, {{5, 6}, {7, 8}})},
                  {""}},
        ParseCase{"NoFinalTerminator",
                  "1*0*1.00*0*41*5,6*",
                  {makeBox(1, BOX_BARCODE, 1.0f, 0, {{5, 6}})},
                  {"A"}},
        ParseCase{"UnreadableCoordinatesAreZero",
                  "1*0*1*0*41*x,y*7*,9*;",
                  {makeBox(1, BOX_BARCODE, 1.0f, 0, {{0, 0}, {7, 0}, {0, 9}})},
                  {"A"}},
        ParseCase{"LeadingDigitsOnly",
                  "12ab*2x*1.5q*40z**;",
                  {makeBox(12, BOX_REFIMG, 1.5f, 40, {})},
                  {""}},
        ParseCase{"TwoRecords",
                  "1*0*1.00*0**;2*1*2.00*90*62*;",
                  {makeBox(1, BOX_BARCODE, 1.0f, 0, {}), makeBox(2, BOX_OCR, 2.0f, 90, {})},
                  {"", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Values a hand-edited or damaged file can hold are brought into the ranges
// the station works with: numbers and corners no longer wrap through 32 bits,
// a scale the panel would refuse is clamped, a box of unknown type is left
// out. Whatever was changed is reported once for the whole list.
struct RangeCase {
    const char* name;
    std::string value;
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
    // Whether parseBoxes is expected to report at least one repair for the whole value.
    bool repaired;
};

class BoxListRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BoxListRange, ClampsOrLeavesOut) {
    const RangeCase& c = GetParam();
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
    std::string repairs;
    parseBoxes(c.value, boxes, patterns, &repairs);
    ASSERT_EQ(c.boxes.size(), boxes.size());
    EXPECT_EQ(c.patterns, patterns);
    for (std::size_t i = 0; i < boxes.size(); ++i) expectSameBox(c.boxes[i], boxes[i]);
    // Only the emptiness of the report is checked; its text is printed on failure.
    EXPECT_EQ(c.repaired, !repairs.empty()) << repairs;
}

// 4294967297 is 2^32 + 1, so truncation to 32 bits would give 1; here it reads as number 0, like
// 33, -1 and the 20-digit value. Corners are clamped to ±100000, scales to 0.25..4.0 with NaN
// becoming 1.0 and unreadable text 0.25, and types 7, -2 and 4294967296 drop the box with its
// pattern. A barcode param is capped at 255, while OCR and reference-image params saturate at the
// int32 limits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxListRange,
    ::testing::Values(
        RangeCase{"InRangeUntouched",
                  "0*2*0.25*-7*41*-100000,100000*;32*0*4.00*255**;1*1*1*-90**;",
                  {makeBox(0, BOX_REFIMG, 0.25f, -7, {{-100000, 100000}}),
                   makeBox(32, BOX_BARCODE, 4.0f, 255, {}), makeBox(1, BOX_OCR, 1.0f, -90, {})},
                  {"A", "", ""},
                  false},
        RangeCase{"NumbersOutsideOneToThirtyTwo",
                  "4294967297*0*1*0**;33*0*1*0**;-1*0*1*0**;99999999999999999999*0*1*0**;",
                  {makeBox(0, BOX_BARCODE, 1.0f, 0, {}), makeBox(0, BOX_BARCODE, 1.0f, 0, {}),
                   makeBox(0, BOX_BARCODE, 1.0f, 0, {}), makeBox(0, BOX_BARCODE, 1.0f, 0, {})},
                  {"", "", "", ""},
                  true},
        RangeCase{"CornersWithinTheCoordinateLimit",
                  "1*0*1*0**99999999999,-99999999999*4294967297,100001*;",
                  {makeBox(1, BOX_BARCODE, 1.0f, 0, {{100000, -100000}, {100000, 100000}})},
                  {""},
                  true},
        RangeCase{"UnknownTypesLeftOut",
                  "1*7*1*0*41*;2*-2*1*0*42*;3*1*1*0*43*;4*4294967296*1*0*44*;",
                  {makeBox(3, BOX_OCR, 1.0f, 0, {})},
                  {"C"},
                  true},
        RangeCase{"ScalesClampedToThePanelRange",
                  "1*0*100000*0**;2*0*0.01*0**;3*0*nan*0**;4*0*inf*0**;5*0*-3*0**;6*0*x*0**;",
                  {makeBox(1, BOX_BARCODE, 4.0f, 0, {}), makeBox(2, BOX_BARCODE, 0.25f, 0, {}),
                   makeBox(3, BOX_BARCODE, 1.0f, 0, {}), makeBox(4, BOX_BARCODE, 4.0f, 0, {}),
                   makeBox(5, BOX_BARCODE, 0.25f, 0, {}), makeBox(6, BOX_BARCODE, 0.25f, 0, {})},
                  {"", "", "", "", "", ""},
                  true},
        // 4294967386 wrapped to 90, a rotation; it saturates now.
        RangeCase{
            "ThresholdsCappedAndParametersSaturated",
            "1*0*1*300**;2*0*1*4294967386**;3*1*1*4294967386**;4*2*1*-99999999999**;",
            {makeBox(1, BOX_BARCODE, 1.0f, 255, {}), makeBox(2, BOX_BARCODE, 1.0f, 255, {}),
             makeBox(3, BOX_OCR, 1.0f, INT32_MAX, {}), makeBox(4, BOX_REFIMG, 1.0f, INT32_MIN, {})},
            {"", "", "", ""},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoxList, AtMostThirtyTwoBoxes) {
    std::string value;
    // Forty records are given; the first 32 are kept, so the last kept number is 32, and the rest
    // are reported as a repair.
    for (int i = 1; i <= 40; ++i) value += std::to_string(i) + "*0*1*0*" + encodeText("p") + "*;";
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
    std::string repairs;
    parseBoxes(value, boxes, patterns, &repairs);
    ASSERT_EQ(32u, boxes.size());
    EXPECT_EQ(32u, patterns.size());
    EXPECT_EQ(32, boxes.back().number);
    EXPECT_FALSE(repairs.empty());
}

TEST(HexText, EncodesTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ("", encodeText(""));
    // The s suffix keeps the NUL inside the string, so it is encoded as 00.
    EXPECT_EQ("0a00ff7f80", encodeText("\n\0\xff\x7f\x80"s));
    EXPECT_EQ("2a3b2c", encodeText("*;,"));
}

TEST(HexText, DecodesPairsAndAFinalSingleDigit) {
    EXPECT_EQ("", decodeText(""));
    EXPECT_EQ("abc", decodeText("616263"));
    // Upper-case and mixed-case digits decode too: 4A gives J and fF gives byte 0xff.
    EXPECT_EQ("J\xff"s, decodeText("4AfF"));
    // An odd final digit becomes a byte of its own: 6 gives 0x06.
    EXPECT_EQ("a\x06"s, decodeText("616"));
    // A pair that is no hexadecimal number reads its leading digits, else 0.
    EXPECT_EQ("\x04\0"s, decodeText("4zzz"));
}

}  // namespace
