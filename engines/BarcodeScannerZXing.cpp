#include "BarcodeScannerZXing.h"

#include <ZXing/ReadBarcode.h>
#include <ZXing/ZXVersion.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "BarcodeText.h"
#include "Log.h"

namespace {

#if ZXING_VERSION_MAJOR >= 2
using ReaderSettings = ZXing::ReaderOptions;
#else
using ReaderSettings = ZXing::DecodeHints;
#endif

constexpr int kDownscaleFactor = 3;
constexpr int kDownscaleThreshold = 500;

// Later versions deprecate some of the check-sum switches; they are still set
// explicitly so that every version runs with the same options.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ReaderSettings readerSettings() {
    ReaderSettings settings;
    settings.setFormats(ZXing::BarcodeFormat::None)
        .setTryHarder(true)
        .setTryRotate(true)
        .setIsPure(false)
        .setTryCode39ExtendedMode(false)
        .setValidateCode39CheckSum(false)
        .setValidateITFCheckSum(false)
        .setReturnCodabarStartEnd(false)
        .setReturnErrors(false)
        .setDownscaleFactor(kDownscaleFactor)
        .setDownscaleThreshold(kDownscaleThreshold)
        .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Ignore)
        .setBinarizer(ZXing::Binarizer::LocalAverage)
        .setMinLineCount(2)
        .setMaxNumberOfSymbols(255);
#if ZXING_VERSION_MAJOR >= 2
    settings.setTryInvert(true)
        .setTryDownscale(true)
        .setTextMode(ZXing::TextMode::HRI)
        .setCharacterSet(ZXing::CharacterSet::Unknown);
#else
    // 1.x aborts when its own downscale pyramid finds one linear code on two
    // levels; the pyramid is rebuilt below with a duplicate check that holds.
    settings.setTryDownscale(false).setCharacterSet(std::string());
#endif
    return settings;
}
#pragma GCC diagnostic pop

ZXing::ImageFormat formatForChannels(int channels) {
    switch (channels) {
        case 1:
            return ZXing::ImageFormat::Lum;
        case 3:
            return ZXing::ImageFormat::BGR;
        default:
            return ZXing::ImageFormat::BGRX;
    }
}

// zxing-cpp guesses the character set of a QR code without an ECI marker by
// rules of its own (no GB18030; Latin-1 text may come out as katakana, or
// empty): such a code's bytes are turned into text by the rule every engine
// shares. Pure ASCII content keeps the library's text (GS1 formatting).
std::string resultText(const ZXing::Result& result) {
    const bool qr = result.format() == ZXing::BarcodeFormat::QRCode ||
                    result.format() == ZXing::BarcodeFormat::MicroQRCode;
    if (!qr || result.hasECI()) return result.text();
    const auto& bytes = result.bytes();
    const bool highBytes =
        std::any_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte >= 0x80; });
    if (!highBytes) return result.text();
    return barcodeTextToUtf8(std::string(bytes.begin(), bytes.end()));
}

// Decodes one contiguous image; positions are scaled by `scale` into the
// coordinates of the caller's image.
void readInto(const cv::Mat& image, const ReaderSettings& settings, double scale,
              std::vector<BarcodeResult>& found) {
    const int channels = image.channels();
    ZXing::ImageView view(image.data, image.cols, image.rows, formatForChannels(channels),
                          image.cols * channels, channels);
    const auto results = ZXing::ReadBarcodes(view, settings);
    for (const auto& result : results) {
        BarcodeResult barcode;
        const auto& position = result.position();
        for (int corner = 0; corner < 4; ++corner) {
            const auto& point = position[corner];
            barcode.points.emplace_back(static_cast<int>(point.x * scale),
                                        static_cast<int>(point.y * scale));
        }
        barcode.text = resultText(result);
        barcode.symbology = static_cast<int32_t>(result.format());
        barcode.engine = kBarcodeEngineZXing;
        barcode.quality = -1.0f;
        bool repeated = false;
        for (const BarcodeResult& earlier : found) {
            if (BarcodeScannerZXing::sameSymbol(earlier, barcode)) {
                repeated = true;
                break;
            }
        }
        if (!repeated) found.push_back(std::move(barcode));
    }
}

#if ZXING_VERSION_MAJOR < 2
// The library's downscale pyramid: while the larger side exceeds the
// threshold, a level shrunk by the factor is decoded too.
void readPyramid(const cv::Mat& image, const ReaderSettings& settings,
                 std::vector<BarcodeResult>& found) {
    readInto(image, settings, 1.0, found);
    cv::Mat level = image;
    while (std::max(level.cols, level.rows) > kDownscaleThreshold &&
           std::min(level.cols, level.rows) >= kDownscaleFactor) {
        cv::Mat smaller;
        cv::resize(level, smaller,
                   cv::Size(level.cols / kDownscaleFactor, level.rows / kDownscaleFactor), 0, 0,
                   cv::INTER_AREA);
        level = smaller;
        readInto(level, settings, static_cast<double>(image.cols) / level.cols, found);
    }
}
#endif

}  // namespace

BarcodeScannerZXing::BarcodeScannerZXing(void* owner, BarcodeScanCallback callback, bool threaded)
    : BarcodeScanner(owner, callback, threaded) {}

BarcodeScannerZXing::~BarcodeScannerZXing() {
    stopWorker();
}

bool BarcodeScannerZXing::sameSymbol(const BarcodeResult& a, const BarcodeResult& b) {
    if (a.symbology != b.symbology || a.text != b.text) return false;
    if (a.points.empty() || b.points.empty()) return true;
    const cv::Rect boxA = cv::boundingRect(a.points);
    const cv::Rect boxB = cv::boundingRect(b.points);
    // A linear code may be reported as a line: widen by a pixel so that
    // degenerate boxes still overlap.
    const cv::Rect grownA(boxA.x - 1, boxA.y - 1, boxA.width + 2, boxA.height + 2);
    const cv::Rect grownB(boxB.x - 1, boxB.y - 1, boxB.width + 2, boxB.height + 2);
    return (grownA & grownB).area() > 0;
}

void BarcodeScannerZXing::scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) {
    const cv::Mat& source = item.image;
    const int channels = source.channels();
    if (source.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4)) {
        LOGE("zxing", "Invalid image depth %d or channels %d\n", source.depth(), channels);
        return;
    }
    if (source.empty()) return;
    // Rows back to back, whatever the caller's matrix is.
    const cv::Mat image = source.isContinuous() ? source : source.clone();
    const ReaderSettings settings = readerSettings();
    std::vector<BarcodeResult> found;
    try {
#if ZXING_VERSION_MAJOR >= 2
        readInto(image, settings, 1.0, found);
#else
        readPyramid(image, settings, found);
        if (found.empty()) {
            // What tryInvert does in later versions: light symbols on a dark
            // ground are read from the inverted image.
            cv::Mat inverted;
            cv::bitwise_not(image, inverted);
            readPyramid(inverted, settings, found);
        }
#endif
    } catch (const std::exception& error) {
        LOGE("zxing", "Decoding failed: %s\n", error.what());
    }
    for (BarcodeResult& result : found) out.push_back(std::move(result));
}
