/*
 * Formats one scan record per image as a readable line, one JSON object or CSV rows, and keeps
 * each record's status and time so that summarise() can print counts and a median to the
 * diagnostics stream. write() is the only path to the output. It reports the record's error first,
 * writes the CSV header once, then passes the formatted text to put(), which flushes after each
 * piece and remembers the first stream error. All three formats use the same UTF-8 check:
 * malformed bytes show as U+FFFD, and their exact bytes appear in a hex field.
 */
#include "ScanOutput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

ScanOutput::ScanOutput(std::FILE* out, std::FILE* diagnostics, Format format)
    : out_(out), diagnostics_(diagnostics), format_(format) {}

// Flushing after each piece makes a failed write show up in ferror() at once. Only the first
// failure is kept, and EIO is recorded when errno is 0.
void ScanOutput::put(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    if (std::ferror(out_) && !writeError_) writeError_ = errno != 0 ? errno : EIO;
}

void ScanOutput::write(const ScanRecord& record) {
    // The error goes to diagnostics before the line itself and is skipped when there is no
    // diagnostics stream; the record is still written to the output either way.
    if (!record.error.empty() && diagnostics_) {
        std::fprintf(diagnostics_, "tarnwick-scan: %s: %s\n", record.file.c_str(),
                     record.error.c_str());
        std::fflush(diagnostics_);
    }
    // The header goes out only before the first record's rows, so a run that writes no record
    // prints no header at all.
    if (format_ == kCsv && !headerWritten_) {
        put(csvHeader() + "\n");
        headerWritten_ = true;
    }
    if (format_ == kCsv) {
        put(csvRows(record));
    } else {
        put((format_ == kJson ? jsonLine(record) : textLine(record)) + "\n");
    }
    // Only status and time are kept, which is all that summaryLine() reads; the findings and texts
    // are not stored.
    ScanRecord kept;
    kept.status = record.status;
    kept.timeMs = record.timeMs;
    written_.push_back(kept);
}

void ScanOutput::fail(const std::string& message) {
    if (!diagnostics_) return;
    std::fprintf(diagnostics_, "tarnwick-scan: %s\n", message.c_str());
    std::fflush(diagnostics_);
}

void ScanOutput::summarise(bool productMode) {
    if (written_.empty() || !diagnostics_) return;
    std::fprintf(diagnostics_, "%s\n", summaryLine(written_, productMode).c_str());
    std::fflush(diagnostics_);
}

namespace {

// Numbers in a form JSON accepts. NaN and infinity become null. Whole values below 1e15 in
// magnitude print with no decimals, so 210.0 gives "210". Other values get six significant digits:
// 0.87341 stays "0.87341" and 1234567.5 gives "1.23457e+06".
std::string number(double value) {
    if (std::isnan(value) || std::isinf(value)) return "null";
    char buffer[64];
    if (value == std::floor(value) && std::abs(value) < 1e15)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

// Points as "(x,y)" separated by single spaces; an empty vector gives an empty string.
std::string pointsText(const std::vector<cv::Point>& points) {
    std::string text;
    for (const cv::Point& point : points) {
        if (!text.empty()) text += ' ';
        text += "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
    }
    return text;
}

std::string countText(std::size_t count, const char* what) {
    return std::to_string(count) + " " + what;
}

}  // namespace

// Statuses are counted by exact string, so a status not named below counts only toward the total.
// Only measured times (0 or above) enter the median, which is then rounded. For example, times
// 100, 400, 200 and 300 sort to 100 200 300 400; middle is 2, and the even count averages 200 and
// 300 to 250.
std::string ScanOutput::summaryLine(const std::vector<ScanRecord>& records, bool productMode) {
    auto count = [&records](const char* status) {
        return std::size_t(
            std::count_if(records.begin(), records.end(),
                          [status](const ScanRecord& r) { return r.status == status; }));
    };
    std::string line = countText(records.size(), records.size() == 1 ? "image" : "images") + ": ";
    if (productMode) {
        line += countText(count("PASS"), "PASS") + ", " + countText(count("FAIL"), "FAIL") + ", " +
                countText(count("NORESULT"), "no result");
    } else {
        line += countText(count("READ"), "read") + ", " + countText(count("NOREAD"), "not read");
    }
    const std::size_t errors = count("ERROR");
    // The error part appears only when at least one record has ERROR status, with "error" singular
    // for exactly one.
    if (errors > 0) line += ", " + countText(errors, errors == 1 ? "error" : "errors");
    std::vector<double> times;
    for (const ScanRecord& record : records)
        if (record.timeMs >= 0.0) times.push_back(record.timeMs);
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        const std::size_t middle = times.size() / 2;
        const double median =
            times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2.0;
        line += "; median " + number(std::round(median)) + " ms";
    }
    return line;
}

