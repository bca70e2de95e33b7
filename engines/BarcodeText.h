#pragma once

// Text helpers of the barcode engines: UTF-8 validation and conversion of
// legacy encodings that QR codes carry in byte mode.

#include <string>

bool isValidUtf8(const std::string& bytes);

// Converts bytes in the named encoding (an iconv name) to UTF-8. Returns
// false, leaving `utf8` unspecified, when any byte sequence does not convert.
bool convertToUtf8(const std::string& bytes, const char* encoding, std::string& utf8);

// UTF-8 text for a decoded symbol: valid UTF-8 is kept; otherwise Shift-JIS,
// then GB18030 is tried; when neither converts cleanly the bytes are kept.
std::string barcodeTextToUtf8(const std::string& bytes);
