#pragma once

// Image steps that bring one line of text into the form the recognizer reads
// best: grey, dark text on a light background, text of a set height, and a
// margin of background around it.

#include <opencv2/core.hpp>

struct LineImage {
    cv::Mat grey;           // 8-bit, one channel, dark text on light background
    bool inverted = false;  // the input was light text on dark and has been inverted
    int background = 255;   // grey of the background (after inversion)
    int textHeight = 0;     // rows spanned by the text, 0 when there is no ink

    // Otsu polarity and background, and the text height, of a grey line.
    static LineImage analyse(const cv::Mat& grey);

    // Text height of a dark-on-light grey line: the ink mask of Otsu's
    // threshold, cleaned by a 3x3 median filter, counted per row; the height
    // is the span of rows holding at least 1/25 of the fullest row's count.
    static int measureTextHeight(const cv::Mat& darkOnLight);

    // Scale factor that brings textHeight to target; 1 when it is within 5%.
    static double scaleFor(int textHeight, int target);

    // The line scaled (cubic to enlarge, area to shrink) and surrounded by a
    // border of background.
    cv::Mat prepared(double scale, int border) const;
};
