#include "BarcodeText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

bool isValidUtf8(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        int continuation = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + continuation >= size) return false;
        for (int k = 1; k <= continuation; ++k) {
            const unsigned char next = data[i + k];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are invalid.
        static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kMinimum[continuation] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += continuation + 1;
    }
    return true;
}

bool convertToUtf8(const std::string& bytes, const char* encoding, std::string& utf8) {
    iconv_t converter = iconv_open("UTF-8", encoding);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    utf8.assign(bytes.size() * 4 + 8, '\0');
    char* input = const_cast<char*>(bytes.data());
    std::size_t inputLeft = bytes.size();
    char* output = &utf8[0];
    std::size_t outputLeft = utf8.size();
    bool clean =
        iconv(converter, &input, &inputLeft, &output, &outputLeft) != static_cast<size_t>(-1);
    // Flush any shift state; a truncated final sequence leaves input behind.
    if (clean)
        clean = iconv(converter, nullptr, nullptr, &output, &outputLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!clean || inputLeft != 0) return false;
    utf8.resize(utf8.size() - outputLeft);
    return true;
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x80) {
            utf8.push_back(byte);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (value >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
    return utf8;
}

namespace {

struct DoubleByteEncoding {
    const char* iconvName;
    unsigned char leadFirst, leadLast;  // a second lead range may follow
    unsigned char lead2First, lead2Last;
    unsigned char trailLast;  // trail bytes: 0x40-0x7E and 0x80-trailLast
};

// Shift-JIS: leads 0x81-0x9F and 0xE0-0xFC; 0xA1-0xDF are single-byte
// katakana and so stray here. GB18030's two-byte form: leads 0x81-0xFE.
constexpr DoubleByteEncoding kShiftJis{"SHIFT_JIS", 0x81, 0x9F, 0xE0, 0xFC, 0xFC};
constexpr DoubleByteEncoding kGb18030{"GB18030", 0x81, 0xFE, 0x81, 0xFE, 0xFE};

bool inRange(unsigned char value, unsigned char first, unsigned char last) {
    return value >= first && value <= last;
}

// U+E000-U+F8FF in UTF-8: the user-defined rows of both encodings land there,
// and no label means them.
bool holdsPrivateUse(const std::string& utf8) {
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if (lead == 0xEE || (lead == 0xEF && next <= 0xA3)) return true;
    }
    return false;
}

// UTF-8 for bytes in which every byte above 0x7F belongs to a double-byte
// character of `encoding`; false when one does not, or does not convert.
// ASCII bytes are taken as they are (glibc's Shift-JIS would turn the
// backslash into a yen sign); runs of double-byte characters go through
// iconv.
bool doubleByteToUtf8(const std::string& bytes, const DoubleByteEncoding& encoding,
                      bool highTrailsOnly, std::string& utf8) {
    utf8.clear();
    std::string run;
    auto flushRun = [&] {
        if (run.empty()) return true;
        std::string converted;
        if (!convertToUtf8(run, encoding.iconvName, converted) || holdsPrivateUse(converted))
            return false;
        utf8 += converted;
        run.clear();
        return true;
    };
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            if (!flushRun()) return false;
            utf8.push_back(static_cast<char>(lead));
            continue;
        }
        if (!inRange(lead, encoding.leadFirst, encoding.leadLast) &&
            !inRange(lead, encoding.lead2First, encoding.lead2Last)) {
            return false;
        }
        if (i + 1 >= size) return false;
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        const bool lowTrail = inRange(trail, 0x40, 0x7E);
        const bool highTrail = inRange(trail, 0x80, encoding.trailLast);
        if (!(highTrail || (lowTrail && !highTrailsOnly))) return false;
        run.push_back(static_cast<char>(lead));
        run.push_back(static_cast<char>(trail));
        ++i;
    }
    return flushRun();
}

}  // namespace

std::string barcodeTextToUtf8(const std::string& bytes) {
    if (isValidUtf8(bytes)) return bytes;
    // ISO-8859-1 text never holds the C1 controls 0x80-0x9F.
    const bool couldBeLatin1 = std::none_of(bytes.begin(), bytes.end(), [](char byte) {
        return inRange(static_cast<unsigned char>(byte), 0x80, 0x9F);
    });
    std::string converted;
    for (const DoubleByteEncoding* encoding : {&kShiftJis, &kGb18030}) {
        if (doubleByteToUtf8(bytes, *encoding, couldBeLatin1, converted)) return converted;
    }
    return latin1ToUtf8(bytes);
}
