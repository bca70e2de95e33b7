/*
 * Checks how makeInspectionRecord turns recognition results and per-box patterns into a judged
 * record, how inspectionJson lays that record out, and how jsonString keeps the JSON valid UTF-8.
 */
#include <gtest/gtest.h>

#include <QTextCodec>

#include "InspectionRecord.h"

namespace {

// Builds a result whose texts each carry a confidence of 1.0, so that confidence plays no part in
// these judgements.
RecResult result(int32_t id, int32_t type, std::vector<std::string> texts) {
    RecResult r;
    r.boxId = id;
    r.boxType = type;
    for (auto& t : texts) r.texts.push_back(RecText{1.0f, t});
    return r;
}

TEST(InspectionRecordTest, JudgesEveryBoxAndFlagsEmptyReads) {
    // Box 3 has the pattern "X" but read nothing, which makes the whole record a no-read; box 1 is
    // a reference box and is not counted as one even though it also read nothing.
    const std::vector<RecResult> results = {
        result(1, 2, {}),                // reference: never a no-read
        result(2, 0, {"AB", "12"}),      // matches
        result(3, 0, {}),                // read nothing
        result(4, 1, {"LOT", "", "7"}),  // no pattern
    };
    const std::vector<std::string> patterns = {"", "^AB 12$", "X", ""};
    const InspectionRecord r = makeInspectionRecord(results, patterns, "Demo");
    EXPECT_EQ(r.status, -5);
    EXPECT_TRUE(r.noRead);
    ASSERT_EQ(r.boxes.size(), 4u);
    // The pieces of a box's text are joined with single spaces, and an empty piece is dropped:
    // "LOT", "", "7" gives "LOT 7" and not "LOT  7".
    EXPECT_EQ(r.boxes[1].text, "AB 12");
    EXPECT_EQ(r.boxes[1].match, MatchState::Yes);
    EXPECT_EQ(r.boxes[2].match, MatchState::No);
    EXPECT_EQ(r.boxes[3].text, "LOT 7");
    EXPECT_EQ(r.boxes[3].match, MatchState::Empty);

    // The pattern "AB" passes on "AB 12", so a pattern only has to be found in the text, not match
    // all of it.
    const InspectionRecord pass = makeInspectionRecord({result(1, 0, {"AB 12"})}, {"AB"}, "Demo");
    EXPECT_EQ(pass.status, 0);
    EXPECT_FALSE(pass.noRead);
}

// Type 1 boxes hold GB2312 bytes. The test encodes the text with Qt's own codec and expects the
// record to give it back as UTF-8.
TEST(InspectionRecordTest, OcrTextsAreConvertedFromGb2312) {
    QTextCodec* codec = QTextCodec::codecForName("GB2312");
    ASSERT_NE(codec, nullptr);
    const QByteArray gb = codec->fromUnicode(QString::fromUtf8("批号A1"));
    const InspectionRecord r =
        makeInspectionRecord({result(1, 1, {std::string(gb.constData(), gb.size())})}, {}, "P");
    EXPECT_EQ(r.boxes[0].text, "批号A1");
}

TEST(InspectionRecordTest, JsonLayoutIsStableAndEscaped) {
    InspectionRecord r;
    r.utcMs = 1796083200123;
    r.station = "line-1";
    r.port = 6001;
    r.frameNumber = 7;
    r.frameName = "images/a.png";
    r.product = "Demo \"1\"";
    r.status = -5;
    r.cycleMs = 41.26;
    r.boxes.push_back(InspectionBox{2, 0, "A\nB\x01", MatchState::No});
    EXPECT_EQ(inspectionJson(r),
              "{\"boxes\":[{\"id\":2,\"match\":\"No\",\"text\":\"A\\nB\\u0001\",\"type\":"
              "\"barcode\"}],\"cycle_ms\":41.3,\"frame\":\"images/a.png\",\"frame_number\":7,"
              "\"noread\":false,\"port\":6001,\"product\":\"Demo \\\"1\\\"\",\"station\":"
              "\"line-1\",\"status\":\"FAIL\",\"time\":\"2026-12-01T00:00:00.123Z\"}");
}

TEST(InspectionRecordTest, InvalidUtf8NeverReachesTheJson) {
    // A lone 0xE9 byte is not valid UTF-8 and is replaced by the replacement character U+FFFD. A
    // valid two-byte sequence passes through unchanged.
    EXPECT_EQ(jsonString(std::string("caf\xe9", 4)), "\"caf\xef\xbf\xbd\"");
    EXPECT_EQ(jsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

}  // namespace
