#pragma once

// Model files of the OCR reader for tests: the system's Tesseract English
// model as recognition model, and the shipped detection settings and
// dictionary.

#include <string>

namespace ocrmodels {

// Debian's English LSTM model (package tesseract-ocr-eng).
std::string systemRecognitionModel();

// Writes r, d and k.txt into dir (created when missing). An empty dictionary
// text writes an empty k.txt (no character restriction); the default is the
// shipped printable-ASCII dictionary. Returns false when a file could not be
// written or the system model is missing.
bool install(const std::string& dir, const std::string* dictionary = nullptr);

// Paths of the three files in dir.
std::string detPath(const std::string& dir);
std::string recPath(const std::string& dir);
std::string dictPath(const std::string& dir);

}  // namespace ocrmodels
