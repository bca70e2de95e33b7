#pragma once

// The items the engines' work lists carry (see ThreadAsyncList): an image
// and where it came from. The image is a header copy that shares its pixels
// with the pushed matrix; producers hand over images nobody writes to
// afterwards.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

// A barcode region of one box.
struct BarcodeImg {
    cv::Mat image;
    uint64_t frameNumber = 0;
    uint32_t boxId = 0;
    int32_t param = 0;  // the box's parameter: first threshold of the binarisation retry
};

// An OCR region of one box.
struct OCRImg {
    cv::Mat image;
    uint64_t frameNumber = 0;
    uint32_t boxId = 0;
};

// A whole frame to be aligned to the reference image.
struct TargetImg {
    cv::Mat image;
    uint64_t frameNumber = 0;
    std::string frameName;
};
