/*
 * Turns one frame's RecResult list into an InspectionRecord and writes that record as a
 * single-line JSON object. Box texts are decoded to UTF-8 on the way, OCR texts from GB2312 and
 * the others from the local 8-bit encoding. jsonString escapes every string value the writer
 * emits. The overall status, the per-box match states and the joined texts come from
 * MatchEvaluation, and the cycle time and timestamp texts come from helper functions.
 */
#include "InspectionRecord.h"

#include <QString>
#include <QTextCodec>
#include <cstdio>

#include "SheetStats.h"

namespace {

std::string fromLocal8Bit(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<int>(bytes.size())).toStdString();
}

std::string fromGb2312(const std::string& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("GB2312");
    // When Qt has no GB2312 codec, the text is decoded as local 8-bit instead of being dropped.
    if (!codec) return fromLocal8Bit(bytes);
    return codec->toUnicode(bytes.data(), static_cast<int>(bytes.size())).toStdString();
}

}  // namespace

// Maps box types 0, 1 and 2 to their JSON words; any other value becomes "unknown".
const char* boxTypeWord(int32_t type) {
    switch (type) {
        case 0:
            return "barcode";
        case 1:
            return "ocr";
        case 2:
            return "reference";
        default:
            return "unknown";
    }
}

InspectionRecord makeInspectionRecord(const std::vector<RecResult>& results,
                                      const std::vector<std::string>& patterns,
                                      const std::string& product) {
    InspectionRecord record;
    record.product = fromLocal8Bit(product);
    record.status = MatchEvaluation::evaluate(results, patterns);
    record.boxes.reserve(results.size());
    for (const RecResult& result : results) {
        InspectionBox box;
        box.id = result.boxId;
        box.type = result.boxType;
        const std::string joined = MatchEvaluation::joinedText(result);
        // Type 1 boxes are OCR boxes, and their text is decoded as GB2312; every other type uses
        // the local 8-bit encoding.
        box.text = result.boxType == 1 ? fromGb2312(joined) : fromLocal8Bit(joined);
        box.match = MatchEvaluation::boxState(result, patterns);
        // A barcode or OCR box with no text marks the whole record as a no-read. Reference boxes
        // never do, and noRead stays false for an empty result list.
        if ((result.boxType == 0 || result.boxType == 1) && joined.empty()) record.noRead = true;
        record.boxes.push_back(std::move(box));
    }
    return record;
}

std::string jsonString(const std::string& utf8) {
    // Through QString so that invalid sequences come out as U+FFFD.
    const QString text = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
    const std::string clean = text.toStdString();
    std::string out;
    out.reserve(clean.size() + 2);
    out += '"';
    // Bytes of 0x80 and above pass through unchanged, since after the UTF-8 round trip they belong
    // to valid multi-byte sequences.
    for (unsigned char c : clean) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string inspectionJson(const InspectionRecord& r) {
    // Keys are written in alphabetical order with no whitespace, and every string value goes
    // through jsonString.
    std::string out = "{\"boxes\":[";
    for (std::size_t i = 0; i < r.boxes.size(); ++i) {
        const InspectionBox& b = r.boxes[i];
        if (i) out += ',';
        out += "{\"id\":" + std::to_string(b.id);
        out += ",\"match\":" + jsonString(MatchEvaluation::stateText(b.match));
        out += ",\"text\":" + jsonString(b.text);
        out += ",\"type\":" + jsonString(boxTypeWord(b.type)) + "}";
    }
    out += "],\"cycle_ms\":" + millisecondsText(r.cycleMs);
    out += ",\"frame\":" + jsonString(r.frameName);
    out += ",\"frame_number\":" + std::to_string(r.frameNumber);
    out += std::string(",\"noread\":") + (r.noRead ? "true" : "false");
    out += ",\"port\":" + std::to_string(r.port);
    out += ",\"product\":" + jsonString(r.product);
    out += ",\"station\":" + jsonString(r.station);
    // Only status 0 is written as PASS; any other value is written as FAIL.
    out += std::string(",\"status\":") + (r.status == 0 ? "\"PASS\"" : "\"FAIL\"");
    out += ",\"time\":" + jsonString(utcIsoText(r.utcMs));
    out += "}";
    return out;
}
