#pragma once

// Image work on single regions: the crop rule, the preparation of OCR and
// barcode regions for their engines, and the alignment of a frame to the
// product's reference box. Plain functions on cv::Mat, usable on any thread.

#include <opencv2/core.hpp>
#include <vector>

#include "ConfigStore.h"

class RegionPrep {
public:
    // Most pixels an enlarged barcode region may have: a whole 1920 x 1080
    // frame at the largest scale the box panel offers (4.0) fits.
    static constexpr double kMaxBarcodePixels = 8192.0 * 4096.0;

    // The bounding rectangle of the box's points, clamped to the frame, as a
    // view sharing the frame's pixels (right and bottom edges excluded);
    // empty when the box has no points or no area inside the frame.
    static cv::Mat cropBox(const cv::Mat& frame, const BoxConfig& box);

    // OCR region: turned by the box parameter (90, 180, 270), scaled by the
    // box's factor but never beyond the frame, and pasted into the top-left
    // corner of a black frame-sized canvas. Empty when the scale leaves no
    // pixel.
    static cv::Mat prepareOcrRegion(const cv::Mat& frame, const BoxConfig& box,
                                    const cv::Mat& crop);

    // Barcode region: the crop itself at scale 1.0, otherwise resized by the
    // factor without limit. Empty when the scale leaves no pixel.
    static cv::Mat prepareBarcodeRegion(const BoxConfig& box, const cv::Mat& crop);

    // Index of the last reference-image box, -1 when there is none.
    static int lastReferenceBox(const std::vector<BoxConfig>& boxes);

    // The affine map that carries the located top-left, top-right and
    // bottom-right corners of the reference onto the first three points of
    // the reference box. Empty when the box has fewer than three points or
    // either triangle is degenerate.
    static cv::Mat alignmentTransform(const std::vector<cv::Point2f>& located,
                                      const BoxConfig& referenceBox);

    // Warps the whole frame so that the reference lies on the last reference
    // box. Returns false (aligned untouched) when there is no usable
    // reference box.
    static bool alignToReference(const cv::Mat& frame, const std::vector<BoxConfig>& boxes,
                                 const std::vector<cv::Point2f>& located, cv::Mat& aligned);

    // The same map, but only the rectangle covering every box is warped; the
    // result is frame-sized and black outside that rectangle, so boxes are
    // cut from it in frame coordinates.
    static bool alignCoveredBoxes(const cv::Mat& frame, const std::vector<BoxConfig>& boxes,
                                  const std::vector<cv::Point2f>& located, cv::Mat& aligned);

    // The rectangle covering the points of every box, clipped to the frame.
    static cv::Rect coveringRect(const std::vector<BoxConfig>& boxes, const cv::Size& frameSize);
};
