#pragma once

// Judges a frame's results against the product's regular expressions. Shared
// by the sheet's tables, the TCP reply and the command-line tools, so that
// all of them agree on what matches.

#include <cstdint>
#include <string>
#include <vector>

#include "RecResult.h"

enum class MatchState {
    Empty,  // the box has no regular expression
    Yes,    // the expression is found in the box's joined text
    No,     // not found, or the expression does not compile
};

class MatchEvaluation {
public:
    static constexpr int32_t kStatusMatch = 0;
    static constexpr int32_t kStatusMismatch = -5;

    // The result's texts in order, one blank between two non-empty pieces.
    static std::string joinedText(const RecResult& result);

    // The expression of a box: entry boxId - 1 of patterns, "" when the id is
    // outside the list or the entry is empty.
    static std::string patternFor(const std::vector<std::string>& patterns, int32_t boxId);

    // Whether pattern (ECMAScript grammar) is found anywhere in text. An
    // expression that fails to compile or to run counts as not found.
    static bool patternFound(const std::string& pattern, const std::string& text);

    static MatchState boxState(const RecResult& result, const std::vector<std::string>& patterns);

    // "Yes", "No" or "Empty": the untranslated words the tables show.
    static const char* stateText(MatchState state);

    // 0 when every result with an expression matches it (also for an empty
    // list), -5 at the first one that does not.
    static int32_t evaluate(const std::vector<RecResult>& results,
                            const std::vector<std::string>& patterns);
};
