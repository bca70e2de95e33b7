/*
 * Tests the reply builders against exact wire bytes. Result replies map each status code to PASS
 * or FAIL with a fixed message. Snapshot replies put result, message and data in that order.
 * Camera list and scan replies list data, message and result in that order. joinRecTexts merges
 * one box's texts into the string that scan replies carry.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <ostream>
#include <string>
#include <vector>

#include "NetReply.h"

namespace {

// Builds a RecResult whose texts all get score 0.5; only the text values affect the expected
// joins.
RecResult result(int32_t boxId, std::vector<std::string> texts, int32_t boxType = 0) {
    RecResult made;
    made.boxId = boxId;
    made.boxType = boxType;
    for (auto& text : texts) made.texts.push_back(RecText{0.5f, std::move(text)});
    return made;
}

struct CodeCase {
    int32_t code;
    const char* reply;
};

// Prints only the code, so a failing case is named by its number.
void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << c.code;
}

class ResultReply : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultReply, MatchesTheWireBytes) {
    EXPECT_EQ(QByteArray(GetParam().reply), netResultReply(GetParam().code));
}

// Only 0 and -2 to -5 have their own replies; other codes, such as -1 and 7, give FAIL with an
// empty message.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, ResultReply,
    testing::Values(CodeCase{0, R"({"result":"PASS","message":""})"},
                    CodeCase{-2, R"({"result":"FAIL","message":"Object gone"})"},
                    CodeCase{-3, R"({"result":"FAIL","message":"No running"})"},
                    CodeCase{-4, R"({"result":"FAIL","message":"Failed to encode"})"},
                    CodeCase{-5, R"({"result":"FAIL","message":"Regular expression mismatch"})"},
                    CodeCase{-1, R"({"result":"FAIL","message":""})"},
                    CodeCase{7, R"({"result":"FAIL","message":""})"}));

TEST(SnapshotReply, InsertsDataAsItIs) {
    EXPECT_EQ(QByteArray(R"({"result":"PASS","message":"","data":"/9j/4A=="})"),
              netSnapshotReply("/9j/4A=="));
    // The data is copied without escaping, so the quote in "a\"b" appears bare between the data
    // quotes.
    EXPECT_EQ(QByteArray(R"({"result":"PASS","message":"","data":"a"b"})"),
              netSnapshotReply("a\"b"));
    EXPECT_EQ(QByteArray(R"({"result":"PASS","message":"","data":""})"), netSnapshotReply(""));
}

TEST(CameraListReply, EmptyAndFilled) {
    EXPECT_EQ(QByteArray(R"({"data":[],"message":"","result":"PASS"})"), netCameraListReply({}));
    // Unlike snapshot data, camera names are escaped: Cam "2" comes out as Cam \"2\".
    EXPECT_EQ(
        QByteArray(
            R"({"data":[{"name":"USB Camera"},{"name":"Cam \"2\""}],"message":"","result":"PASS"})"),
        netCameraListReply({QStringLiteral("USB Camera"), QStringLiteral("Cam \"2\"")}));
}

struct JoinCase {
    std::vector<std::string> texts;
    std::string joined;
};

void PrintTo(const JoinCase& c, std::ostream* out) {
    *out << '"' << c.joined << '"';
}

class JoinTexts : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinTexts, SingleBlanksAndNothingForEmptyPieces) {
    EXPECT_EQ(GetParam().joined, joinRecTexts(result(1, GetParam().texts)));
}

// Empty pieces add neither text nor a blank: {"AB","","12"} gives "AB 12", not "AB  12". Blanks
// inside a piece are kept.
INSTANTIATE_TEST_SUITE_P(Pieces, JoinTexts,
                         testing::Values(JoinCase{{}, ""}, JoinCase{{"AB"}, "AB"},
                                         JoinCase{{"AB", "12"}, "AB 12"},
                                         JoinCase{{"", "AB"}, "AB"},
                                         JoinCase{{"AB", "", "12"}, "AB 12"},
                                         JoinCase{{"AB", ""}, "AB"}, JoinCase{{"", ""}, ""},
                                         JoinCase{{"A B", "C"}, "A B C"}));

TEST(ScanReply, KeysInStringOrderAndMembersSorted) {
    // The keys sort as strings, so content10 comes before content2. Box 1's boxType of 1 has no
    // effect, and its empty first text leaves just "Z".
    const std::vector<RecResult> results = {result(2, {"AB", "12"}), result(10, {"X"}),
                                            result(1, {"", "Z"}, 1)};
    EXPECT_EQ(
        QByteArray(
            R"({"data":{"content1":"Z","content10":"X","content2":"AB 12"},"message":"","result":"PASS"})"),
        netScanReply(0, results));
}

TEST(ScanReply, MismatchAndEmptyList) {
    // A failing code still carries the data. A box with no texts maps to an empty string.
    EXPECT_EQ(
        QByteArray(
            R"({"data":{"content3":""},"message":"Regular expression mismatch","result":"FAIL"})"),
        netScanReply(-5, {result(3, {})}));
    EXPECT_EQ(QByteArray(R"({"data":{},"message":"","result":"PASS"})"), netScanReply(0, {}));
}

TEST(ScanReply, LaterResultOfTheSameBoxWins) {
    // Two results for box 4 produce one key, holding the text of the later result.
    EXPECT_EQ(QByteArray(R"({"data":{"content4":"second"},"message":"","result":"PASS"})"),
              netScanReply(0, {result(4, {"first"}), result(4, {"second"})}));
}

TEST(ScanReply, TextsAreEscapedAsJson) {
    // Scan texts are escaped as JSON, so a quote becomes \" and a backslash becomes \\.
    EXPECT_EQ(QByteArray(R"({"data":{"content1":"a\"b\\c"},"message":"","result":"PASS"})"),
              netScanReply(0, {result(1, {"a\"b\\c"})}));
}

}  // namespace
