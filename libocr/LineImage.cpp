#include "LineImage.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Within this fraction of the target the line keeps its size: resampling
// would only blur it.
constexpr double kScaleTolerance = 0.05;
// Rows with less ink than this share of the fullest row are not text body
// (underline stubs, dots, noise).
constexpr int kRowShareDivisor = 25;

}  // namespace

LineImage LineImage::analyse(const cv::Mat& grey) {
    LineImage line;
    cv::Mat bright;
    cv::threshold(grey, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int brightCount = cv::countNonZero(bright);
    const int total = grey.rows * grey.cols;
    line.inverted = brightCount * 2 < total;
    if (line.inverted) {
        cv::bitwise_not(grey, line.grey);
        cv::bitwise_not(bright, bright);
    } else {
        line.grey = grey.clone();
    }
    // Background: the class holding the light side after inversion.
    if (cv::countNonZero(bright) > 0) {
        line.background = static_cast<int>(std::lround(cv::mean(line.grey, bright)[0]));
    } else {
        line.background = static_cast<int>(std::lround(cv::mean(line.grey)[0]));
    }
    line.textHeight = measureTextHeight(line.grey);
    return line;
}

int LineImage::measureTextHeight(const cv::Mat& darkOnLight) {
    if (darkOnLight.empty()) return 0;
    double minimum = 0, maximum = 0;
    cv::minMaxLoc(darkOnLight, &minimum, &maximum);
    if (maximum <= minimum) return 0;  // one grey: no ink at all
    cv::Mat ink;
    cv::threshold(darkOnLight, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::medianBlur(ink, ink, 3);
    cv::Mat rowCounts;
    cv::reduce(ink / 255, rowCounts, 1, cv::REDUCE_SUM, CV_32S);
    int fullest = 0;
    for (int y = 0; y < rowCounts.rows; ++y) fullest = std::max(fullest, rowCounts.at<int>(y));
    if (fullest == 0) return 0;
    const int needed = std::max(1, fullest / kRowShareDivisor);
    int first = -1;
    int last = -1;
    for (int y = 0; y < rowCounts.rows; ++y) {
        if (rowCounts.at<int>(y) >= needed) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return last - first + 1;
}

double LineImage::scaleFor(int textHeight, int target) {
    if (textHeight <= 0 || target <= 0) return 1.0;
    const double scale = static_cast<double>(target) / textHeight;
    return std::abs(scale - 1.0) <= kScaleTolerance ? 1.0 : scale;
}

cv::Mat LineImage::prepared(double scale, int border) const {
    cv::Mat scaled = grey;
    if (scale != 1.0) {
        cv::resize(grey, scaled, cv::Size(), scale, scale,
                   scale > 1.0 ? cv::INTER_CUBIC : cv::INTER_AREA);
    }
    cv::Mat framed;
    cv::copyMakeBorder(scaled, framed, border, border, border, border, cv::BORDER_CONSTANT,
                       cv::Scalar(background));
    return framed;
}
