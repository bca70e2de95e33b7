#include "ScanOutput.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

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
    if (std::ferror(out_) && !writeError_) writeError_ = errno != 0 ? errno : EIO;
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

namespace {

// Length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8SequenceLength(const std::string& bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

}  // namespace

bool ScanOutput::isWellFormedUtf8(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string ScanOutput::hexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::string ScanOutput::jsonString(const std::string& bytes) {
    std::string out = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            // A byte that is not part of valid UTF-8 becomes the replacement
            // character; the exact bytes go into a field of their own.
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(bytes, at, length);
            at += length;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[at++]);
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
                if (c < 0x20 || c == 0x7F) {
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

std::string ScanOutput::jsonField(const std::string& name, const std::string& bytes) {
    std::string field = jsonString(name) + ":" + jsonString(bytes);
    if (!isWellFormedUtf8(bytes))
        field += "," + jsonString(name + "_hex") + ":\"" + hexBytes(bytes) + "\"";
    return field;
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
    std::string line = "{" + jsonField("file", record.file);
    for (const auto& label : record.labels) line += "," + jsonField(label.first, label.second);
    if (!record.error.empty()) line += "," + jsonField("error", record.error);
    line += ",\"results\":[";
    bool firstFinding = true;
    for (const ScanFinding& finding : record.findings) {
        if (!firstFinding) line += ',';
        firstFinding = false;
        line += "{" + jsonField("text", finding.text);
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
