#pragma once

// What the web view may know of the sheets: each sheet publishes an
// immutable view of itself (state, latest inspected frame, its results and
// box outlines) and the server's threads only ever read those views. A
// publication replaces a pointer under a short lock; nothing a browser does
// can hold a sheet back.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "InspectionRecord.h"
#include "SheetStats.h"

struct BoxOutline {
    int32_t id = 0;
    int32_t type = 0;
    std::vector<cv::Point> corners;
};

struct SheetView {
    uint16_t port = 0;
    int position = 0;     // tab order
    std::string product;  // UTF-8
    std::string source;   // the selected camera or folder entry, UTF-8
    bool running = false;
    double framesPerSecond = 0.0;
    uint64_t frameSequence = 0;  // changes with every new frame below
    cv::Mat frame;               // latest inspected frame; never written after publication
    bool hasResult = false;
    InspectionRecord latest;
    std::vector<BoxOutline> boxes;
    std::shared_ptr<SheetStats> stats;  // may be absent
};

class SheetBoard {
public:
    // Replaces the view of view->port.
    void publish(std::shared_ptr<const SheetView> view);
    // Edits a copy of the sheet's current view (or a new one) and publishes
    // it; the frame is shared, not copied.
    template <typename Edit>
    void update(uint16_t port, Edit edit) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = views_.find(port);
        auto next = it == views_.end() ? std::make_shared<SheetView>()
                                       : std::make_shared<SheetView>(*it->second);
        next->port = port;
        edit(*next);
        views_[port] = std::move(next);
    }
    void remove(uint16_t port);

    std::shared_ptr<const SheetView> view(uint16_t port) const;
    // In tab order.
    std::vector<std::shared_ptr<const SheetView>> views() const;

private:
    mutable std::mutex lock_;
    std::map<uint16_t, std::shared_ptr<const SheetView>> views_;
};
