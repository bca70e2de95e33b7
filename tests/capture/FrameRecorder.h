/*
 * Records each frame an image source passes to its C-style callback, keeping a deep copy with the
 * name, number, delivering thread and arrival time. Source threads enter through callback and
 * record, while the test thread blocks in waitFor and reads copies through frames, names, numbers
 * and size. One mutex and one condition variable serve all of these. A gate lets a test hold the
 * delivering thread inside the callback until openGate is called. The eventually helper polls a
 * condition every millisecond until a deadline.
 */
#pragma once

// Collects what an image source hands to its frame callback.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

struct RecordedFrame {
    std::string name;
    uint64_t number = 0;
    std::thread::id thread;
    std::chrono::steady_clock::time_point when;
    cv::Mat image;  // deep copy
};

class FrameRecorder {
public:
    // Matches the sources' callback signature; owner must be a FrameRecorder, and the result is
    // always 0.
    static int callback(void* owner, const cv::Mat& frame, const char* name, uint64_t number) {
        static_cast<FrameRecorder*>(owner)->record(frame, name, number);
        return 0;
    }

    void record(const cv::Mat& frame, const char* name, uint64_t number) {
        // Built and cloned before locking, so the copy is never made while the mutex is held.
        RecordedFrame entry{name, number, std::this_thread::get_id(),
                            std::chrono::steady_clock::now(), frame.clone()};
        std::unique_lock<std::mutex> lock(mutex_);
        frames_.push_back(std::move(entry));
        // Wakes waitFor callers, which recheck the frame count.
        changed_.notify_all();
        // Blocks here while the gate is closed; wait releases the mutex, so openGate and the
        // readers can still proceed.
        changed_.wait(lock, [this] { return !gateClosed_; });
    }

    // While the gate is closed, the callback does not return: the source's
    // delivery thread is held inside it.
    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateClosed_ = true;
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateClosed_ = false;
        // Wakes every record call held at the gate.
        changed_.notify_all();
    }

    // Waits until at least `count` frames have come; false on timeout.
    bool waitFor(std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns the predicate's value: false if the count is still short at the timeout, and
        // true at once for count 0.
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }

    std::vector<RecordedFrame> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so callers can read it unlocked while sources keep recording.
        return frames_;
    }

    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (const auto& frame : frames_) result.push_back(frame.name);
        return result;
    }

    std::vector<uint64_t> numbers() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint64_t> result;
        for (const auto& frame : frames_) result.push_back(frame.number);
        return result;
    }

    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedFrame> frames_;
    bool gateClosed_ = false;
};

// Polls `condition` until it holds or `timeout` passes.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so it is always tried at least once, and a
    // late success still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
