#pragma once

// Converts between UTF-8 and GB2312 (EUC-CN), the encoding in which the
// station hands OCR texts around. A character without a form in the target
// encoding, and a byte sequence that is not valid in the source encoding,
// becomes "?".

#include <iconv.h>

#include <string>

class Gb2312Codec {
public:
    // Throws std::runtime_error when the system has no GB2312 converter.
    Gb2312Codec();
    ~Gb2312Codec();
    Gb2312Codec(const Gb2312Codec&) = delete;
    Gb2312Codec& operator=(const Gb2312Codec&) = delete;

    std::string encode(const std::string& utf8);
    std::string decode(const std::string& gb2312);

private:
    iconv_t toGb2312_;
    iconv_t toUtf8_;
};
