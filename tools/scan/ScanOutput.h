#pragma once

// Output of tarnwick-scan: one line per image, readable text or one JSON
// object. Every mode reports through ScanOutput so that the formats agree.

#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

struct ScanFinding {
    std::string text;
    std::string engine;     // "zxing", "zbar", "wechat", "ocr"...
    std::string symbology;  // empty when it does not apply
    std::vector<cv::Point> points;
    // Further members, in order: numbers (quality, score) and labels (box).
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, std::string>> labels;
};

struct ScanRecord {
    std::string file;
    std::string error;  // set when the image could not be handled
    std::vector<std::pair<std::string, std::string>> labels;
    std::vector<ScanFinding> findings;
};

class ScanOutput {
public:
    // Lines go to `out`; problems (unreadable files) also to `diagnostics`.
    ScanOutput(std::FILE* out, std::FILE* diagnostics, bool json);

    void write(const ScanRecord& record);
    // Reports a problem that belongs to no image.
    void fail(const std::string& message);
    // The errno of the first failed write of a line (0: every line written).
    int writeError() const { return writeError_; }

    static std::string textLine(const ScanRecord& record);
    static std::string jsonLine(const ScanRecord& record);
    // A JSON string literal. Well-formed UTF-8 is kept; every byte that is
    // not part of it becomes U+FFFD.
    static std::string jsonString(const std::string& bytes);
    // "name":"value", followed by "name_hex":"<the exact bytes in hex>" when
    // the value is not well-formed UTF-8, so that a replaced byte can never be
    // taken for the character it stands beside.
    static std::string jsonField(const std::string& name, const std::string& bytes);
    static bool isWellFormedUtf8(const std::string& bytes);
    static std::string hexBytes(const std::string& bytes);

private:
    std::FILE* out_;
    std::FILE* diagnostics_;
    bool json_;
    int writeError_ = 0;
};
