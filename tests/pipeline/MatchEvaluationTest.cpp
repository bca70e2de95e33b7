/*
 * Checks the MatchEvaluation helpers: joining a result's texts, picking a box's pattern by its id,
 * judging a box by a regular-expression search of the joined text, naming the states, and reducing
 * a whole result list to 0 or -5.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MatchEvaluation.h"

namespace {

// Each text becomes an entry with -1.0f as its first member; texts is taken by value so its
// strings can be moved.
RecResult result(int32_t boxId, std::vector<std::string> texts, int32_t type = 0) {
    RecResult r;
    r.boxId = boxId;
    r.boxType = type;
    for (std::string& t : texts) r.texts.push_back({-1.0f, std::move(t)});
    return r;
}

TEST(MatchEvaluation, JoinsNonEmptyTextsWithSingleBlanks) {
    EXPECT_EQ(MatchEvaluation::joinedText(result(1, {"AB", "12"})), "AB 12");
    EXPECT_EQ(MatchEvaluation::joinedText(result(1, {"", "AB", "", "12", ""})), "AB 12");
    EXPECT_EQ(MatchEvaluation::joinedText(result(1, {})), "");
    EXPECT_EQ(MatchEvaluation::joinedText(result(1, {"A B", "C"})), "A B C");
}

// Id 1 maps to index 0; ids of zero, below zero or past the end give an empty pattern instead of
// failing.
TEST(MatchEvaluation, PatternOfABoxIsEntryIdMinusOne) {
    const std::vector<std::string> patterns = {"first", "", "third"};
    EXPECT_EQ(MatchEvaluation::patternFor(patterns, 1), "first");
    EXPECT_EQ(MatchEvaluation::patternFor(patterns, 2), "");
    EXPECT_EQ(MatchEvaluation::patternFor(patterns, 3), "third");
    EXPECT_EQ(MatchEvaluation::patternFor(patterns, 4), "");
    EXPECT_EQ(MatchEvaluation::patternFor(patterns, 0), "");
    EXPECT_EQ(MatchEvaluation::patternFor(patterns, -1), "");
}

struct StateCase {
    const char* pattern;
    std::vector<std::string> texts;
    MatchState state;
};

class BoxState : public ::testing::TestWithParam<StateCase> {};

TEST_P(BoxState, SearchesTheJoinedText) {
    const StateCase& c = GetParam();
    // Box 2 maps to index 1, so the case's pattern is the only one consulted.
    const std::vector<std::string> patterns = {"", c.pattern};
    EXPECT_EQ(MatchEvaluation::boxState(result(2, c.texts), patterns), c.state) << c.pattern;
}

// "B 1" matches across the blank between two texts, so the search is not anchored; an unparsable
// pattern such as "(" yields No rather than throwing; no texts join to "", which "^$" matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxState,
    ::testing::Values(StateCase{"^AB 12$", {"AB", "12"}, MatchState::Yes},
                      StateCase{"B 1", {"AB", "12"}, MatchState::Yes},
                      StateCase{"XYZ", {"AB", "12"}, MatchState::No},
                      StateCase{"", {"AB"}, MatchState::Empty},
                      StateCase{"(", {"AB"}, MatchState::No}, StateCase{"^$", {}, MatchState::Yes},
                      StateCase{"\\d{3}-\\d{2}", {"LOT 123-45"}, MatchState::Yes},
                      StateCase{"[\xc4\xe3]", {"\xc4\xe3\xba\xc3"}, MatchState::Yes}));

TEST(MatchEvaluation, StateWords) {
    EXPECT_STREQ(MatchEvaluation::stateText(MatchState::Yes), "Yes");
    EXPECT_STREQ(MatchEvaluation::stateText(MatchState::No), "No");
    EXPECT_STREQ(MatchEvaluation::stateText(MatchState::Empty), "Empty");
}

// Boxes whose pattern is empty or absent are skipped, and one failing box yields -5: "DX" fails
// "^C", an empty text list fails "^A", and "(" fails by not parsing.
TEST(MatchEvaluation, ListStatusIsMinusFiveAtTheFirstMismatch) {
    const std::vector<std::string> patterns = {"^A", "", "^C"};
    EXPECT_EQ(MatchEvaluation::evaluate({}, patterns), 0);
    EXPECT_EQ(MatchEvaluation::evaluate({result(1, {"AX"}), result(3, {"CX"})}, patterns), 0);
    // Box 2 has no expression, box 9 lies beyond the patterns: neither counts.
    EXPECT_EQ(MatchEvaluation::evaluate({result(2, {"zzz"}), result(9, {"zzz"})}, patterns), 0);
    EXPECT_EQ(MatchEvaluation::evaluate({result(1, {"AX"}), result(3, {"DX"})}, patterns), -5);
    // Reference-image results are evaluated too, whatever their type.
    EXPECT_EQ(MatchEvaluation::evaluate({result(1, {}, 2)}, patterns), -5);
    EXPECT_EQ(MatchEvaluation::evaluate({result(1, {"AX"})}, {"("}), -5);
}

}  // namespace
