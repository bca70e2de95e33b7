#pragma once

// The line-facing side of one sheet, without widgets: counts every
// inspected frame, publishes its result, offers it to the archive and
// updates the sheet's view for the web. Called from the pipeline's threads
// for frames and from the GUI thread for state changes; thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "InspectionRecord.h"
#include "RecResult.h"
#include "Recognizer.h"
#include "SheetBoard.h"
#include "SheetStats.h"

class LineServices;

class SheetReporter : public RecInspectionObserver {
public:
    // services may be null: then only the counters are kept.
    SheetReporter(LineServices* services, uint16_t port, int position);
    ~SheetReporter() override;

    SheetReporter(const SheetReporter&) = delete;
    SheetReporter& operator=(const SheetReporter&) = delete;

    const std::shared_ptr<SheetStats>& stats() const { return stats_; }
    uint16_t port() const { return port_; }

    // GUI thread: what the sheet shows. The product's name is its stored
    // (local 8-bit) name.
    void setProduct(const ProductConfig& product);
    void setRunning(bool running, const std::string& source);
    void setPosition(int position);

    // A finished frame (any thread). frameIsPrivate: nobody writes to the
    // frame after this call, so it may be kept without a copy.
    InspectionRecord frameInspected(const cv::Mat& frame, bool frameIsPrivate, const char* name,
                                    uint64_t number, const std::vector<RecResult>& results,
                                    double cycleMs);
    // A frame the pipeline could not take.
    void frameDropped();

    // The pipeline's reports (its frames are private to the finished job).
    void frameInspected(const cv::Mat& frame, const char* name, uint64_t number,
                        const std::vector<RecResult>& results, double cycleMs) override {
        frameInspected(frame, true, name, number, results, cycleMs);
    }
    void frameOverflow() override { frameDropped(); }
    void referenceNotLocated(const char* name, uint64_t number) override {
        referenceNotLocated(cv::Mat(), name, number);
    }
    // A frame whose reference image was not located; frame may be empty.
    void referenceNotLocated(const cv::Mat& frame, const char* name, uint64_t number);

    // GUI thread, every few seconds: publishes the counters (retained) and
    // takes in the publisher's and archive's drops.
    void heartbeat();
    void resetStats();
    // Cycle time of the last inspected frame.
    double lastCycleMs() const { return lastCycleMs_.load(); }
    // The reply to "getStats".
    std::string statsReply();

private:
    void collectDrops();
    std::vector<BoxOutline> outlines(const std::vector<BoxConfig>& boxes) const;

    LineServices* services_;
    uint16_t port_;
    std::shared_ptr<SheetStats> stats_;

    std::mutex lock_;
    std::string product_;
    std::vector<std::string> patterns_;
    uint64_t frameSequence_ = 0;
    std::atomic<double> lastCycleMs_{0.0};
    int64_t lastFrameUtcMs_ = 0;
    double framesPerSecond_ = 0.0;
};
