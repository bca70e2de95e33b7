#pragma once

// Output of tarnwick-scan: one line per image in one of three formats (a
// readable line, one JSON object, or CSV rows), all with the same fields,
// and a summary line on standard error at the end. Every mode reports
// through ScanOutput so that the formats agree.
//
// Fields of an image: file, status (READ, NOREAD, PASS, FAIL, NORESULT,
// ERROR), time_ms, reason (NORESULT), error (ERROR) and results; fields of a
// result: box (the box number, null outside product mode), type (barcode,
// ocr, reference), text, engine, symbology, match (true, false, or null for
// a box without a pattern and outside product mode), score and points.

#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct ScanFinding {
    int box = -1;  // the box number in product mode; -1: none
    std::string type;
    std::string text;
    std::string engine;     // empty: not known
    std::string symbology;  // empty: not known or does not apply
    // Product mode: "Yes", "No" or "Empty" (no pattern); empty elsewhere.
    std::string match;
    bool hasScore = false;  // barcode quality or OCR confidence
    double score = 0.0;
    std::vector<cv::Point> points;
};

struct ScanRecord {
    std::string file;
    std::string status;
    double timeMs = -1.0;  // below 0: not measured
    std::string reason;    // why a frame gave no result
    std::string error;     // why the file could not be used
    std::vector<ScanFinding> findings;
};

class ScanOutput {
public:
    enum Format { kText, kJson, kCsv };

    // Lines go to `out`; problems (unreadable files, the summary) to
    // `diagnostics`.
    ScanOutput(std::FILE* out, std::FILE* diagnostics, Format format);

    void write(const ScanRecord& record);
    // Reports a problem that belongs to no image.
    void fail(const std::string& message);
    // Writes the summary line of what was written so far (nothing when no
    // image was written).
    void summarise(bool productMode);

    // The errno of the first failed write of a line (0: every line written).
    int writeError() const { return writeError_; }

    static std::string textLine(const ScanRecord& record);
    static std::string jsonLine(const ScanRecord& record);
    static std::string csvHeader();
    static std::string csvRows(const ScanRecord& record);
    // "15 images: 10 PASS, 3 FAIL, 2 no result; median 210 ms".
    static std::string summaryLine(const std::vector<ScanRecord>& records, bool productMode);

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
    void put(const std::string& text);

    std::FILE* out_;
    std::FILE* diagnostics_;
    Format format_;
    bool headerWritten_ = false;
    int writeError_ = 0;
    // Status and time of every image, for the summary.
    std::vector<ScanRecord> written_;
};
