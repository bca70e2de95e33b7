#pragma once

// One inspected frame as the line sees it: when, which sheet and frame, the
// product, PASS or FAIL, the cycle time, and per box its text (UTF-8) and
// match state. Built once on the results path and then published, served
// and archived in the same JSON layout.

#include <cstdint>
#include <string>
#include <vector>

#include "MatchEvaluation.h"
#include "RecResult.h"

struct InspectionBox {
    int32_t id = 0;
    int32_t type = 0;  // 0 barcode, 1 OCR, 2 reference image
    std::string text;  // joined texts, UTF-8
    MatchState match = MatchState::Empty;
};

struct InspectionRecord {
    int64_t utcMs = 0;
    std::string station;
    uint16_t port = 0;
    uint64_t frameNumber = 0;
    std::string frameName;  // UTF-8
    std::string product;    // UTF-8
    int32_t status = 0;     // 0 PASS, otherwise FAIL
    double cycleMs = 0.0;
    bool noRead = false;  // a barcode or OCR box read nothing
    std::vector<InspectionBox> boxes;
};

// Judges results against the product's patterns and converts their texts:
// barcode texts from the local 8-bit encoding, OCR texts from GB2312.
// product is the product's stored name (local 8-bit).
InspectionRecord makeInspectionRecord(const std::vector<RecResult>& results,
                                      const std::vector<std::string>& patterns,
                                      const std::string& product);

// "barcode", "ocr", "reference" (anything else: "unknown").
const char* boxTypeWord(int32_t type);

// {"boxes":[{"id":1,"match":"Yes","text":"...","type":"barcode"}],
//  "cycle_ms":12.3,"frame":"...","frame_number":7,"noread":false,"port":6001,
//  "product":"...","station":"...","status":"PASS","time":"...Z"}
std::string inspectionJson(const InspectionRecord& record);

// A JSON string literal (with quotes) of UTF-8 text; invalid bytes become
// U+FFFD, control characters are escaped.
std::string jsonString(const std::string& utf8);
