#pragma once

// A camera (or a video file, image sequence or stream) read through
// cv::VideoCapture on a worker thread of its own, paced to `rate` frames per
// second.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <opencv2/videoio.hpp>

#include "ImgCaptureThread.h"

class ImgCaptureOpenCV : public ImgCaptureThread {
public:
    using ImgCaptureThread::ImgCaptureThread;
    ~ImgCaptureOpenCV() override;

    // `source` written as a plain decimal number (or empty) is a camera index;
    // any other text is a location cv::VideoCapture opens: a video file, an
    // image-sequence pattern such as "frames/%03d.png", or a stream URL.
    // Returns 0 when opened (or already open), -1 when it cannot be opened.
    int open(const char* source) override;
    void close() override;
    void run() override;

    // True when `source` names a camera by its index.
    static bool isCameraIndex(const char* source);

    // Milliseconds between two delivered frames: 1000 / rate, a rate of 0
    // counting as 1; 0 (no pacing) above 1000 frames per second.
    uint32_t periodMs() const;
    // Wait before a failed read is retried: one period, at least 10 ms.
    uint32_t retryDelayMs() const;

private:
    // Sleeps `ms` or until close(); false when closing.
    bool pause(std::chrono::milliseconds ms);

    cv::VideoCapture cap_;
    std::mutex waitLock_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};
