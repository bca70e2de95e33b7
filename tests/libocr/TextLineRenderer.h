#pragma once

// Draws lines of text into OpenCV images for the OCR tests and benchmark.
// Needs a QGuiApplication (the offscreen platform is enough).

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace textlines {

struct LineStyle {
    int pixelSize = 32;        // font pixel size: the height of the line of text
    bool lightOnDark = false;  // light text on a dark background
    int ink = 30;              // grey of the text (dark on light; swapped when light on dark)
    int paper = 225;           // grey of the background
    std::string family = "DejaVu Sans";
    int margin = -1;  // background around the text, pixels; -1: half the pixel size
};

// A BGR image holding the UTF-8 text on one line, sized to the text plus margin.
cv::Mat renderLine(const std::string& utf8, const LineStyle& style);

// Several lines below each other, with a line's height between them.
cv::Mat renderLines(const std::vector<std::string>& utf8Lines, const LineStyle& style);

// Pads an image into the top-left corner of a black BGR canvas, as the
// station does with every OCR region.
cv::Mat padOnCanvas(const cv::Mat& region, cv::Size canvas = cv::Size(1920, 1080));

// The bounding box of the pixels that differ from the background by more
// than a quarter of the contrast: where the text is.
cv::Rect inkBox(const cv::Mat& image, const LineStyle& style);

}  // namespace textlines
