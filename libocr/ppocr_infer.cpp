#include "ppocr_infer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "DetectionSettings.h"
#include "Gb2312Codec.h"
#include "ModelFile.h"
#include "OpenMpThreads.h"

namespace {

// Resolution reported to Tesseract: lines reach it at a known pixel height,
// so the page resolution only steers its size-based noise filters.
constexpr int kSourceResolution = 70;
// Background-coloured margin around the text handed to Tesseract.
constexpr int kBorder = 10;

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

cv::Mat toGrey(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

// Mean grey of the larger of Otsu's two classes: the background around text.
int backgroundGrey(const cv::Mat& grey) {
    cv::Mat bright;
    cv::threshold(grey, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int brightCount = cv::countNonZero(bright);
    const bool brightIsBackground = brightCount * 2 >= grey.rows * grey.cols;
    cv::Mat backgroundMask = brightIsBackground ? bright : ~bright;
    return static_cast<int>(std::lround(cv::mean(grey, backgroundMask)[0]));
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

    std::vector<PPOCRResult> readLines(const cv::Mat& grey, const Mapping& mapping);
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

std::vector<PPOCRResult> ppocr_infer::ocr(const cv::Mat& image) {
    if (image.empty() || image.dims != 2) return {};
    const int channels = image.channels();
    if (channels != 1 && channels != 3 && channels != 4) return {};
    OpenMpThreads::setSingleThreaded(impl_->singleThreaded);

    const cv::Mat image8 = to8Bit(image);
    const cv::Rect content = contentRect(image8, impl_->settings.blackLevel);
    if (content.empty()) return {};
    cv::Mat grey = toGrey(image8(content));

    Impl::Mapping mapping;
    mapping.offset = cv::Point2d(content.x, content.y);
    const int longestSide = std::max(grey.cols, grey.rows);
    if (longestSide > impl_->maxSideLen) {
        mapping.scale = static_cast<double>(impl_->maxSideLen) / longestSide;
        cv::Mat shrunk;
        cv::resize(grey, shrunk, cv::Size(), mapping.scale, mapping.scale, cv::INTER_AREA);
        grey = shrunk;
    }
    return impl_->readLines(grey, mapping);
}

std::vector<PPOCRResult> ppocr_infer::Impl::readLines(const cv::Mat& grey, const Mapping& mapping) {
    cv::Mat framed;
    cv::copyMakeBorder(grey, framed, kBorder, kBorder, kBorder, kBorder, cv::BORDER_CONSTANT,
                       cv::Scalar(backgroundGrey(grey)));
    Mapping framedMapping = mapping;
    framedMapping.offset -= cv::Point2d(kBorder / mapping.scale, kBorder / mapping.scale);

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
            PPOCRResult result;
            for (const cv::Point corner :
                 {framedMapping.apply(left, top), framedMapping.apply(right, top),
                  framedMapping.apply(right, bottom), framedMapping.apply(left, bottom)}) {
                result.box.push_back({corner.x, corner.y});
            }
            result.text = codec.encode(text);
            result.score = score;
            results.push_back(std::move(result));
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return results;
}
