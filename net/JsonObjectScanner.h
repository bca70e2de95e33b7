#pragma once

// Checks a byte stream one byte at a time as a sequence of JSON objects
// (RFC 8259 grammar) with anything but braces between them, and finds where
// each object starts and ends. A byte that no object can continue with is
// reported at once, so a stream that went wrong is never waited on: a stray
// quote after a string fails right there, not when some later brace happens
// to balance the count.
//
// Strings may hold any byte from 0x20 up (the text is decoded only after the
// object is complete); raw control characters are invalid in them, as in
// JSON. Nesting beyond kMaxDepth, which Qt's parser refuses, is invalid too.

#include <bitset>
#include <cstdint>

class JsonObjectScanner {
public:
    // Deepest nesting of objects and arrays, the outermost object included.
    static constexpr int32_t kMaxDepth = 1024;

    enum class Step {
        Next,         // the byte is taken; nothing to report
        ObjectStart,  // the byte opens an object
        ObjectEnd,    // the byte closes the outermost object
        StrayBrace,   // a closing brace outside any object
        Invalid,      // no JSON object continues with this byte
    };

    // Taking a failing byte again fails again.
    Step take(char byte);

private:
    enum class State : uint8_t {
        Outside,
        ObjectOpened,  // a key or '}'
        Key,           // after ','
        Colon,
        ArrayOpened,  // a value or ']'
        Value,        // after ':' or ',' in an array
        AfterValue,
        String,
        Escape,
        UnicodeEscape,
        Minus,
        Zero,
        Integer,
        Point,
        Fraction,
        ExponentMark,
        ExponentSign,
        Exponent,
        Literal,
    };

    Step startValue(unsigned char byte);
    Step afterValue(unsigned char byte);
    bool open(bool array);
    Step close();

    State state = State::Outside;
    int32_t depth = 0;
    // Bit n: level n (0 the outermost object) is an array.
    std::bitset<kMaxDepth> arrays;
    bool stringIsKey = false;
    int32_t hexDigitsLeft = 0;
    // The rest of "true", "false" or "null" still to come.
    const char* literalRest = nullptr;
};
