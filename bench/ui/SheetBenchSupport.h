#pragma once

// What both sheet benchmarks need: a temporary application directory with
// the OCR models, and a label frame with two barcodes and a line of text
// together with the boxes that read them.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "SceneMaker.h"
#include "TextLineRenderer.h"

namespace sheetbench {

// Creates the directory and points TARNWICK_HOME at it; "" on failure.
inline std::string makeHome() {
    char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) return std::string();
    setenv("TARNWICK_HOME", home, 1);
    return home;
}

inline bool installOcrModels(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(dir, error);
    const std::string shipped = std::string(TARNWICK_SOURCE_DIR) + "/libocr/model";
    const auto options = fs::copy_options::overwrite_existing;
    fs::copy_file("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", dir + "/r", options,
                  error);
    if (error) return false;
    fs::copy_file(shipped + "/d", dir + "/d", options, error);
    if (error) return false;
    fs::copy_file(shipped + "/k.txt", dir + "/k.txt", options, error);
    return !error;
}

// A 1920x1080 label: a QR code, a Code 128 and a line of text; the clutter
// seed varies the background so that frames differ. Needs a QGuiApplication.
inline cv::Mat labelFrame(unsigned seed, std::vector<BoxConfig>& boxes) {
    cv::Mat frame = scene::makeBackground(cv::Size(1920, 1080), seed);
    const cv::Rect card(200, 120, 1300, 820);
    frame(card).setTo(cv::Scalar(215, 215, 215));
    const cv::Rect qrArea(300, 200, 260, 260);
    const cv::Rect linearArea(800, 260, 460, 140);
    frame(qrArea).setTo(cv::Scalar::all(255));
    frame(linearArea).setTo(cv::Scalar::all(255));
    scene::makeCode("BENCH-QR-01", ZXing::BarcodeFormat::QRCode, {220, 220})
        .copyTo(frame(cv::Rect(320, 220, 220, 220)));
    scene::makeCode("PIPE-128-77", ZXing::BarcodeFormat::Code128, {420, 100})
        .copyTo(frame(cv::Rect(820, 280, 420, 100)));
    textlines::LineStyle style;
    const cv::Mat line = textlines::renderLine("LOT 2024-0917", style);
    const cv::Rect textArea(cv::Point(400, 700), line.size());
    line.copyTo(frame(textArea));
    boxes = {scene::box(1, BOX_BARCODE, qrArea), scene::box(2, BOX_BARCODE, linearArea),
             scene::box(3, BOX_OCR, textArea)};
    return frame;
}

// The label product as the only product, selected by every sheet.
inline void storeLabelProduct(const std::vector<BoxConfig>& boxes) {
    ProductConfig product;
    product.name = "Label";
    product.boxes = boxes;
    product.patterns = {"^BENCH-QR-\\d+$", "^PIPE", "LOT"};
    ConfigStore::instance().addProduct(product);
}

}  // namespace sheetbench
