#pragma once

// Feeds every decodable image of a folder tree once, as fast as the owner's
// callback returns, then the worker ends by itself.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ImgCaptureThread.h"

class ImgCaptureDir : public ImgCaptureThread {
public:
    using ImgCaptureThread::ImgCaptureThread;
    ~ImgCaptureDir() override;

    // Stores the folder and starts the walk; always 0. A missing or
    // unreadable folder simply yields no frames. A walk still in progress
    // is ended first.
    int open(const char* source) override;
    // Stops the walk after the image in hand and joins the worker.
    void close() override;
    void run() override;

    const std::string& dirPath() const { return dirPath_; }

    // Images whose header names more pixels than this are logged and
    // skipped without a frame number. Until it is set, open() takes
    // [capture] max_pixels of the process-wide configuration.
    void setMaxPixels(int64_t maxPixels);
    int64_t maxPixels() const { return maxPixels_; }

protected:
    // Walks `dir` depth-first in the order the file system lists it and
    // offers every image that decodes. Returns false once the walk is to end.
    bool scanDir(const std::string& dir);

    // Hands one decoded image on; returns false to end the walk.
    virtual bool offerImage(const cv::Mat& image, const char* path);

private:
    bool scanDirBelow(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>& walkPath);

    std::string dirPath_;
    int64_t maxPixels_ = 0;
    bool maxPixelsSet_ = false;
};
