#pragma once

// Grey versions of images for the readers that work on intensity only
// (barcode fallbacks, feature matching): any depth, one, three (BGR) or four
// (BGRA) channels.

#include <opencv2/core.hpp>

// 8-bit version of an image with the same channels. 8-bit images are returned
// themselves (sharing their pixels); 16-bit unsigned ones are scaled by
// 255/65535; every other depth is stretched so that its smallest value
// becomes 0 and its largest 255.
cv::Mat to8Bit(const cv::Mat& image);

// 8-bit single-channel version of a two-dimensional image of 1, 3 (BGR) or 4
// (BGRA; alpha ignored) channels of any depth, brought to 8 bits as to8Bit
// does. An 8-bit single-channel image is returned itself (sharing its
// pixels); anything else (no pixels, 2 or more than 4 channels, more than two
// dimensions) gives an empty matrix.
cv::Mat toGrey(const cv::Mat& image);
