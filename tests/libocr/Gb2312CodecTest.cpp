/*
 * Checks Gb2312Codec in both directions with table-driven gtest cases and one long input. Each
 * encoding case pairs UTF-8 input with the GB2312 bytes expected from it, and each decoding case
 * does the reverse. Every test builds its own codec and converts one case. Malformed or unmappable
 * input becomes a single '?', and the bytes around it pass through unchanged.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "Gb2312Codec.h"

namespace {

// One encoding case. The name labels the generated test and is all that PrintTo shows.
struct EncodingCase {
    const char* name;
    std::string utf8;
    std::string gb2312;
};

// gtest prints parameters through PrintTo. Showing only the name keeps the raw bytes out of
// failure messages.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class Gb2312CodecTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Gb2312CodecTest, Encodes) {
    Gb2312Codec codec;
    EXPECT_EQ(codec.encode(GetParam().utf8), GetParam().gb2312);
}

// The string literals are split wherever a letter that is also a hex digit follows an escape,
// because "\xB0C" would otherwise read as a single escape. CutSequenceInside expects one '?' for
// the two cut bytes and keeps the following 'B', so an unfinished sequence never swallows the next
// byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, Gb2312CodecTest,
    ::testing::Values(EncodingCase{"Empty", "", ""},
                      EncodingCase{"Ascii", "LOT 2024-05 #17", "LOT 2024-05 #17"},
                      EncodingCase{"Degree",
                                   "25\xC2\xB0"
                                   "C",
                                   "25\xA1\xE3"
                                   "C"},
                      EncodingCase{"Hanzi", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
                      EncodingCase{"NoGb2312Form", "5\xE2\x82\xAC", "5?"},
                      EncodingCase{"InvalidByte",
                                   "A\xFF"
                                   "B",
                                   "A?B"},
                      EncodingCase{"LoneContinuation",
                                   "A\x80"
                                   "B",
                                   "A?B"},
                      EncodingCase{"CutSequenceAtEnd", "AB\xE4\xB8", "AB?"},
                      EncodingCase{"CutSequenceInside",
                                   "A\xE4\xB8"
                                   "B",
                                   "A?B"}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

struct DecodingCase {
    const char* name;
    std::string gb2312;
    std::string utf8;
};

void PrintTo(const DecodingCase& c, std::ostream* os) {
    *os << c.name;
}

class Gb2312DecodingTest : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(Gb2312DecodingTest, Decodes) {
    Gb2312Codec codec;
    EXPECT_EQ(codec.decode(GetParam().gb2312), GetParam().utf8);
}

// InvalidLead expects "A?A", so the byte after a bad lead is not taken as its trail and comes back
// as 'A'. CutAtEnd expects a lead byte with nothing after it to become '?'.
INSTANTIATE_TEST_SUITE_P(
    Texts, Gb2312DecodingTest,
    ::testing::Values(DecodingCase{"Ascii", "SN 4711", "SN 4711"},
                      DecodingCase{"Hanzi", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
                      DecodingCase{"Degree", "25\xA1\xE3", "25\xC2\xB0"},
                      DecodingCase{"CutAtEnd", "A\xD6", "A?"},
                      DecodingCase{"InvalidLead", "A\xFF\x41", "A?A"}),
    [](const ::testing::TestParamInfo<DecodingCase>& info) { return info.param.name; });

// Each round adds six UTF-8 bytes and expects three GB2312 bytes: two for the first character, and
// '?' for a sequence that is the same as in the NoGb2312Form case. After 500 rounds the input is
// 3000 bytes long. The short call that follows checks that nothing of the long conversion carries
// over.
TEST(Gb2312CodecLongText, ConvertsBeyondItsBuffer) {
    std::string utf8;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        utf8 += "\xE4\xB8\xAD\xE2\x82\xAC";
        expected += "\xD6\xD0?";
    }
    Gb2312Codec codec;
    EXPECT_EQ(codec.encode(utf8), expected);
    EXPECT_EQ(codec.encode("again"), "again");
}

}  // namespace
