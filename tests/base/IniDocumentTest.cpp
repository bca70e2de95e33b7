/*
 * Exercises IniDocument on in-memory text. Table-driven reads check how get and sectionEntries
 * find a key: sections and keys match case-sensitively, the first match wins, comments and lines
 * without '=' are skipped, CR, LF and CRLF all end lines, and a zero byte ends the text.
 * Table-driven writes check the exact bytes set leaves behind and that the value reads back.
 * Further tests cover getInt's atoi-like parsing with saturation, batched set calls against one
 * set per fresh document, and the repeating-key XOR of scrambleBuffer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "IniDocument.h"

namespace {

using namespace std::string_literals;

struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    bool found;
    // Only compared when found is true; absent cases leave it empty.
    const char* value;
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsKeysByTheFileRules) {
    const ReadCase& c = GetParam();
    IniDocument document(c.content);
    std::string value = "untouched";
    EXPECT_EQ(c.found, document.get(c.section, c.key, value));
    if (c.found) {
        EXPECT_EQ(c.value, value);
    }
    // The whole section read at once gives the same entry.
    const std::map<std::string, std::string> entries = document.sectionEntries(c.section);
    const auto entry = entries.find(c.key);
    // ASSERT rather than EXPECT, so entry->second is never read from end().
    ASSERT_EQ(c.found, entry != entries.end());
    if (c.found) {
        EXPECT_EQ(c.value, entry->second);
    }
}

// Keys are trimmed but values are not, so "mode = 0" is found under "mode" with value " 0".
// ZeroByteEndsText uses the s suffix so the string keeps the bytes past the zero; the second [s]
// after it is never reached.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    ::testing::Values(
        ReadCase{"Plain", "[rec]\nmode=0\n", "rec", "mode", true, "0"},
        ReadCase{"SpacesAroundKeyKeptInValue", "[rec]\nmode = 0\n", "rec", "mode", true, " 0"},
        ReadCase{"TrimmedSectionName", "[ \trec ]\nmode=1\n", "rec", "mode", true, "1"},
        ReadCase{"SecondOccurrenceOfSection", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n", "a", "z", true,
                 "3"},
        ReadCase{"FirstMatchWins", "[a]\nx=1\n[a]\nx=2\n", "a", "x", true, "1"},
        ReadCase{"CommentIsNoKey", "[rec]\n;mode=5\n", "rec", "mode", false, ""},
        ReadCase{"CommentThenKey", "[rec]\n;mode=5\nmode=6\n", "rec", "mode", true, "6"},
        ReadCase{"CrLf", "[s]\r\na=1\r\nb=2\r\n", "s", "b", true, "2"},
        ReadCase{"CrOnly", "[s]\ra=1\rb=2", "s", "b", true, "2"},
        ReadCase{"ValueKeepsSpacesAndEquals", "[s]\nk= a = b \n", "s", "k", true, " a = b "},
        ReadCase{"EmptyValue", "[s]\nk=\n", "s", "k", true, ""},
        ReadCase{"LineWithoutEqualsIgnored", "[s]\nk\nk=2\n", "s", "k", true, "2"},
        ReadCase{"SectionCaseMatters", "[S]\nk=1\n", "s", "k", false, ""},
        ReadCase{"KeyCaseMatters", "[s]\nK=1\n", "s", "k", false, ""},
        ReadCase{"KeyBeforeAnySectionNotFound", "k=1\n[s]\nj=2\n", "s", "k", false, ""},
        ReadCase{"NextHeaderEndsSection", "[s]\n[t]\nk=1\n", "s", "k", false, ""},
        ReadCase{"BracketInsideLineIsNoHeader", "[s]\nx=[t]\nk=1\n", "s", "k", true, "1"},
        ReadCase{"BlankLinesSkipped", "[s]\n\n\n  \nk=1", "s", "k", true, "1"},
        ReadCase{"EntryRightAfterHeader", "[s]k=1\n", "s", "k", true, "1"},
        ReadCase{"ZeroByteEndsText", "[s]\na=1\n\0[s]\nk=2\n"s, "s", "k", false, ""},
        ReadCase{"EmptyContent", "", "s", "k", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

// set must produce exactly the expected text, and get must then return the value unchanged.
TEST_P(IniWrite, ChangesOnlyWhatTheRulesSay) {
    const WriteCase& c = GetParam();
    IniDocument document(c.before);
    document.set(c.section, c.key, c.value);
    EXPECT_EQ(c.after, document.content());
    std::string value;
    EXPECT_TRUE(document.get(c.section, c.key, value));
    EXPECT_EQ(c.value, value);
}

// A replaced line keeps everything up to '=' and its own line break. A new key goes first in the
// last occurrence of its section, after any blank lines below the header. A missing section is
// appended after a blank line, or after one added break when the text lacked a final one. Text
// after a zero byte stays after the insertion.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniWrite,
    ::testing::Values(
        WriteCase{"ReplaceKeepsLineBreak", "[s]\r\na=1\r\nb=2\r\n", "s", "a", "xyz",
                  "[s]\r\na=xyz\r\nb=2\r\n"},
        WriteCase{"ReplaceKeepsSpacesBeforeEquals", "[s]\na = 1\n", "s", "a", "2", "[s]\na =2\n"},
        WriteCase{"NewKeyFirstInSection", "[s]\na=1\n", "s", "b", "2", "[s]\nb=2\na=1\n"},
        WriteCase{"NewKeyAfterBlankLines", "[s]\n\n\na=1", "s", "b", "2", "[s]\n\n\nb=2\na=1"},
        WriteCase{"NewKeyInLastOccurrence", "[a]\nx=1\n[b]\n[a]\ny=2\n", "a", "z", "3",
                  "[a]\nx=1\n[b]\n[a]\nz=3\ny=2\n"},
        WriteCase{"KeyInFirstOccurrenceReplaced", "[a]\nx=1\n[a]\nx=2\n", "a", "x", "9",
                  "[a]\nx=9\n[a]\nx=2\n"},
        WriteCase{"NewSectionAppended", "[s]\na=1\n", "t", "k", "v", "[s]\na=1\n\n[t]\nk=v\n"},
        WriteCase{"NewSectionWithoutFinalBreak", "[s]\na=1", "t", "k", "v", "[s]\na=1\n[t]\nk=v\n"},
        WriteCase{"EmptyFile", "", "s", "k", "v", "[s]\nk=v\n"},
        WriteCase{"ValueSpacesKept", "[s]\nk=1\n", "s", "k", "  two words ",
                  "[s]\nk=  two words \n"},
        WriteCase{"BytesAfterZeroKept", "[s]\na=1\n\0tail\n"s, "s", "a", "22",
                  "[s]\na=22\n\0tail\n"s},
        WriteCase{"SectionAppendedBeforeZero", "[s]\na=1\n\0tail"s, "t", "k", "v",
                  "[s]\na=1\n\n[t]\nk=v\n\0tail"s}),
    [](const auto& info) { return std::string(info.param.name); });

// Parsing works like atoi: leading spaces and a sign are accepted and trailing letters stop the
// number. A value with no digits gives 0, and only a missing key gives the default.
TEST(IniDocument, GetIntReadsLikeAtoi) {
    IniDocument document(
        "[n]\nplain=42\nspace= -7\nsuffix=12abc\nword=abc\nempty=\n"
        "long=                              12\n");
    EXPECT_EQ(42, document.getInt("n", "plain", -1));
    EXPECT_EQ(-7, document.getInt("n", "space", -1));
    EXPECT_EQ(12, document.getInt("n", "suffix", -1));
    EXPECT_EQ(0, document.getInt("n", "word", -1));
    EXPECT_EQ(0, document.getInt("n", "empty", -1));
    EXPECT_EQ(-1, document.getInt("n", "missing", -1));
    // The value is cut at 31 characters before it is converted.
    EXPECT_EQ(1, document.getInt("n", "long", -1));
}

// A number beyond the int range reads as the nearest int instead of wrapping
// through 32 bits into an unrelated value.
TEST(IniDocument, GetIntSaturatesOutOfRange) {
    // 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits. huge is a 1 followed by 29 nines,
    // 30 characters, so it fits under the 31-character cut and still overflows.
    IniDocument document("[n]\nwraps=4294967297\nbig=99999999999\nsmall=-99999999999\nhuge=1" +
                         std::string(29, '9') + "\nmax=2147483647\nmin=-2147483648\n");
    EXPECT_EQ(INT_MAX, document.getInt("n", "wraps", 0));
    EXPECT_EQ(INT_MAX, document.getInt("n", "big", 0));
    EXPECT_EQ(INT_MIN, document.getInt("n", "small", 0));
    EXPECT_EQ(INT_MAX, document.getInt("n", "huge", 0));
    EXPECT_EQ(INT_MAX, document.getInt("n", "max", 0));
    EXPECT_EQ(INT_MIN, document.getInt("n", "min", 0));
}

TEST(IniDocument, SectionEntriesTakeTheFirstOfRepeatedKeys) {
    // " y =2" shows keys are trimmed, and ";w=5" is a comment. x keeps 1 from the first [a] over 3
    // from the second, while z from the second [a] is still merged in.
    IniDocument document("[a]\nx=1\n y =2\n[b]\nx=9\n[a]\nx=3\nz=4\n;w=5\n");
    const std::map<std::string, std::string> expected = {{"x", "1"}, {"y", "2"}, {"z", "4"}};
    EXPECT_EQ(expected, document.sectionEntries("a"));
    // A section that never appears gives an empty map.
    EXPECT_TRUE(document.sectionEntries("c").empty());
}

TEST(IniDocument, BatchedWritesEqualOneByOne) {
    IniDocument batched("[boxs]\ncount=1\nproduct_0=a\n[sys]\nautorun=0\n");
    // single re-parses its whole text before every write. Anything one document carries from one
    // set call to the next must therefore leave the same bytes.
    IniDocument single(batched.content());
    const char* keys[][2] = {{"count", "3"},     {"product_0", "x"}, {"box_0", "1*"},
                             {"product_1", "y"}, {"box_1", ""},      {"product_2", "z"}};
    for (const auto& kv : keys) {
        batched.set("boxs", kv[0], kv[1]);
        IniDocument step(single.content());
        step.set("boxs", kv[0], kv[1]);
        single.setContent(step.content());
    }
    EXPECT_EQ(single.content(), batched.content());
}

// The 130-byte buffer covers two full 64-byte key periods plus two bytes. Byte i is XORed with
// key[i % 64], so a second pass restores the original.
TEST(Scramble, XorsWithTheRestartingKey) {
    char buffer[130];
    for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = char(i);
    scrambleBuffer(buffer, sizeof buffer, kProfileKey);
    for (std::size_t i = 0; i < sizeof buffer; ++i)
        EXPECT_EQ(char(i ^ kProfileKey[i % 64]), buffer[i]);
    scrambleBuffer(buffer, sizeof buffer, kProfileKey);
    for (std::size_t i = 0; i < sizeof buffer; ++i) EXPECT_EQ(char(i), buffer[i]);
    // A null pointer or zero length must change nothing; buffer[0] is still 0 afterwards.
    scrambleBuffer(nullptr, 10, kProfileKey);
    scrambleBuffer(buffer, 0, kProfileKey);
    EXPECT_EQ(0, buffer[0]);
}

}  // namespace
