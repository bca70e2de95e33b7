#pragma once

// An image source that delivers its frames from a worker thread of its own.

#include <atomic>
#include <memory>
#include <thread>

#include "ImgCapture.h"

class ImgCaptureThread : public ImgCapture {
public:
    using ImgCapture::ImgCapture;
    ~ImgCaptureThread() override;

    // Body of the worker thread; the worker ends when it returns.
    virtual void run() = 0;

    // True while a worker thread exists (it may already have finished run()).
    bool hasWorker() const { return thread_ != nullptr; }
    // True while the worker is inside run().
    bool isWorking() const { return working_.load(); }

protected:
    // Sets running and starts the worker. A worker left over from an earlier
    // start is joined first. Throws std::system_error when no thread can be
    // created.
    void startThread();
    // Clears running and joins the worker, if any.
    void stopThread();

    bool isRunning() const { return running_.load(); }
    void setRunning(bool running) { running_.store(running); }

private:
    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> working_{false};
};
