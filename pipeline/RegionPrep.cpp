/*
 * Cuts box regions out of frames, prepares them for the engines and aligns frames to the reference
 * box. cropBox gives a view that shares the frame's pixels. prepareOcrRegion turns and scales that
 * view onto a new frame-sized canvas, and prepareBarcodeRegion scales it within a pixel budget.
 * The alignment functions pick the last reference box and build an affine map from three located
 * corners onto its first three points. They then warp either the whole frame or only the rectangle
 * covering every box.
 */
#include "RegionPrep.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Side length after scaling, truncated towards zero; 0 when the factor leaves
// no pixel or is not a number. Products beyond the int range are reported as
// INT_MAX, which every caller treats as too large.
int scaledSide(int side, float factor) {
    // Example: side 640 at factor 1.5 gives 960.0 and returns 960; side 100 at factor 0.005 gives
    // 0.5 and returns 0.
    const float scaled = static_cast<float>(side) * factor;
    // The comparison is negated so that NaN, which fails every comparison, also returns 0.
    if (!(scaled >= 1.0f)) return 0;
    if (scaled >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<int>(scaled);
}

// True when the three points are collinear or nearly so, or when the area term overflows or is
// NaN; getAffineTransform needs a triangle with area.
bool degenerate(const std::vector<cv::Point2f>& triangle) {
    const cv::Point2d a = triangle[0];
    const cv::Point2d b = triangle[1];
    const cv::Point2d c = triangle[2];
    // This is the cross product of the two edges leaving a, which is twice the triangle's signed
    // area. It is computed in double to keep precision for large coordinates.
    const double cross = (b - a).cross(c - a);
    return !std::isfinite(cross) || std::fabs(cross) < 1e-6;
}

}  // namespace

cv::Mat RegionPrep::cropBox(const cv::Mat& frame, const BoxConfig& box) {
    // Left and top start at the far edge and right and bottom at 0, so a box with no points comes
    // out empty after the clamps. Example: points (10,20), (110,20) and (110,70) give a 100 x 50
    // view at (10,20), without column 110 or row 70.
    int left = frame.cols;
    int top = frame.rows;
    int right = 0;
    int bottom = 0;
    for (const cv::Point& p : box.points) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    // Points outside the frame are pulled to its edges. A box partly outside keeps only its inside
    // part, and a box wholly outside has no area.
    left = std::clamp(left, 0, frame.cols);
    right = std::clamp(right, 0, frame.cols);
    top = std::clamp(top, 0, frame.rows);
    bottom = std::clamp(bottom, 0, frame.rows);
    if (left < right && top < bottom) {
        return frame(cv::Rect(left, top, right - left, bottom - top));
    }
    return cv::Mat();
}

