#include "Gb2312Codec.h"

#include <cerrno>
#include <stdexcept>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Bytes to skip for the unconvertible UTF-8 sequence at text[0]: the lead
// byte and the continuation bytes that follow it, up to its length, so that
// a cut-off sequence becomes one "?"; a stray byte is skipped alone.
std::size_t utf8SequenceLength(const char* text, std::size_t available) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xC0 && lead < 0xE0)
        length = 2;
    std::size_t taken = 1;
    while (taken < length && taken < available &&
           (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80) {
        ++taken;
    }
    return taken;
}

// Same for GB2312: a two-byte character has a lead byte from 0xA1.
std::size_t gb2312SequenceLength(const char* text, std::size_t available) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    const bool twoBytes = lead >= 0xA1 && lead <= 0xFE && available >= 2 &&
                          static_cast<unsigned char>(text[1]) >= 0xA1;
    return twoBytes ? 2 : 1;
}

std::string convert(iconv_t converter, const std::string& input,
                    std::size_t (*sequenceLength)(const char*, std::size_t)) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        if (converted != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // EILSEQ: no form in the target or invalid input; EINVAL: cut off at the end.
        const std::size_t skip = sequenceLength(in, inLeft);
        result += '?';
        in += skip;
        inLeft -= skip;
    }
    return result;
}

}  // namespace

Gb2312Codec::Gb2312Codec()
    : toGb2312_(iconv_open("GB2312", "UTF-8")), toUtf8_(iconv_open("UTF-8", "GB2312")) {
    if (toGb2312_ == kNoConverter || toUtf8_ == kNoConverter) {
        if (toGb2312_ != kNoConverter) iconv_close(toGb2312_);
        if (toUtf8_ != kNoConverter) iconv_close(toUtf8_);
        throw std::runtime_error("no converter between UTF-8 and GB2312");
    }
}

Gb2312Codec::~Gb2312Codec() {
    iconv_close(toGb2312_);
    iconv_close(toUtf8_);
}

std::string Gb2312Codec::encode(const std::string& utf8) {
    return convert(toGb2312_, utf8, utf8SequenceLength);
}

std::string Gb2312Codec::decode(const std::string& gb2312) {
    return convert(toUtf8_, gb2312, gb2312SequenceLength);
}
