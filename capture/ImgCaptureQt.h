#pragma once

// A camera from the camera enumeration, opened through Qt Multimedia. Frames
// arrive on the thread on which Qt presents them to the viewfinder surface;
// the source has no worker of its own and ignores `rate`.

#include <memory>

#include "ImgCapture.h"

class QCamera;
class CaptureVideoSurface;

class ImgCaptureQt : public ImgCapture {
public:
    ImgCaptureQt(void* owner, FrameCallback frameCallback, uint32_t rate);
    ~ImgCaptureQt() override;

    // `source`: the camera's index in decimal, as the enumeration lists it.
    // 0 once the camera was asked to start; -1 when the index is not offered.
    int open(const char* source) override;
    // Stops and deletes the camera, then the surface.
    void close() override;

    bool isOpen() const { return camera_ != nullptr; }

private:
    friend class CaptureVideoSurface;
    void deliverPresentedFrame(const cv::Mat& frame) { deliverNumberedFrame(frame); }

    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<CaptureVideoSurface> surface_;
};
