#pragma once

// Generated barcode regions for the barcode tests and benchmarks: symbols
// from zxing-cpp's writer, placed on white canvases, optionally turned,
// blurred or noisy.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/CharacterSet.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace barcodesamples {

// The symbol alone, black on white, `module` pixels per module, with the
// writer's quiet zone; linear symbols are `barHeight` pixels high. Grey.
cv::Mat symbol(ZXing::BarcodeFormat format, const std::string& text, int module,
               int barHeight = 60);

// The symbol scaled to fill about `fill` of the canvas (whole modules) and
// centred on a white BGR canvas of `canvas` size.
cv::Mat region(ZXing::BarcodeFormat format, const std::string& text, cv::Size canvas,
               double fill = 0.7);

// A symbol with `module` pixels per module, centred on a white BGR canvas.
cv::Mat regionWithModule(ZXing::BarcodeFormat format, const std::string& text, int module,
                         cv::Size canvas);

// The image turned by `degrees` about its centre onto a white canvas of the
// same size.
cv::Mat turned(const cv::Mat& image, double degrees);
cv::Mat blurred(const cv::Mat& image, double sigma);
// Gaussian noise with a fixed seed.
cv::Mat noisy(const cv::Mat& image, double sigma, unsigned seed = 7);

// Places several images side by side on one white BGR canvas.
cv::Mat sideBySide(const std::vector<cv::Mat>& images, int gap = 20);

struct Sample {
    std::string name;
    ZXing::BarcodeFormat format;
    std::string text;
};

// A QR code in byte mode whose content is exactly `bytes` (no ECI), grey.
cv::Mat qrFromBytes(const std::string& bytes, int module);

// A QR code of the UTF-8 `text` written in `encoding`: byte mode with the
// writer's ECI marker for most encodings, none for ISO-8859-1 and GB2312,
// Kanji mode for Shift-JIS text that is all double-byte. Grey.
cv::Mat qrInEncoding(const std::string& text, ZXing::CharacterSet encoding, int module);

// One sample per symbology of the test table: QR, Code 128, EAN-13,
// DataMatrix, PDF417.
const std::vector<Sample>& standardSamples();

struct Region {
    std::string name;
    ZXing::BarcodeFormat format;
    std::string text;
    cv::Mat image;  // BGR
};

// Every standard sample at about 200 x 200 and at 800 x 600.
std::vector<Region> standardRegions();

// A varied set for read-rate measurements: every standard sample (and an
// Aztec code) turned 0 to 70 degrees, with small modules, slightly blurred
// and with noise, about 480 x 360.
std::vector<Region> variedRegions();

// Short symbology label for tables ("QR", "Code128"...).
std::string label(ZXing::BarcodeFormat format);

}  // namespace barcodesamples
