/*
 * Fills a SheetBoard entry the way a running station would, so web tests have a known sheet to
 * render: a grey frame, two box outlines, and a latest result with one matching and one
 * non-matching box. Shared statistics are optional.
 */
#pragma once

#include <memory>
#include <opencv2/imgproc.hpp>

#include "SheetBoard.h"

// A sheet on port 6001 with two boxes and a result list, as a running
// station publishes it.
inline void publishSampleSheet(SheetBoard& board, uint64_t sequence = 1,
                               std::shared_ptr<SheetStats> stats = nullptr) {
    board.update(6001, [&](SheetView& v) {
        v.position = 0;
        v.product = "Demo \"A\"";
        v.source = "images/demo";
        v.running = true;
        v.framesPerSecond = 1.0;
        v.frameSequence = sequence;
        v.frame = cv::Mat(360, 640, CV_8UC3, cv::Scalar(200, 200, 200));
        // The filled black rectangle covers exactly the first outline, from (40,40) to (240,140);
        // nothing is drawn under the second outline.
        cv::rectangle(v.frame, cv::Rect(40, 40, 200, 100), cv::Scalar(0, 0, 0), cv::FILLED);
        v.hasResult = true;
        v.latest.utcMs = 1796083200123;
        v.latest.station = "st1";
        v.latest.port = 6001;
        v.latest.frameNumber = sequence;
        v.latest.frameName = "images/demo/label_01.png";
        // This copies the product assigned above, so it has to stay after that assignment.
        v.latest.product = v.product;
        v.latest.status = -5;
        v.latest.cycleMs = 42.5;
        v.latest.boxes = {InspectionBox{1, 0, "QR-4711-OK", MatchState::Yes},
                          InspectionBox{2, 1, "LOT 2026/12", MatchState::No}};
        v.boxes = {BoxOutline{1, 0, {{40, 40}, {240, 40}, {240, 140}, {40, 140}}},
                   BoxOutline{2, 1, {{300, 200}, {600, 200}, {600, 260}, {300, 260}}}};
        v.stats = stats;
    });
}
