/*
 * Builds synthetic barcode test images by encoding text with ZXing's writer and drawing the result
 * with OpenCV. `modules` gives one pixel per module, `symbol` scales that with nearest-neighbour,
 * and `region`/`regionWithModule` centre the scaled symbol on a white BGR canvas. `turned`,
 * `blurred` and `noisy` then distort those canvases. `standardRegions` and `variedRegions` combine
 * these steps into named image sets, and the QR helpers produce codes in chosen byte encodings.
 */
#include "BarcodeSamples.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/TextUtfEncoding.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace barcodesamples {

namespace {

// True when every bit of `format` lies inside the linear-code set, i.e. the intersection equals
// the format itself.
bool isLinear(ZXing::BarcodeFormat format) {
    return (ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes) & format) ==
           ZXing::BarcodeFormats(format);
}

// One pixel per module (and one row for linear symbols).
cv::Mat modules(ZXing::BarcodeFormat format, const std::string& text) {
    ZXing::MultiFormatWriter writer(format);
    // The margin is counted in modules: a wider quiet zone for linear symbols, the usual four
    // modules for matrix symbols.
    writer.setMargin(isLinear(format) ? 10 : 4);
    // Width and height of zero let the writer return its natural size, one matrix cell per module.
    const ZXing::BitMatrix matrix = writer.encode(ZXing::TextUtfEncoding::FromUtf8(text), 0, 0);
    cv::Mat image(matrix.height(), matrix.width(), CV_8UC1);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x) image.at<uchar>(y, x) = matrix.get(x, y) ? 0 : 255;
    // All rows of a linear symbol are identical, so one row is kept; `clone` detaches it from the
    // larger buffer.
    if (isLinear(format)) image = image.row(0).clone();
    return image;
}

// Pastes `grey` centred on a white canvas, cropping equally from both sides when it is larger. For
// example, 300 columns on a 200-wide canvas copies source columns 50 to 249 to target column 0.
cv::Mat onCanvas(const cv::Mat& grey, cv::Size canvas) {
    cv::Mat result(canvas, CV_8UC3, cv::Scalar::all(255));
    const int width = std::min(grey.cols, canvas.width);
    const int height = std::min(grey.rows, canvas.height);
    const cv::Rect source((grey.cols - width) / 2, (grey.rows - height) / 2, width, height);
    const cv::Rect target((canvas.width - width) / 2, (canvas.height - height) / 2, width, height);
    cv::Mat colour;
    cv::cvtColor(grey(source), colour, cv::COLOR_GRAY2BGR);
    colour.copyTo(result(target));
    return result;
}

}  // namespace

// Linear symbols are stretched to `barHeight` rows and padded with four modules of white above and
// below. Matrix symbols ignore `barHeight` and scale both axes by `module`.
cv::Mat symbol(ZXing::BarcodeFormat format, const std::string& text, int module, int barHeight) {
    const cv::Mat small = modules(format, text);
    cv::Mat scaled;
    if (isLinear(format)) {
        cv::resize(small, scaled, cv::Size(small.cols * module, barHeight), 0, 0,
                   cv::INTER_NEAREST);
        // Quiet zone above and below, like a printed label.
        cv::copyMakeBorder(scaled, scaled, module * 4, module * 4, 0, 0, cv::BORDER_CONSTANT,
                           cv::Scalar(255));
    } else {
        cv::resize(small, scaled, cv::Size(small.cols * module, small.rows * module), 0, 0,
                   cv::INTER_NEAREST);
    }
    return scaled;
}

cv::Mat region(ZXing::BarcodeFormat format, const std::string& text, cv::Size canvas, double fill) {
    const cv::Mat small = modules(format, text);
    // Picks the largest whole module size that keeps the symbol within `fill` of the canvas, and
    // never less than 1. Linear symbols are bounded only by width, hence 1e9. For example, a
    // 29-module-wide QR code on 200x200 with fill 0.6 gives 120/29, truncated to 4.
    const int module = std::max(
        1, static_cast<int>(std::min(canvas.width * fill / small.cols,
                                     isLinear(format) ? 1e9 : canvas.height * fill / small.rows)));
    // Bars take 60% of the filled height, with a floor of 20 rows. For example, 360 × 0.6 × 0.6 =
    // 129.6, truncated to 129.
    const int barHeight = std::max(20, static_cast<int>(canvas.height * fill * 0.6));
    return onCanvas(symbol(format, text, module, barHeight), canvas);
}

cv::Mat regionWithModule(ZXing::BarcodeFormat format, const std::string& text, int module,
                         cv::Size canvas) {
    // The module size is fixed here rather than fitted, so a large symbol can overflow the canvas
    // and be cropped by `onCanvas`.
    return onCanvas(symbol(format, text, module, std::max(20, canvas.height / 3)), canvas);
}

cv::Mat turned(const cv::Mat& image, double degrees) {
    const cv::Point2f centre(image.cols / 2.0f, image.rows / 2.0f);
    // Rotates about the image centre at unit scale while keeping the original size. Corners that
    // leave the frame are lost, and uncovered areas are filled white.
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, degrees, 1.0);
    cv::Mat result;
    cv::warpAffine(image, result, rotation, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
    return result;
}

cv::Mat blurred(const cv::Mat& image, double sigma) {
    cv::Mat result;
    cv::GaussianBlur(image, result, cv::Size(), sigma);
    return result;
}

// The same seed always yields the same noise pattern, so the images are reproducible.
cv::Mat noisy(const cv::Mat& image, double sigma, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat noise(image.size(), CV_16SC(image.channels()));
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat widened, result;
    // Widening to signed 16-bit lets negative noise and sums above 255 exist until `convertTo`
    // saturates them back to the original type.
    image.convertTo(widened, CV_16SC(image.channels()));
    widened += noise;
    widened.convertTo(result, image.type());
    return result;
}

