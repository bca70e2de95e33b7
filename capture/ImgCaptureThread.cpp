#include "ImgCaptureThread.h"

#include <system_error>

ImgCaptureThread::~ImgCaptureThread() {
    // Owners close sources before deleting them; a worker still attached here
    // would outlive the derived object. Detaching keeps std::thread from
    // terminating the process; derived destructors stop their worker first.
    if (thread_ && thread_->joinable()) {
        if (thread_->get_id() == std::this_thread::get_id()) {
            thread_->detach();
        } else {
            running_.store(false);
            thread_->join();
        }
    }
}

void ImgCaptureThread::startThread() {
    if (thread_) stopThread();
    running_.store(true);
    working_.store(true);
    try {
        thread_ = std::make_unique<std::thread>([this] {
            run();
            working_.store(false);
        });
    } catch (...) {
        running_.store(false);
        working_.store(false);
        throw;
    }
}

void ImgCaptureThread::stopThread() {
    running_.store(false);
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
}
