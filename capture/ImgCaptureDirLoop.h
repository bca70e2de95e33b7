#pragma once

// For trials and demonstrations: walks a folder tree like ImgCaptureDir, but
// delivers the images at `rate` frames per second and starts again from the
// beginning after the last one, until close().

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ImgCaptureDir.h"

class ImgCaptureDirLoop : public ImgCaptureDir {
public:
    using ImgCaptureDir::ImgCaptureDir;
    ~ImgCaptureDirLoop() override;

    int open(const char* source) override;
    // Wakes the worker from its wait and joins it: returns within about one
    // frame period (plus the decoding of the image in hand).
    void close() override;
    void run() override;

    // Time between two frames: 1 s / rate, a rate of 0 counting as 1.
    std::chrono::nanoseconds period() const;

protected:
    bool offerImage(const cv::Mat& image, const char* path) override;

private:
    // Waits until `due` or until close(); false when closing.
    bool waitUntil(std::chrono::steady_clock::time_point due);

    std::mutex waitLock_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::chrono::steady_clock::time_point nextDue_;
};