// Total width is each image's width plus one gap after it, plus a leading gap. Height is the
// tallest image plus a gap above and below. Images are top-aligned, and greyscale ones are
// converted to BGR.
cv::Mat sideBySide(const std::vector<cv::Mat>& images, int gap) {
    int width = gap, height = 0;
    for (const cv::Mat& image : images) {
        width += image.cols + gap;
        height = std::max(height, image.rows);
    }
    cv::Mat result(height + 2 * gap, width, CV_8UC3, cv::Scalar::all(255));
    int x = gap;
    for (const cv::Mat& image : images) {
        cv::Mat colour = image;
        if (image.channels() == 1) cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
        colour.copyTo(result(cv::Rect(x, gap, image.cols, image.rows)));
        x += image.cols + gap;
    }
    return result;
}

namespace {

cv::Mat qrOf(const std::wstring& characters, ZXing::CharacterSet encoding, int module) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    // `Unknown` leaves the writer's own default encoding in place.
    if (encoding != ZXing::CharacterSet::Unknown) writer.setEncoding(encoding);
    const ZXing::BitMatrix matrix = writer.encode(characters, 0, 0);
    cv::Mat image(matrix.height(), matrix.width(), CV_8UC1);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x) image.at<uchar>(y, x) = matrix.get(x, y) ? 0 : 255;
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(), module, module, cv::INTER_NEAREST);
    return scaled;
}

}  // namespace

cv::Mat qrFromBytes(const std::string& bytes, int module) {
    // Byte mode's default encoding (Latin-1) maps every character below 256
    // to the byte of the same value; without a named encoding the writer
    // adds no ECI, so readers see bare bytes and guess their encoding.
    std::wstring characters;
    // Iterating as `unsigned char` keeps bytes 128 to 255 positive instead of sign-extending them.
    for (unsigned char byte : bytes) characters.push_back(static_cast<wchar_t>(byte));
    return qrOf(characters, ZXing::CharacterSet::Unknown, module);
}

cv::Mat qrInEncoding(const std::string& text, ZXing::CharacterSet encoding, int module) {
    // UTF-8 input is widened first, and the writer re-encodes it in `encoding`.
    return qrOf(ZXing::TextUtfEncoding::FromUtf8(text), encoding, module);
}

const std::vector<Sample>& standardSamples() {
    // The static vector is built once, so the returned reference stays valid for the program's
    // lifetime.
    static const std::vector<Sample> samples = {
        {"qr", ZXing::BarcodeFormat::QRCode, "TARNWICK-QR-0001"},
        {"code128", ZXing::BarcodeFormat::Code128, "TW-128-4711"},
        {"ean13", ZXing::BarcodeFormat::EAN13, "4006381333931"},
        {"datamatrix", ZXing::BarcodeFormat::DataMatrix, "DM-0042-TARN"},
        {"pdf417", ZXing::BarcodeFormat::PDF417, "PDF417 TARNWICK 42"},
    };
    return samples;
}

std::vector<Region> standardRegions() {
    std::vector<Region> regions;
    // Size is the outer loop, giving names such as `qr_200x200` first for 200x200 and then for
    // 800x600.
    for (const cv::Size size : {cv::Size(200, 200), cv::Size(800, 600)}) {
        for (const Sample& sample : standardSamples()) {
            regions.push_back(
                {sample.name + "_" + std::to_string(size.width) + "x" + std::to_string(size.height),
                 sample.format, sample.text, region(sample.format, sample.text, size)});
        }
    }
    return regions;
}

std::vector<Region> variedRegions() {
    // Copied so that Aztec can be added here without altering the standard set. Each sample yields
    // 14 variants, 84 in total.
    std::vector<Sample> samples = standardSamples();
    samples.push_back({"aztec", ZXing::BarcodeFormat::Aztec, "AZTEC-TARN-77"});
    const cv::Size canvas(480, 360);
    std::vector<Region> regions;
    for (const Sample& sample : samples) {
        const cv::Mat base = region(sample.format, sample.text, canvas, 0.6);
        // Captures `regions` and `sample` by reference, so each call appends a variant named after
        // the current sample.
        auto add = [&](const std::string& variant, const cv::Mat& image) {
            regions.push_back({sample.name + "_" + variant, sample.format, sample.text, image});
        };
        for (int degrees : {0, 10, 20, 30, 45, 60, 70})
            add("turn" + std::to_string(degrees), turned(base, degrees));
        for (int module : {1, 2})
            add("module" + std::to_string(module),
                regionWithModule(sample.format, sample.text, module, canvas));
        add("module2_turn30", turned(regionWithModule(sample.format, sample.text, 2, canvas), 30));
        add("blur", blurred(base, 1.2));
        add("blur_turn25", blurred(turned(base, 25), 1.0));
        add("noise", noisy(base, 15.0));
        add("noise_turn40", noisy(turned(base, 40), 12.0));
    }
    return regions;
}

// Fixed display names cover the six formats used above; any other format falls back to ZXing's own
// name.
std::string label(ZXing::BarcodeFormat format) {
    switch (format) {
        case ZXing::BarcodeFormat::QRCode:
            return "QR";
        case ZXing::BarcodeFormat::Code128:
            return "Code128";
        case ZXing::BarcodeFormat::EAN13:
            return "EAN-13";
        case ZXing::BarcodeFormat::DataMatrix:
            return "DataMatrix";
        case ZXing::BarcodeFormat::PDF417:
            return "PDF417";
        case ZXing::BarcodeFormat::Aztec:
            return "Aztec";
        default:
            return ZXing::ToString(format);
    }
}

}  // namespace barcodesamples