cv::Mat RegionPrep::prepareOcrRegion(const cv::Mat& frame, const BoxConfig& box,
                                     const cv::Mat& crop) {
    if (crop.empty() || frame.empty()) return cv::Mat();
    cv::Mat region = crop;
    // Any other parameter value leaves the region unturned; a 90 or 270 turn swaps its width and
    // height.
    switch (box.param) {
        case 90:
            cv::rotate(crop, region, cv::ROTATE_90_CLOCKWISE);
            break;
        case 180:
            cv::rotate(crop, region, cv::ROTATE_180);
            break;
        case 270:
            cv::rotate(crop, region, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            break;
    }

    int width = region.cols;
    int height = region.rows;
    if (box.scale != 1.0f) {
        width = scaledSide(region.cols, box.scale);
        height = scaledSide(region.rows, box.scale);
    }
    // Whether enlarged or only turned, a region larger than the frame is
    // shrunk until it touches the frame's width or height, keeping its
    // proportions.
    if (width > frame.cols || height > frame.rows) {
        // The factor is taken from the region before scaling, so the result touches at least one
        // frame edge. Example: in a 640 x 480 frame, a 400 x 300 region at scale 2 asks for 800 x
        // 600; fit is min(1.6, 1.6) = 1.6, giving 640 x 480.
        const float fit =
            std::min(static_cast<float>(frame.cols) / static_cast<float>(region.cols),
                     static_cast<float>(frame.rows) / static_cast<float>(region.rows));
        width = scaledSide(region.cols, fit);
        height = scaledSide(region.rows, fit);
    }
    // Reached when the scale or the fit leaves less than one pixel on a side.
    if (width <= 0 || height <= 0) return cv::Mat();
    if (width != region.cols || height != region.rows) {
        cv::Mat resized;
        cv::resize(region, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        region = resized;
    }

    // The canvas is always newly allocated, so the OCR region never shares pixels with the frame,
    // even when it was not turned or resized. The canvas has the region's type, and the paste fits
    // because both sides are now within the frame.
    cv::Mat canvas = cv::Mat::zeros(frame.rows, frame.cols, region.type());
    region.copyTo(canvas(cv::Rect(0, 0, region.cols, region.rows)));
    return canvas;
}

cv::Mat RegionPrep::prepareBarcodeRegion(const BoxConfig& box, const cv::Mat& crop) {
    if (crop.empty()) return cv::Mat();
    // At scale 1.0 the crop view is returned as is and still shares the frame's pixels.
    if (box.scale == 1.0f) return crop;
    int width = scaledSide(crop.cols, box.scale);
    int height = scaledSide(crop.rows, box.scale);
    if (width <= 0 || height <= 0) return cv::Mat();
    // A scale read from a damaged configuration must not ask for terabytes:
    // beyond the budget the region is enlarged only as far as it allows,
    // keeping its proportions.
    if (static_cast<double>(width) * height > kMaxBarcodePixels) {
        // Example: a 1000 x 1000 crop at scale 10 asks for 10^8 pixels; fit = sqrt(33,554,432 /
        // 10^6) ≈ 5.79, giving 5792 x 5792, just under the budget.
        const double fit =
            std::sqrt(kMaxBarcodePixels / (static_cast<double>(crop.cols) * crop.rows));
        width = static_cast<int>(crop.cols * fit);
        height = static_cast<int>(crop.rows * fit);
        if (width <= 0 || height <= 0) return cv::Mat();
    }
    cv::Mat resized;
    cv::resize(crop, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return resized;
}

int RegionPrep::lastReferenceBox(const std::vector<BoxConfig>& boxes) {
    // Scans from the end so that, when there are several reference boxes, the last one in the list
    // is used.
    for (int i = static_cast<int>(boxes.size()) - 1; i >= 0; --i) {
        if (boxes[i].type == BOX_REFIMG) return i;
    }
    return -1;
}

cv::Mat RegionPrep::alignmentTransform(const std::vector<cv::Point2f>& located,
                                       const BoxConfig& referenceBox) {
    if (located.size() < 3 || referenceBox.points.size() < 3) return cv::Mat();
    // Only the first three located corners are used; any further ones are ignored.
    const std::vector<cv::Point2f> source(located.begin(), located.begin() + 3);
    std::vector<cv::Point2f> target;
    for (int i = 0; i < 3; ++i) target.emplace_back(referenceBox.points[i]);
    if (degenerate(source) || degenerate(target)) return cv::Mat();
    // A 2 x 3 matrix of doubles mapping frame coordinates onto reference-box coordinates.
    return cv::getAffineTransform(source, target);
}

bool RegionPrep::alignToReference(const cv::Mat& frame, const std::vector<BoxConfig>& boxes,
                                  const std::vector<cv::Point2f>& located, cv::Mat& aligned) {
    const int reference = lastReferenceBox(boxes);
    if (reference < 0 || frame.empty()) return false;
    const cv::Mat transform = alignmentTransform(located, boxes[reference]);
    if (transform.empty()) return false;
    // The output keeps the frame's size; pixels mapped from outside the frame are filled with
    // black.
    cv::warpAffine(frame, aligned, transform, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return true;
}

cv::Rect RegionPrep::coveringRect(const std::vector<BoxConfig>& boxes, const cv::Size& frameSize) {
    // Boxes without points are skipped; the result is empty when no box has any, or when their
    // union lies outside the frame.
    cv::Rect covered;
    for (const BoxConfig& box : boxes) {
        if (box.points.empty()) continue;
        const cv::Rect bounds = cv::boundingRect(box.points);
        // cropBox excludes the right and bottom edges, so the bounds as
        // computed already cover every pixel a crop can take.
        covered = covered.empty() ? bounds : (covered | bounds);
    }
    return covered & cv::Rect(0, 0, frameSize.width, frameSize.height);
}

bool RegionPrep::alignCoveredBoxes(const cv::Mat& frame, const std::vector<BoxConfig>& boxes,
                                   const std::vector<cv::Point2f>& located, cv::Mat& aligned) {
    const int reference = lastReferenceBox(boxes);
    if (reference < 0 || frame.empty()) return false;
    cv::Mat transform = alignmentTransform(located, boxes[reference]);
    if (transform.empty()) return false;
    // The canvas starts black; when no box covers any part of the frame it is returned black and
    // the call still succeeds.
    cv::Mat canvas = cv::Mat::zeros(frame.size(), frame.type());
    const cv::Rect covered = coveringRect(boxes, frame.size());
    if (!covered.empty()) {
        // Shift the map so that it writes the covered rectangle only.
        transform.at<double>(0, 2) -= covered.x;
        transform.at<double>(1, 2) -= covered.y;
        // The window is a view into the canvas with the covered size and the frame's type, so the
        // warp fills the canvas pixels in place.
        cv::Mat window = canvas(covered);
        cv::warpAffine(frame, window, transform, covered.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
    aligned = canvas;
    return true;
}
