#pragma once

// The image source interface. A source produces frames as OpenCV matrices and
// hands each one, with a name and a running number, to the frame callback its
// owner gave at construction.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>

// Called once per delivered frame, on the source's delivery thread.
//   owner       the owner's context, passed back unchanged
//   frame       owned by the source, valid only during the call (copy what you keep)
//   name        valid only during the call: the file path for the folder sources,
//               the frame number in decimal for the camera sources
//   frameNumber the source's frame counter after it was incremented for this frame
// The result is ignored.
typedef int (*FrameCallback)(void* owner, const cv::Mat& frame, const char* name,
                             uint64_t frameNumber);

// Capture type numbers as stored under "capture"/"type".
enum CaptureType {
    CAPTURE_OPENCV = 0,    // ImgCaptureOpenCV: camera index, or a video file / stream location
    CAPTURE_DIR = 1,       // ImgCaptureDir: folder tree walked once
    CAPTURE_QT = 2,        // ImgCaptureQt: index from the camera enumeration
    CAPTURE_DIR_LOOP = 3,  // ImgCaptureDirLoop: folder tree repeated at the configured rate
};

class ImgCapture {
public:
    ImgCapture(void* owner, FrameCallback frameCallback, uint32_t rate)
        : owner_(owner), frameCallback_(frameCallback), rate_(rate) {}

    // Does not close the source: the owner calls close() first.
    virtual ~ImgCapture() = default;

    ImgCapture(const ImgCapture&) = delete;
    ImgCapture& operator=(const ImgCapture&) = delete;

    // Starts delivering frames from `source`; 0 on success, -1 on failure.
    virtual int open(const char* source) = 0;
    // Stops delivering frames and releases the device; once it returns no
    // further callback comes.
    virtual void close() = 0;

    // Frames delivered so far; never reset, not even by close() and open().
    uint64_t frameCount() const { return frameCount_.load(); }
    uint32_t rate() const { return rate_; }

protected:
    // Counts the frame and hands it to the owner.
    void deliverFrame(const cv::Mat& frame, const char* name) {
        const uint64_t number = ++frameCount_;
        if (frameCallback_) frameCallback_(owner_, frame, name, number);
    }

    // Counts the frame and hands it on named by its number ("%llu"), as the
    // camera sources name their frames.
    void deliverNumberedFrame(const cv::Mat& frame) {
        const uint64_t number = ++frameCount_;
        char name[24];
        std::snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(number));
        if (frameCallback_) frameCallback_(owner_, frame, name, number);
    }

    void* owner() const { return owner_; }

private:
    void* owner_;
    FrameCallback frameCallback_;
    std::atomic<uint64_t> frameCount_{0};
    uint32_t rate_;
};
