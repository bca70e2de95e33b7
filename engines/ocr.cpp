#include "ocr.h"

#include <chrono>

#include "Log.h"

ocr::ocr(void* owner, OcrCallback callback)
    : ThreadAsyncList<OCRImg>(true), owner_(owner), callback_(callback) {}

ocr::~ocr() = default;

void ocr::push(const cv::Mat& image, uint64_t frameNumber, uint32_t boxId) {
    OCRImg item;
    item.image = image;
    item.frameNumber = frameNumber;
    item.boxId = boxId;
    pushItem(std::move(item));
}

void ocr::process(OCRImg item) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<OcrResult> results;
    recognize(item, results);
    const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
    LOGD("OCR", "ocr size %d %d,duration %lld\n", item.image.cols, item.image.rows, elapsed);
    for (const OcrResult& result : results) {
        LOGD("OCR", "ocr text:%s\n", result.text.c_str());
    }
    if (callback_) callback_(owner_, item, item.frameNumber, item.boxId, results);
}
