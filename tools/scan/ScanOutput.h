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

    static std::string textLine(const ScanRecord& record);
    static std::string jsonLine(const ScanRecord& record);
    // A JSON string literal; bytes that are not UTF-8 are taken as Latin-1.
    static std::string jsonString(const std::string& bytes);

private:
    std::FILE* out_;
    std::FILE* diagnostics_;
    bool json_;
};
