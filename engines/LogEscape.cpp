#include "LogEscape.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the valid UTF-8 character of two or more bytes that starts at
// `i` (its code point in `codePoint`), or 0 when none does.
std::size_t utf8Character(const std::string& text, std::size_t i, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as invalid, so each of its bytes is then
    // treated on its own.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The check rejects overlong forms, values beyond U+10FFFF and surrogates. The bytes C0 80
    // decode to 0, below the 2-byte minimum 0x80, so C0 is copied as it is and 80 becomes \x80.
    if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}

}  // namespace

std::string escapeForLog(const std::string& text) {
    std::string out;
    // The reserve is a lower bound only, because each escape makes the output longer than the
    // input.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (byte < 0x20 || byte == 0x7F)
                        appendEscape(out, "\\x%02x", byte);
                    else
                        out.push_back(static_cast<char>(byte));
            }
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const std::size_t length = utf8Character(text, i, codePoint);
        if (length == 0) {
            // A byte of another encoding; 0x80-0x9F are C1 controls on a
            // terminal that reads bytes.
            if (byte <= 0x9F)
                appendEscape(out, "\\x%02x", byte);
            else
                out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029)
            appendEscape(out, "\\u%04x", codePoint);
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}
