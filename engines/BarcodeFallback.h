#pragma once

// Region variants that the scanner group decodes when the plain region reads
// nothing, and the quick QR finder-pattern check of its fast order. Every
// variant carries the affine map from its pixels back to the region's.

#include <opencv2/core.hpp>
#include <vector>

#include "BarcodeScanner.h"
#include "GreyImage.h"

namespace barcodefallback {

struct Variant {
    cv::Mat image;     // 8-bit grey
    cv::Mat toRegion;  // 2 x 3 CV_64F: variant pixel -> region pixel
};

// The station's grey conversion (GreyImage.h).
using ::toGrey;

// Angle in degrees (-45..45] of the strongest edge direction, from Sobel
// gradients with the four-fold symmetry of bars and modules folded out;
// pixels with a squared gradient below 400 are ignored. 0 when no pixel
// counts.
double dominantEdgeAngle(const cv::Mat& grey);

// The grey region turned by `degrees` (OpenCV's sense) onto a canvas that
// holds all of it; the border is the mean of the region's border pixels.
Variant rotated(const cv::Mat& grey, double degrees);

// The variant scaled up by two (cubic interpolation).
Variant upscaled(const Variant& variant);

// The region unchanged, as a variant.
Variant identity(const cv::Mat& grey);

// Whether the runs of the Otsu-binarised region are short: on every second
// row with at least 8 runs (first and last dropped), the median run length
// is 4 pixels or less.
bool modulesLookSmall(const cv::Mat& grey);

// 2 * grey - GaussianBlur(grey, sigma 2).
cv::Mat unsharpMask(const cv::Mat& grey);

// Otsu binarisation (THRESH_BINARY | THRESH_OTSU).
cv::Mat otsu(const cv::Mat& grey);

// Maps every point of the results through the affine map, rounding.
void mapPoints(std::vector<BarcodeResult>& results, const cv::Mat& toRegion);

// Centres of QR finder patterns (dark-light-dark-light-dark at 1:1:3:1:1,
// found along rows and confirmed along the column and both diagonals).
std::vector<cv::Point2f> qrFinderCentres(const cv::Mat& grey);

// At least two finder centres.
bool looksLikeQr(const cv::Mat& grey);

}  // namespace barcodefallback
