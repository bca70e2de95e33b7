#include "ocr.h"

#include <chrono>
#include <exception>

#include "Log.h"
#include "LogEscape.h"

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
    // An exception leaving the worker thread would end the process, and a
    // region without its callback would keep its frame waiting for ever: a
    // failed reading is reported as a region without text.
    try {
        recognize(item, results);
    } catch (const std::exception& error) {
        LOGE("OCR", "ocr failed: %s\n", error.what());
        results.clear();
    } catch (...) {
        LOGE("OCR", "ocr failed: unknown error\n");
        results.clear();
    }
    const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
    LOGD("OCR", "ocr size %d %d,duration %lld\n", item.image.cols, item.image.rows, elapsed);
    for (const OcrResult& result : results) {
        LOGD("OCR", "ocr text:%s\n", escapeForLog(result.text).c_str());
    }
    if (callback_) callback_(owner_, item, item.frameNumber, item.boxId, results);
}
