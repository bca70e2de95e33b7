#pragma once

// Draws dot-matrix printed lines (inkjet dates and lot codes) into OpenCV
// images for the OCR tests and benchmark: round dots on the lattice of one of
// the reader's dot fonts, with the damage printing and imaging add.

#include <opencv2/core.hpp>
#include <string>

namespace dotlines {

struct DotStyle {
    int fontRows = 7;          // 7: the 5x7 font, 9: the 7x9 font
    double textHeight = 32;    // pixels from the top of the first dot row to the bottom of the last
    double widthRatio = 1.0;   // horizontal dot pitch / vertical dot pitch
    double dotSize = 0.7;      // dot diameter as a share of the smaller pitch
    int gapColumns = 1;        // blank dot columns between two characters
    bool lightOnDark = false;  // light ink on a dark background
    int ink = 35;              // grey of the dots (dark on light; swapped when light on dark)
    int paper = 215;           // grey of the background
    double blur = 0.0;         // Gaussian sigma in pixels
    double noise = 0.0;        // standard deviation of added grey noise
    double shading = 0.0;      // grey levels the background drifts across the line
    double angle = 0.0;        // degrees, counter-clockwise
    double jitter = 0.0;       // dot displacement (standard deviation) as a share of the pitch
    double missing = 0.0;      // chance of a dot not printed
    unsigned seed = 1;         // for jitter, missing dots and noise
};

// A BGR image of the text (characters of the dot fonts and spaces) with a
// margin of about half the text height.
cv::Mat renderDotLine(const std::string& text, const DotStyle& style);

// Vertical dot pitch of a style, in pixels.
double verticalPitch(const DotStyle& style);

// A style with the damage of an inkjet code on a packaging line drawn from
// random: either font, dot size 40-90% of the pitch, either polarity, blur,
// noise, shading, +-3 degrees, jitter and an occasional missing dot.
DotStyle randomDotStyle(cv::RNG& random, double textHeight);

}  // namespace dotlines