namespace {

// Length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8SequenceLength(const std::string& bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The allowed range of the second byte depends on the lead byte. After 0xE0 it starts at 0xA0
    // and after 0xF0 at 0x90, which rejects overlong forms. After 0xED it ends at 0x9F, which
    // rejects surrogates, and after 0xF4 it ends at 0x8F. Lead bytes 0x80 to 0xC1 and 0xF5 upward
    // fall to the final else and give 0.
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
    // A sequence cut short by the end of the string is rejected before any byte past the end is
    // read.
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

// Two lowercase digits per byte, high half first, so byte 0xC3 gives "c3" and the result is twice
// as long as the input.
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
    // After a bad byte the scan restarts at the very next byte. A lead byte followed by one
    // continuation byte and an ASCII letter therefore gives two replacement characters and then
    // the letter.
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

// The name is escaped as well, and the hex field's name is the value's name with _hex appended.
std::string ScanOutput::jsonField(const std::string& name, const std::string& bytes) {
    std::string field = jsonString(name) + ":" + jsonString(bytes);
    if (!isWellFormedUtf8(bytes))
        field += "," + jsonString(name + "_hex") + ":\"" + hexBytes(bytes) + "\"";
    return field;
}

// Fields are separated by single spaces, and each result starts with two spaces. Free text
// (reason, error, result text) is quoted the JSON way, so spaces and control bytes in it cannot
// pass for separators. Type, engine, symbology and match are appended as they are.
std::string ScanOutput::textLine(const ScanRecord& record) {
    std::string line = record.file + "  status=" + record.status;
    if (record.timeMs >= 0.0) line += " time_ms=" + number(std::round(record.timeMs));
    if (!record.reason.empty()) line += " reason=" + jsonString(record.reason);
    if (!record.error.empty()) line += " error=" + jsonString(record.error);
    for (const ScanFinding& finding : record.findings) {
        line += "  ";
        if (finding.box >= 0) line += "box=" + std::to_string(finding.box) + " ";
        line += jsonString(finding.text);
        if (!finding.type.empty()) line += " type=" + finding.type;
        if (!finding.engine.empty()) line += " engine=" + finding.engine;
        if (!finding.symbology.empty()) line += " symbology=" + finding.symbology;
        if (!finding.match.empty()) line += " match=" + finding.match;
        if (finding.hasScore) line += " score=" + number(finding.score);
        // boundingRect gives an exclusive bottom-right corner, hence the minus one. Points with x
        // from 10 to 50 and y from 5 to 7 give a rect from (10,5) to (51,8), which prints as
        // (10,5) (50,7).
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

namespace {

// Empty text is written as null rather than as an empty string.
std::string jsonOrNull(const std::string& text) {
    return text.empty() ? "null" : ScanOutput::jsonString(text);
}

// Only Yes and No map to booleans; Empty, an empty string or any other value gives null.
std::string jsonMatch(const std::string& match) {
    if (match == "Yes") return "true";
    if (match == "No") return "false";
    return "null";
}

std::string jsonPoints(const std::vector<cv::Point>& points) {
    std::string text = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) text += ',';
        text += "[" + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + "]";
    }
    return text + "]";
}

}  // namespace

// Keys come in a fixed order. time_ms and every result key are always present, as null when
// unknown; reason and error appear only when set, and results is [] when there are no findings.
std::string ScanOutput::jsonLine(const ScanRecord& record) {
    std::string line = "{" + jsonField("file", record.file);
    line += ",\"status\":" + jsonString(record.status);
    line += ",\"time_ms\":" + (record.timeMs >= 0.0 ? number(std::round(record.timeMs)) : "null");
    if (!record.reason.empty()) line += "," + jsonField("reason", record.reason);
    if (!record.error.empty()) line += "," + jsonField("error", record.error);
    line += ",\"results\":[";
    for (std::size_t i = 0; i < record.findings.size(); ++i) {
        const ScanFinding& finding = record.findings[i];
        if (i) line += ',';
        line += "{\"box\":" + (finding.box >= 0 ? std::to_string(finding.box) : "null");
        line += ",\"type\":" + jsonOrNull(finding.type);
        line += "," + jsonField("text", finding.text);
        line += ",\"engine\":" + jsonOrNull(finding.engine);
        line += ",\"symbology\":" + jsonOrNull(finding.symbology);
        line += ",\"match\":" + jsonMatch(finding.match);
        line += ",\"score\":" + (finding.hasScore ? number(finding.score) : "null");
        line += ",\"points\":" + jsonPoints(finding.points) + "}";
    }
    line += "]}";
    return line;
}

namespace {

// Well-formed UTF-8 kept, other bytes replaced by U+FFFD (their exact bytes
// go to a _hex column).
std::string displayText(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            text += "\xef\xbf\xbd";
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

// Text is quoted when it holds a comma, quote, CR or LF, or starts or ends with a space. Inner
// quotes are doubled, so a"b becomes "a""b". Empty text stays empty and unquoted.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csvMatch(const std::string& match) {
    if (match == "Yes") return "true";
    if (match == "No") return "false";
    return "";
}

// Empty for well-formed text, so a hex column is filled only when its text had bytes replaced.
std::string csvHex(const std::string& bytes) {
    return ScanOutput::isWellFormedUtf8(bytes) ? std::string() : ScanOutput::hexBytes(bytes);
}

}  // namespace

// Fifteen columns; csvRows() must emit the same number of columns in the same order.
std::string ScanOutput::csvHeader() {
    return "file,status,time_ms,reason,error,box,type,text,engine,symbology,match,score,points,"
           "file_hex,text_hex";
}

std::string ScanOutput::csvRows(const ScanRecord& record) {
    // head holds the five image columns plus the comma that opens the box column, and it is
    // repeated on every row of the record.
    const std::string head = csvField(displayText(record.file)) + "," + record.status + "," +
                             (record.timeMs >= 0.0 ? number(std::round(record.timeMs)) : "") + "," +
                             csvField(record.reason) + "," + csvField(displayText(record.error)) +
                             ",";
    // A record with no findings still gives one row: eight empty columns from box to points, then
    // file_hex, then an empty text_hex.
    if (record.findings.empty()) return head + ",,,,,,," + "," + csvHex(record.file) + ",\n";
    std::string rows;
    for (const ScanFinding& finding : record.findings) {
        std::string points;
        // Points become "x,y" pairs separated by spaces; the commas make csvField quote the
        // column.
        for (const cv::Point& point : finding.points) {
            if (!points.empty()) points += ' ';
            points += std::to_string(point.x) + "," + std::to_string(point.y);
        }
        rows += head + (finding.box >= 0 ? std::to_string(finding.box) : "") + "," + finding.type +
                "," + csvField(displayText(finding.text)) + "," + finding.engine + "," +
                finding.symbology + "," + csvMatch(finding.match) + "," +
                (finding.hasScore ? number(finding.score) : "") + "," + csvField(points) + "," +
                csvHex(record.file) + "," + csvHex(finding.text) + "\n";
    }
    return rows;
}
