#pragma once

// Decoded texts (barcodes, OCR lines) come from whatever a label holds. Written
// to the log unchanged, a line end in one starts a new, well-formed log line
// and an escape sequence reaches the terminal: they are logged through
// escapeForLog.

#include <string>

// The text with every control character written out: "\\" for a backslash,
// "\n", "\r", "\t", "\xNN" for the other C0 controls, DEL and for bytes 0x80-0x9F
// that are not part of a UTF-8 character, "\u0085" for the C1 controls and
// the Unicode line and paragraph separators in UTF-8. Everything else, UTF-8
// characters and the bytes of other encodings (GB2312) alike, stays as it is.
std::string escapeForLog(const std::string& text);
