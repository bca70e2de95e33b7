#pragma once

// The result of one box of one inspected frame, as the Recognizer hands it to
// its owner.

#include <cstdint>
#include <string>
#include <vector>

struct RecText {
    float score = 0.0f;  // OCR line confidence, or the barcode quality (-1 when none)
    std::string text;    // bytes as the engine delivered them
};

struct RecResult {
    std::vector<RecText> texts;  // engine order; empty when nothing was read
    int32_t boxId = 0;           // the box's number
    int32_t boxType = 0;         // 0 barcode, 1 OCR, 2 reference image
};
