#include "ppocr_infer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "DetectionSettings.h"
#include "DotMatrixReader.h"
#include "Gb2312Codec.h"
#include "LineImage.h"
#include "ModelFile.h"
#include "OpenMpThreads.h"

namespace {

// Resolution reported to Tesseract: lines reach it at a known pixel height,
// so the page resolution only steers its size-based noise filters.
constexpr int kSourceResolution = 70;
// Background-coloured margin around the text handed to Tesseract.
constexpr int kBorder = 10;
// Space kept around a found line's box when it is cut out, in pixels.
constexpr int kLineMargin = 2;
// Most lines in a region looked at as dot-matrix print.
constexpr std::size_t kMostDotLines = 12;

// The dictionary's characters, one per line, as a Tesseract whitelist; the
// space stays allowed so that words remain separated.
std::string whitelistFromDictionary(const std::string& text) {
    std::string whitelist;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        whitelist += line;
    }
    if (!whitelist.empty() && whitelist.find(' ') == std::string::npos) whitelist += ' ';
    return whitelist;
}

cv::Mat to8Bit(const cv::Mat& image) {
    if (image.depth() == CV_8U) return image;
    cv::Mat converted;
    if (image.depth() == CV_16U) {
        image.convertTo(converted, CV_8U, 1.0 / 257.0);
    } else {
        cv::normalize(image, converted, 0, 255, cv::NORM_MINMAX, CV_8U);
    }
    return converted;
}

bool rowHasContent(const uchar* row, int bytes, uchar blackLevel) {
    // OR of the row in 8-byte words: each byte lane bounds every byte that
    // went into it, so when no lane exceeds the level the row is black. A
    // black row has to be read whole anyway; this reads it 8 bytes a step.
    uint64_t lanes = 0;
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, row + i, sizeof word);
        lanes |= word;
    }
    for (; i < bytes; ++i) lanes |= row[i];
    bool black = true;
    for (int lane = 0; lane < 8; ++lane) {
        if (((lanes >> (8 * lane)) & 0xFF) > blackLevel) black = false;
    }
    if (black) return false;
    if (blackLevel == 0) return true;
    for (i = 0; i < bytes; ++i) {
        if (row[i] > blackLevel) return true;
    }
    return false;
}

// The rectangle outside which every row and column is black padding. Reads
// the padding once and the content rows only up to their outermost content.
cv::Rect contentRect(const cv::Mat& image, int blackLevel) {
    const uchar level = static_cast<uchar>(blackLevel);
    const int bytes = image.cols * image.channels();
    int bottom = image.rows - 1;
    while (bottom >= 0 && !rowHasContent(image.ptr<uchar>(bottom), bytes, level)) --bottom;
    if (bottom < 0) return {};
    int top = 0;
    while (!rowHasContent(image.ptr<uchar>(top), bytes, level)) ++top;
    int first = bytes;
    int last = -1;
    for (int y = top; y <= bottom; ++y) {
        const uchar* row = image.ptr<uchar>(y);
        for (int i = 0; i < first; ++i) {
            if (row[i] > level) {
                first = i;
                break;
            }
        }
        for (int i = bytes - 1; i > last; --i) {
            if (row[i] > level) {
                last = i;
                break;
            }
        }
    }
    const int channels = image.channels();
    const int left = first / channels;
    const int right = last / channels + 1;
    return {left, top, right - left, bottom - top + 1};
}

