// Decoded texts written to the log: control characters written out, every
// other character kept.

#include <gtest/gtest.h>

#include "LogEscape.h"

namespace {

TEST(LogEscape, ControlCharactersWrittenOut) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"TW-128-4711", "TW-128-4711"},
        {"ABC\n26-12-05 FATAL", "ABC\\n26-12-05 FATAL"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"back\\slash", "back\\\\slash"},
        // A text that holds an escape written out stays distinguishable.
        {"\\n", "\\\\n"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        // UTF-8 characters stay; C1 controls and line separators do not.
        {"café 条码 テスト", "café 条码 テスト"},
        {"\u0085x\u009b", "\\u0085x\\u009b"},
        {"a\u2028b\u2029", "a\\u2028b\\u2029"},
        // Bytes of other encodings stay, except the C1 range.
        {"\xcc\xf5\xc2\xeb", "\xcc\xf5\xc2\xeb"},
        {"\x9b"
         "1m",
         "\\x9b1m"},
        {"\xe3\x83", "\xe3\\x83"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeForLog(c.text), c.logged) << testing::PrintToString(c.text);
}

}  // namespace
