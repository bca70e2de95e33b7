/*
 * Fills a test directory with the reader's three files. The system's Tesseract English model is
 * copied as r and the shipped d settings as d. The dictionary is either the shipped k.txt or the
 * given text.
 */
#include "OcrModelFiles.h"

#include <filesystem>

#include "TestSupport.h"

namespace ocrmodels {

std::string systemRecognitionModel() {
    return "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
}

std::string detPath(const std::string& dir) {
    return dir + "/d";
}
std::string recPath(const std::string& dir) {
    return dir + "/r";
}
std::string dictPath(const std::string& dir) {
    return dir + "/k.txt";
}

bool install(const std::string& dir, const std::string* dictionary) {
    namespace fs = std::filesystem;
    // The error_code overloads report failures in error instead of throwing. Each later call
    // clears error on success, so only the copies decide the result.
    std::error_code error;
    fs::create_directories(dir, error);
    const std::string shipped = std::string(TARNWICK_SOURCE_DIR) + "/libocr/model";
    fs::copy_file(systemRecognitionModel(), recPath(dir), fs::copy_options::overwrite_existing,
                  error);
    if (error) return false;
    fs::copy_file(shipped + "/d", detPath(dir), fs::copy_options::overwrite_existing, error);
    if (error) return false;
    // A given dictionary text is written in place of copying the shipped k.txt, and the write's
    // result is returned.
    if (dictionary) return testsupport::writeFile(dictPath(dir), *dictionary);
    fs::copy_file(shipped + "/k.txt", dictPath(dir), fs::copy_options::overwrite_existing, error);
    return !error;
}

}  // namespace ocrmodels
