#pragma once

// Text helpers of the barcode engines: UTF-8 validation and the one rule by
// which every engine turns the bytes of a QR code without an ECI marker into
// text, so that the engines agree on the same symbol.

#include <string>

bool isValidUtf8(const std::string& bytes);

// Converts bytes in the named encoding (an iconv name) to UTF-8. Returns
// false, leaving `utf8` unspecified, when any byte sequence does not convert.
bool convertToUtf8(const std::string& bytes, const char* encoding, std::string& utf8);

// ISO-8859-1 to UTF-8: every byte is the code point of the same value.
std::string latin1ToUtf8(const std::string& bytes);

// UTF-8 text for the bytes of a symbol that names no character set:
// - valid UTF-8 stays as it is;
// - Shift-JIS, then GB18030, when every byte above 0x7F belongs to a
//   double-byte character of that encoding (no stray single high byte, so
//   Shift-JIS half-width katakana do not count) and the characters convert.
//   Bytes that could be ISO-8859-1 text (none in 0x80-0x9F) count as such a
//   character only as two bytes above 0x7F, so that an accented letter
//   followed by an ASCII letter ("ße", "él") stays Latin-1;
// - otherwise ISO-8859-1.
// The result is always valid UTF-8.
std::string barcodeTextToUtf8(const std::string& bytes);
