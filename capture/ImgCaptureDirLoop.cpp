#include "ImgCaptureDirLoop.h"

ImgCaptureDirLoop::~ImgCaptureDirLoop() {
    close();
}

std::chrono::nanoseconds ImgCaptureDirLoop::period() const {
    const uint32_t perSecond = rate() == 0 ? 1 : rate();
    return std::chrono::nanoseconds(1000000000LL / perSecond);
}

int ImgCaptureDirLoop::open(const char* source) {
    // A worker still waiting for its next frame is woken, not waited out.
    if (hasWorker()) close();
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        stopRequested_ = false;
    }
    return ImgCaptureDir::open(source);
}

void ImgCaptureDirLoop::close() {
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    stopThread();
}

void ImgCaptureDirLoop::run() {
    nextDue_ = std::chrono::steady_clock::now();
    while (isRunning()) {
        const uint64_t before = frameCount();
        if (!scanDir(dirPath())) return;
        // A tree without images would otherwise be rescanned without a pause.
        if (frameCount() == before && !waitUntil(std::chrono::steady_clock::now() + period()))
            return;
    }
}

bool ImgCaptureDirLoop::offerImage(const cv::Mat& image, const char* path) {
    const auto now = std::chrono::steady_clock::now();
    // After a stall (slow disk, slow owner) the pace restarts from now
    // instead of delivering the missed frames in a burst.
    if (nextDue_ + period() < now) nextDue_ = now;
    if (!waitUntil(nextDue_)) return false;
    nextDue_ += period();
    return ImgCaptureDir::offerImage(image, path);
}

bool ImgCaptureDirLoop::waitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock<std::mutex> lock(waitLock_);
    wake_.wait_until(lock, due, [this] { return stopRequested_; });
    return !stopRequested_;
}