// 8-bit single-channel version of a 1-, 3- (BGR) or 4-channel (BGRA) image of
// any depth; the station's rule, kept here because the library stands alone.
cv::Mat toGrey(const cv::Mat& image) {
    const cv::Mat eight = to8Bit(image);
    if (eight.channels() == 1) return eight;
    cv::Mat grey;
    cv::cvtColor(eight, grey, eight.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

std::string trimmedText(const char* text) {
    std::string result = text ? text : "";
    while (!result.empty() && std::isspace(static_cast<unsigned char>(result.back()))) {
        result.pop_back();
    }
    std::size_t start = 0;
    while (start < result.size() && std::isspace(static_cast<unsigned char>(result[start]))) {
        ++start;
    }
    return result.substr(start);
}

// Whether more than half of box lies within one of the others.
bool overlapsAny(const cv::Rect& box, const std::vector<cv::Rect>& others) {
    for (const cv::Rect& other : others) {
        if ((box & other).area() * 2 > box.area()) return true;
    }
    return false;
}

}  // namespace

struct ppocr_infer::Impl {
    DetectionSettings settings;
    std::string modelData;
    std::string whitelist;
    int textHeight = 32;
    int maxSideLen = 4000;
    float minScore = 0.6f;
    bool singleThreaded = true;
    tesseract::TessBaseAPI api;
    Gb2312Codec codec;

    // Maps a point of the searched image back to the input image.
    struct Mapping {
        double scale = 1.0;  // searched pixels per input pixel
        cv::Point2d offset;  // added after scaling back (trim origin minus border)
        cv::Point apply(double x, double y) const {
            return {static_cast<int>(std::lround(x / scale + offset.x)),
                    static_cast<int>(std::lround(y / scale + offset.y))};
        }
    };

    // One recognition of a prepared line image.
    struct Reading {
        std::string text;     // UTF-8, trimmed
        int confidence = -1;  // mean word confidence, 0 to 100
        cv::Rect box;         // the line's box in the prepared image
        double scale = 1.0;   // the scale at which the line was prepared
    };

    bool preprocessing = true;
    bool dotMatrix = true;
    int secondPasses = 0;

    // Without line preparation: Tesseract finds and reads the lines of the
    // whole region in one call.
    std::vector<PPOCRResult> readWholeRegion(const cv::Mat& grey, const Mapping& mapping);
    // Lines found first, then each prepared and read on its own.
    // grey is the trimmed region, searched the same at most maxSideLen a side;
    // searchMapping maps searched back to the input.
    std::vector<PPOCRResult> readPreparedLines(const cv::Mat& grey, const cv::Mat& searched,
                                               const Mapping& searchMapping);
    std::vector<cv::Rect> findLines(const cv::Mat& grey);
    // Finds the lines of grey (the trimmed region) and reads those of
    // dot-matrix print, appending their results and boxes; true when every
    // line found was dot print, so the recognizer has nothing left to read.
    bool readDotLines(const cv::Mat& grey, const Mapping& mapping,
                      std::vector<PPOCRResult>& results, std::vector<cv::Rect>& dotLines);
    Reading readLine(const LineImage& line, int target);
    // box is in the coordinates of the image Tesseract read; toSearched maps
    // them to the searched image, where the corners are kept inside within.
    PPOCRResult makeResult(const std::string& utf8, float score, const cv::Rect& box,
                           const Mapping& mapping,
                           const std::function<cv::Point2d(double, double)>& toSearched,
                           const cv::Rect& within);
};

ppocr_infer::ppocr_infer(const std::string& detPath, const std::string& recPath,
                         const std::string& dictPath, int textHeight, int maxSideLen,
                         float minScore)
    : impl_(std::make_unique<Impl>()) {
    impl_->settings = DetectionSettings::load(detPath);
    impl_->modelData = readModelFile(recPath, "recognition model");
    impl_->whitelist = whitelistFromDictionary(readModelFile(dictPath, "dictionary"));
    impl_->textHeight = std::max(8, textHeight);
    impl_->maxSideLen = std::max(64, maxSideLen);
    impl_->minScore = minScore;
    if (impl_->modelData.empty()) throw std::runtime_error("empty recognition model " + recPath);

    OpenMpThreads::setSingleThreaded(impl_->singleThreaded);
    // Tesseract's own messages would go to standard error on every region.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    const int status =
        impl_->api.Init(impl_->modelData.data(), static_cast<int>(impl_->modelData.size()), "model",
                        tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false, nullptr);
    if (status != 0) {
        throw std::runtime_error("the recognizer cannot start with recognition model " + recPath);
    }
    if (!impl_->whitelist.empty()) {
        impl_->api.SetVariable("tessedit_char_whitelist", impl_->whitelist.c_str());
    }
}

ppocr_infer::~ppocr_infer() = default;

void ppocr_infer::setSingleThreaded(bool singleThreaded) {
    impl_->singleThreaded = singleThreaded;
}

void ppocr_infer::setPreprocessing(bool preprocessing) {
    impl_->preprocessing = preprocessing;
}

void ppocr_infer::setDotMatrix(bool dotMatrix) {
    impl_->dotMatrix = dotMatrix;
}

int ppocr_infer::secondPassCount() const {
    return impl_->secondPasses;
}

std::vector<PPOCRResult> ppocr_infer::ocr(const cv::Mat& image) {
    if (image.empty() || image.dims != 2) return {};
    const int channels = image.channels();
    if (channels != 1 && channels != 3 && channels != 4) return {};
    OpenMpThreads::setSingleThreaded(impl_->singleThreaded);

    cv::Mat image8 = to8Bit(image);
    // Alpha would make the black canvas look like content.
    if (channels == 4) cv::cvtColor(image8, image8, cv::COLOR_BGRA2BGR);
    const cv::Rect content = contentRect(image8, impl_->settings.blackLevel);
    if (content.empty()) return {};
    const cv::Mat grey = toGrey(image8(content));

    // Lines are searched for in an image of at most maxSideLen pixels a side.
    Impl::Mapping mapping;
    mapping.offset = cv::Point2d(content.x, content.y);
    cv::Mat searched = grey;
    const int longestSide = std::max(grey.cols, grey.rows);
    if (longestSide > impl_->maxSideLen) {
        mapping.scale = static_cast<double>(impl_->maxSideLen) / longestSide;
        cv::resize(grey, searched, cv::Size(), mapping.scale, mapping.scale, cv::INTER_AREA);
    }
    return impl_->preprocessing ? impl_->readPreparedLines(grey, searched, mapping)
                                : impl_->readWholeRegion(searched, mapping);
}

PPOCRResult ppocr_infer::Impl::makeResult(
    const std::string& utf8, float score, const cv::Rect& box, const Mapping& mapping,
    const std::function<cv::Point2d(double, double)>& toSearched, const cv::Rect& within) {
    PPOCRResult result;
    const double left = box.x;
    const double top = box.y;
    const double right = box.x + box.width;
    const double bottom = box.y + box.height;
    for (const cv::Point2d& corner : {toSearched(left, top), toSearched(right, top),
                                      toSearched(right, bottom), toSearched(left, bottom)}) {
        // Tesseract may give a box reaching into the margin added around
        // the text; scaled back from a shrunk line, that margin would put
        // corners far outside the line, or outside the image.
        const double x = std::clamp<double>(corner.x, within.x, within.x + within.width);
        const double y = std::clamp<double>(corner.y, within.y, within.y + within.height);
        const cv::Point point = mapping.apply(x, y);
        result.box.push_back({point.x, point.y});
    }
    result.text = codec.encode(utf8);
    result.score = score;
    return result;
}

std::vector<PPOCRResult> ppocr_infer::Impl::readWholeRegion(const cv::Mat& grey,
                                                            const Mapping& mapping) {
    cv::Mat framed;
    const LineImage region = LineImage::analyse(grey);
    const int background = region.inverted ? 255 - region.background : region.background;
    cv::copyMakeBorder(grey, framed, kBorder, kBorder, kBorder, kBorder, cv::BORDER_CONSTANT,
                       cv::Scalar(background));
    const auto toSearched = [](double x, double y) {
        return cv::Point2d(x - kBorder, y - kBorder);
    };

    api.SetVariable("tessedit_do_invert", "1");
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(settings.pageSegMode));
    api.SetImage(framed.data, framed.cols, framed.rows, 1, static_cast<int>(framed.step));
    api.SetSourceResolution(kSourceResolution);
    std::vector<PPOCRResult> results;
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return results;
    }
    std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
    if (line) {
        do {
            const std::unique_ptr<char[]> utf8(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
            const std::string text = trimmedText(utf8.get());
            const float score = line->Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (text.empty() || score < minScore ||
                !line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                continue;
            }
            results.push_back(makeResult(text, score,
                                         cv::Rect(left, top, right - left, bottom - top), mapping,
                                         toSearched, cv::Rect(0, 0, grey.cols, grey.rows)));
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return results;
}

std::vector<cv::Rect> ppocr_infer::Impl::findLines(const cv::Mat& grey) {
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    if (settings.pageSegMode == tesseract::PSM_SINGLE_LINE) return {whole};
    // Layout analysis wants dark text on light, with a margin around it.
    const LineImage region = LineImage::analyse(grey);
    if (region.textHeight == 0) return {};
    const cv::Mat framed = region.prepared(1.0, kBorder);
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(settings.pageSegMode));
    api.SetImage(framed.data, framed.cols, framed.rows, 1, static_cast<int>(framed.step));
    api.SetSourceResolution(kSourceResolution);
    std::vector<cv::Rect> lines;
    const std::unique_ptr<tesseract::PageIterator> line(api.AnalyseLayout());
    if (line) {
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            cv::Rect box(left - kBorder - kLineMargin, top - kBorder - kLineMargin,
                         right - left + 2 * kLineMargin, bottom - top + 2 * kLineMargin);
            box &= whole;
            if (!box.empty()) lines.push_back(box);
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

ppocr_infer::Impl::Reading ppocr_infer::Impl::readLine(const LineImage& line, int target) {
    Reading reading;
    reading.scale = LineImage::scaleFor(line.textHeight, target);
    const cv::Mat prepared = line.prepared(reading.scale, kBorder);
    api.SetVariable("tessedit_do_invert", "0");
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api.SetImage(prepared.data, prepared.cols, prepared.rows, 1, static_cast<int>(prepared.step));
    api.SetSourceResolution(kSourceResolution);
    if (api.Recognize(nullptr) == 0) {
        const std::unique_ptr<char[]> utf8(api.GetUTF8Text());
        reading.text = trimmedText(utf8.get());
        reading.confidence = reading.text.empty() ? 0 : api.MeanTextConf();
        reading.box =
            cv::Rect(kBorder, kBorder, prepared.cols - 2 * kBorder, prepared.rows - 2 * kBorder);
        const std::unique_ptr<tesseract::ResultIterator> found(api.GetIterator());
        int left = 0, top = 0, right = 0, bottom = 0;
        if (found && found->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
            reading.box = cv::Rect(left, top, right - left, bottom - top);
        }
    }
    api.Clear();
    return reading;
}

std::vector<PPOCRResult> ppocr_infer::Impl::readPreparedLines(const cv::Mat& grey,
                                                              const cv::Mat& searched,
                                                              const Mapping& searchMapping) {
    // Lines are cut out of the full-resolution image; their points need only
    // the trim offset.
    Mapping mapping;
    mapping.offset = searchMapping.offset;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    std::vector<PPOCRResult> results;
    // Lines of dot-matrix print are read by their dot lattice; the
    // recognizer reads the rest.
    std::vector<cv::Rect> dotLines;
    if (dotMatrix && readDotLines(grey, mapping, results, dotLines)) return results;
    for (const cv::Rect& found : findLines(searched)) {
        const double back = 1.0 / searchMapping.scale;
        const int left = static_cast<int>(std::floor(found.x * back));
        const int top = static_cast<int>(std::floor(found.y * back));
        const int right = static_cast<int>(std::ceil((found.x + found.width) * back));
        const int bottom = static_cast<int>(std::ceil((found.y + found.height) * back));
        const cv::Rect lineBox = cv::Rect(left, top, right - left, bottom - top) & whole;
        if (lineBox.empty()) continue;
        if (overlapsAny(lineBox, dotLines)) continue;
        const LineImage line = LineImage::analyse(grey(lineBox));
        if (line.textHeight == 0) continue;
        Reading best = readLine(line, textHeight);
        if (best.confidence < settings.retryBelow &&
            LineImage::scaleFor(line.textHeight, settings.retryHeight) != best.scale) {
            ++secondPasses;
            Reading second = readLine(line, settings.retryHeight);
            if (second.confidence > best.confidence) best = std::move(second);
        }
        const float score = best.confidence / 100.0f;
        if (best.text.empty() || score < minScore) continue;
        const double scale = best.scale;
        const auto toSearched = [&](double x, double y) {
            return cv::Point2d((x - kBorder) / scale + lineBox.x,
                               (y - kBorder) / scale + lineBox.y);
        };
        results.push_back(makeResult(best.text, score, best.box, mapping, toSearched, lineBox));
    }
    if (!dotLines.empty()) {
        std::stable_sort(
            results.begin(), results.end(),
            [](const PPOCRResult& a, const PPOCRResult& b) { return a.box[0][1] < b.box[0][1]; });
    }
    return results;
}

bool ppocr_infer::Impl::readDotLines(const cv::Mat& grey, const Mapping& mapping,
                                     std::vector<PPOCRResult>& results,
                                     std::vector<cv::Rect>& dotLines) {
    const std::vector<cv::Rect> lines = DotMatrixReader::findLines(grey);
    // A code print has a few lines; a region cut into many bands is a
    // picture or a page, left to the recognizer.
    if (lines.size() > kMostDotLines) return false;
    for (const cv::Rect& lineBox : lines) {
        const DotMatrixReader::Reading dots = DotMatrixReader(grey(lineBox)).readIfDots();
        if (dots.text.empty()) continue;
        dotLines.push_back(lineBox);
        if (dots.score < minScore) continue;
        const auto toSearched = [&](double x, double y) {
            return cv::Point2d(x + lineBox.x, y + lineBox.y);
        };
        results.push_back(
            makeResult(dots.text, dots.score, dots.box, mapping, toSearched, lineBox));
    }
    return !lines.empty() && dotLines.size() == lines.size();
}
