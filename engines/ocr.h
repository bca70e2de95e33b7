#pragma once

// OCR engine: a worker thread takes prepared region images one at a time,
// has them read by recognize() (implemented by the engine behind it), logs
// the time and the texts, and hands the lines to its owner's callback.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ThreadAsyncList.h"
#include "WorkItems.h"

// One line of text found in a region image.
struct OcrResult {
    std::vector<cv::Point> points;  // corners of the line, as the reader gives them
    std::string text;               // bytes as the reader gives them (GB2312)
    float score = 0.0f;             // the reader's confidence for the line
};

// Called on the worker thread once per region, also when nothing was read.
// The return value is ignored.
using OcrCallback = int (*)(void* owner, const OCRImg& item, uint64_t frameNumber, uint32_t boxId,
                            const std::vector<OcrResult>& results);

class ocr : public ThreadAsyncList<OCRImg> {
public:
    // Starts the worker thread.
    ocr(void* owner, OcrCallback callback);
    ~ocr() override;

    // Worker side: times recognize(), logs the size, duration and texts, calls back.
    void process(OCRImg item) override;

    // Loads what recognize() needs; 0 on success, -1 on failure.
    virtual int init() = 0;
    // Appends one result per line of text found in item.image to out.
    virtual void recognize(const OCRImg& item, std::vector<OcrResult>& out) = 0;

    void push(const cv::Mat& image, uint64_t frameNumber, uint32_t boxId);

private:
    void* owner_;
    OcrCallback callback_;
};
