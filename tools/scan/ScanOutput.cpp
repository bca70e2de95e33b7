#include "ScanOutput.h"

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "BarcodeText.h"

ScanOutput::ScanOutput(std::FILE* out, std::FILE* diagnostics, bool json)
    : out_(out), diagnostics_(diagnostics), json_(json) {}

void ScanOutput::write(const ScanRecord& record) {
    if (!record.error.empty() && diagnostics_) {
        std::fprintf(diagnostics_, "tarnwick-scan: %s: %s\n", record.file.c_str(),
                     record.error.c_str());
        std::fflush(diagnostics_);
    }
    const std::string line = json_ ? jsonLine(record) : textLine(record);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ScanOutput::fail(const std::string& message) {
    if (!diagnostics_) return;
    std::fprintf(diagnostics_, "tarnwick-scan: %s\n", message.c_str());
    std::fflush(diagnostics_);
}

namespace {

std::string number(double value) {
    if (std::isnan(value) || std::isinf(value)) return "null";
    char buffer[64];
    if (value == std::floor(value) && std::abs(value) < 1e15)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string pointsText(const std::vector<cv::Point>& points) {
    std::string text;
    for (const cv::Point& point : points) {
        if (!text.empty()) text += ' ';
        text += "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
    }
    return text;
}

}  // namespace

std::string ScanOutput::jsonString(const std::string& bytes) {
    const bool utf8 = isValidUtf8(bytes);
    std::string out = "\"";
    for (unsigned char c : bytes) {
        char escaped[8];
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
                if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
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

std::string ScanOutput::textLine(const ScanRecord& record) {
    std::string line = record.file;
    for (const auto& label : record.labels) line += "  " + label.first + "=" + label.second;
    if (!record.error.empty()) return line + "  error: " + record.error;
    if (record.findings.empty()) return line + "  (nothing read)";
    for (const ScanFinding& finding : record.findings) {
        line += "  " + jsonString(finding.text);
        if (!finding.engine.empty()) line += " " + finding.engine;
        if (!finding.symbology.empty()) line += " " + finding.symbology;
        for (const auto& label : finding.labels) line += " " + label.first + "=" + label.second;
        for (const auto& value : finding.numbers)
            line += " " + value.first + "=" + number(value.second);
        if (finding.points.size() > 8) {
            // Linear codes read by ZBar carry a point per scan line.
            const cv::Rect box = cv::boundingRect(finding.points);
            line += " " + std::to_string(finding.points.size()) + " points within " +
                    pointsText({box.tl(), box.br() - cv::Point(1, 1)});
        } else if (!finding.points.empty()) {
            line += " " + pointsText(finding.points);
        }
    }
    return line;
}

std::string ScanOutput::jsonLine(const ScanRecord& record) {
    std::string line = "{\"file\":" + jsonString(record.file);
    for (const auto& label : record.labels)
        line += "," + jsonString(label.first) + ":" + jsonString(label.second);
    if (!record.error.empty()) line += ",\"error\":" + jsonString(record.error);
    line += ",\"results\":[";
    bool firstFinding = true;
    for (const ScanFinding& finding : record.findings) {
        if (!firstFinding) line += ',';
        firstFinding = false;
        line += "{\"text\":" + jsonString(finding.text);
        if (!finding.engine.empty()) line += ",\"engine\":" + jsonString(finding.engine);
        if (!finding.symbology.empty()) line += ",\"symbology\":" + jsonString(finding.symbology);
        for (const auto& label : finding.labels)
            line += "," + jsonString(label.first) + ":" + jsonString(label.second);
        for (const auto& value : finding.numbers)
            line += "," + jsonString(value.first) + ":" + number(value.second);
        line += ",\"points\":[";
        for (std::size_t i = 0; i < finding.points.size(); ++i) {
            if (i) line += ',';
            line += "[" + std::to_string(finding.points[i].x) + "," +
                    std::to_string(finding.points[i].y) + "]";
        }
        line += "]}";
    }
    line += "]}";
    return line;
}
