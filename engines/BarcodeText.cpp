#include "BarcodeText.h"

#include <iconv.h>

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

std::string barcodeTextToUtf8(const std::string& bytes) {
    if (isValidUtf8(bytes)) return bytes;
    std::string converted;
    for (const char* encoding : {"SHIFT_JIS", "GB18030"}) {
        if (convertToUtf8(bytes, encoding, converted)) return converted;
    }
    return bytes;
}
