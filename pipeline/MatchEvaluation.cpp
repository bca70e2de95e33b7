/*
 * Decides whether each box's recognized text satisfies its regular expression, and reduces a
 * frame's results to one status. boxState() looks up the box's pattern by its 1-based id, joins
 * the box's texts and searches the pattern in them. evaluate() applies boxState() to each result
 * and stops at the first No.
 */
#include "MatchEvaluation.h"

#include <regex>

std::string MatchEvaluation::joinedText(const RecResult& result) {
    std::string joined;
    for (const RecText& piece : result.texts) {
        if (piece.text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += piece.text;
    }
    return joined;
}

std::string MatchEvaluation::patternFor(const std::vector<std::string>& patterns, int32_t boxId) {
    // Ids count from 1: id 1 takes patterns[0], while id 0, a negative id or one past the list's
    // size gives no pattern.
    if (boxId < 1 || static_cast<std::size_t>(boxId) > patterns.size()) return std::string();
    return patterns[static_cast<std::size_t>(boxId) - 1];
}

bool MatchEvaluation::patternFound(const std::string& pattern, const std::string& text) {
    try {
        // The expression is compiled again on every call.
        const std::regex expression(pattern, std::regex::ECMAScript);
        return std::regex_search(text, expression);
    } catch (const std::exception&) {
        // Invalid expressions and searches too complex to finish are mismatches.
        return false;
    }
}

MatchState MatchEvaluation::boxState(const RecResult& result,
                                     const std::vector<std::string>& patterns) {
    const std::string pattern = patternFor(patterns, result.boxId);
    // A box without a pattern can never fail the frame.
    if (pattern.empty()) return MatchState::Empty;
    return patternFound(pattern, joinedText(result)) ? MatchState::Yes : MatchState::No;
}

const char* MatchEvaluation::stateText(MatchState state) {
    switch (state) {
        case MatchState::Yes:
            return "Yes";
        case MatchState::No:
            return "No";
        case MatchState::Empty:
            break;
    }
    return "Empty";
}

int32_t MatchEvaluation::evaluate(const std::vector<RecResult>& results,
                                  const std::vector<std::string>& patterns) {
    for (const RecResult& result : results) {
        // Empty boxes pass like matches, so a frame whose boxes all lack patterns still gets
        // kStatusMatch.
        if (boxState(result, patterns) == MatchState::No) return kStatusMismatch;
    }
    return kStatusMatch;
}
