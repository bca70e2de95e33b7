/*
 * Validates JSON byte by byte with an explicit state plus a stack of container kinds. take
 * dispatches on state; startValue classifies the first byte of a value, afterValue handles ',' and
 * closing brackets, and open and close push and pop the arrays bitset through depth. Only '{'
 * leaves Outside, so depth is at least 1 in every other state, and its return to 0 in close marks
 * the end of the outermost object. Invalid bytes leave the state as it was.
 */
#include "JsonObjectScanner.h"

namespace {

bool isBlank(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool isDigit(unsigned char byte) {
    return byte >= '0' && byte <= '9';
}

bool isHexDigit(unsigned char byte) {
    return isDigit(byte) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

bool isSimpleEscape(unsigned char byte) {
    switch (byte) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}

}  // namespace

JsonObjectScanner::Step JsonObjectScanner::take(char signedByte) {
    // Bytes of 0x80 and up become 128..255, so UTF-8 in strings passes the check against 0x20.
    const auto byte = static_cast<unsigned char>(signedByte);
    switch (state) {
        case State::Outside:
            if (byte == '{') {
                open(false);
                state = State::ObjectOpened;
                return Step::ObjectStart;
            }
            // Other bytes between objects are skipped; a lone '}' is reported and the caller
            // decides what to do with it.
            return byte == '}' ? Step::StrayBrace : Step::Next;
        case State::ObjectOpened:
            // Only right after '{' may '}' follow, for an empty object. After a comma, in Key, '}'
            // is Invalid, so "{\"a\":1,}" fails at the '}'.
            if (byte == '}') return close();
            [[fallthrough]];
        case State::Key:
            if (isBlank(byte)) return Step::Next;
            if (byte != '"') return Step::Invalid;
            stringIsKey = true;
            state = State::String;
            return Step::Next;
        case State::Colon:
            if (isBlank(byte)) return Step::Next;
            if (byte != ':') return Step::Invalid;
            state = State::Value;
            return Step::Next;
        case State::ArrayOpened:
            // In the same way "[]" is accepted, but "[1,]" sends ']' to startValue, which rejects
            // it.
            if (byte == ']') return close();
            [[fallthrough]];
        case State::Value:
            return startValue(byte);
        case State::AfterValue:
            return afterValue(byte);
        case State::String:
            if (byte < 0x20) return Step::Invalid;
            if (byte == '"') {
                // stringIsKey decides whether a ':' or a separator must follow the closing quote.
                state = stringIsKey ? State::Colon : State::AfterValue;
            } else if (byte == '\\') {
                state = State::Escape;
            }
            return Step::Next;
        case State::Escape:
            if (byte == 'u') {
                hexDigitsLeft = 4;
                state = State::UnicodeEscape;
                return Step::Next;
            }
            if (!isSimpleEscape(byte)) return Step::Invalid;
            state = State::String;
            return Step::Next;
        case State::UnicodeEscape:
            if (!isHexDigit(byte)) return Step::Invalid;
            if (--hexDigitsLeft == 0) state = State::String;
            return Step::Next;
        case State::Minus:
            if (!isDigit(byte)) return Step::Invalid;
            // A leading zero admits no further digits: in "-01" the '1' reaches Zero, skips the
            // digit branch and falls into afterValue, which rejects it.
            state = byte == '0' ? State::Zero : State::Integer;
            return Step::Next;
        case State::Zero:
        case State::Integer:
        case State::Fraction:
            // The byte that ends a number is not part of it but is handed straight to afterValue,
            // so in "1}" the brace closes the object. "1.5." fails at the second '.' because
            // Fraction does not accept a point.
            if (isDigit(byte) && state != State::Zero) return Step::Next;
            if (byte == '.' && state != State::Fraction) {
                state = State::Point;
                return Step::Next;
            }
            if (byte == 'e' || byte == 'E') {
                state = State::ExponentMark;
                return Step::Next;
            }
            // The number ended with the byte before.
            state = State::AfterValue;
            return afterValue(byte);
        case State::Point:
            if (!isDigit(byte)) return Step::Invalid;
            state = State::Fraction;
            return Step::Next;
        case State::ExponentMark:
            // A sign is allowed only directly after 'e' or 'E'; at least one digit must follow.
            if (byte == '+' || byte == '-') {
                state = State::ExponentSign;
                return Step::Next;
            }
            [[fallthrough]];
        case State::ExponentSign:
            if (!isDigit(byte)) return Step::Invalid;
            state = State::Exponent;
            return Step::Next;
        case State::Exponent:
            if (isDigit(byte)) return Step::Next;
            state = State::AfterValue;
            return afterValue(byte);
        case State::Literal:
            if (byte != static_cast<unsigned char>(*literalRest)) return Step::Invalid;
            // The state changes only after the literal's last letter, so "tru}" fails at the '}'.
            if (*++literalRest == '\0') state = State::AfterValue;
            return Step::Next;
    }
    return Step::Invalid;
}

JsonObjectScanner::Step JsonObjectScanner::startValue(unsigned char byte) {
    if (isBlank(byte)) return Step::Next;
    switch (byte) {
        case '{':
            // At kMaxDepth the object or array is rejected. The outermost object counts as one
            // level, so 1024 levels in all are allowed.
            if (!open(false)) return Step::Invalid;
            state = State::ObjectOpened;
            return Step::Next;
        case '[':
            if (!open(true)) return Step::Invalid;
            state = State::ArrayOpened;
            return Step::Next;
        case '"':
            stringIsKey = false;
            state = State::String;
            return Step::Next;
        case '-':
            state = State::Minus;
            return Step::Next;
        case '0':
            state = State::Zero;
            return Step::Next;
        case 't':
            // The first letter is already matched; literalRest points at the letters still to
            // come.
            literalRest = "rue";
            break;
        case 'f':
            literalRest = "alse";
            break;
        case 'n':
            literalRest = "ull";
            break;
        default:
            // Digits 1 to 9 start an integer; any other byte cannot begin a value.
            if (!isDigit(byte)) return Step::Invalid;
            state = State::Integer;
            return Step::Next;
    }
    state = State::Literal;
    return Step::Next;
}

JsonObjectScanner::Step JsonObjectScanner::afterValue(unsigned char byte) {
    if (isBlank(byte)) return Step::Next;
    // arrays[depth - 1] is the innermost open container, and it decides both the separator's next
    // state and which bracket may close it.
    const bool inArray = arrays[depth - 1];
    if (byte == ',') {
        state = inArray ? State::Value : State::Key;
        return Step::Next;
    }
    // Only the matching bracket closes a container: "[1}" is Invalid.
    if (byte == (inArray ? ']' : '}')) return close();
    return Step::Invalid;
}

bool JsonObjectScanner::open(bool array) {
    if (depth == kMaxDepth) return false;
    arrays[depth++] = array;
    return true;
}

JsonObjectScanner::Step JsonObjectScanner::close() {
    // Reaching depth 0 means the outermost object has closed; a nested close returns to AfterValue
    // within its parent.
    if (--depth == 0) {
        state = State::Outside;
        return Step::ObjectEnd;
    }
    state = State::AfterValue;
    return Step::Next;
}
