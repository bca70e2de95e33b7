/*
 * Holds the table of keys the station reads from rec.s, and the checks a tool applies before it
 * writes a value. configKeys builds the table once. findConfigKey and isKnownSection scan it in
 * order, and findConfigKey matches a numbered key by its stem plus digits. checkConfigValue
 * dispatches on the entry's kind, and box lists go through checkBoxList, which parses each record
 * and compiles its decoded pattern with checkPattern. defaultsText walks the same table to print
 * every section, range, help text and default as INI text, so the table's order decides the
 * printed order.
 */
#include "ConfigKeys.h"

#include <cctype>
#include <regex>

#include "CommandLine.h"
#include "ConfigStore.h"

namespace {

// True only for a non-empty run of digits, so a bare stem such as "index_" with nothing after it
// never matches a numbered key. The cast to unsigned char keeps bytes above 127 from reaching
// isdigit as negative values.
bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Accepts an even count of hex digits. The empty string passes (no digits, even length), while
// "abc" fails on its odd length.
bool isHex(const std::string& text) {
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return text.size() % 2 == 0;
}

}  // namespace

// The table is built on the first call and lives for the whole program, so every pointer
// findConfigKey returns points into it. Entries of one section must stay adjacent, because
// defaultsText opens a new header each time the section changes. For kText, kProductName and
// kBoxList entries, min and max are 0 and are never read.
const std::vector<ConfigKey>& configKeys() {
    using K = ConfigKey;
    static const std::vector<ConfigKey> keys = {
        {"log", "level", K::kNumber, 1, 7, "3",
         "logging threshold: 1 trace ... 5 warn, 6 error, 7 fatal"},
        {"capture", "type", K::kNumber, 0, 3, "2",
         "image source: 0 OpenCV camera, 1 folder once, 2 Qt camera, 3 folder repeated"},
        {"capture", "rate", K::kNumber, 1, 1000, "30", "frames per second asked of the source"},
        {"capture", "max_pixels", K::kNumber, 1, 2147483647, "50000000",
         "images with more pixels are skipped"},
        {"capture", "index_", K::kNumber, 0, 63, nullptr,
         "index_PORT: camera index of the sheet on that port (default 0)"},
        {"rec", "mode", K::kNumber, 0, 1, "1", "1 scanning on demand, 0 automatic"},
        {"rec", "ocr", K::kNumber, 0, 1, "1", "1 creates the OCR engine"},
        {"rec", "det", K::kText, 0, 0, "d", "OCR detection model in model/"},
        {"rec", "rec", K::kText, 0, 0, "r", "OCR recognition model in model/"},
        {"rec", "dict", K::kText, 0, 0, "k.txt", "OCR dictionary in model/"},
        {"rec", "fallback", K::kNumber, 0, 1, "0", "1: extra attempts for hard barcodes"},
        {"rec", "engine_order", K::kNumber, 0, 1, "0", "1: fast barcode engine order"},
        {"rec", "align", K::kNumber, 0, 1, "0", "1: fast alignment to the reference image"},
        {"rec", "upca_as_ean13", K::kNumber, 0, 1, "0", "1: report UPC-A in its 13-digit form"},
        {"rec", "dot_matrix", K::kNumber, 0, 1, "1", "0: OCR reads dot-matrix print as any text"},
        {"debug", "img_dir", K::kText, 0, 0, "", "read at start-up only"},
        {"debug", "result_dir", K::kText, 0, 0, "", "read at start-up only"},
        {"tcp", "port", K::kNumber, 1, 65535, "6001", "first port offered to a new sheet"},
        {"tcp", "sheet_", K::kNumber, 1, 65535, nullptr,
         "sheet_P: port of the sheet at position P (default 6001)"},
        {"boxs", "count", K::kNumber, 0, 1000, "0", "number of products"},
        {"boxs", "product_", K::kProductName, 0, 0, nullptr, "product_N: name of product N"},
        {"boxs", "box_", K::kBoxList, 0, 0, nullptr,
         "box_N: boxes of product N (use the box commands)"},
        {"boxs", "index_", K::kNumber, 0, 999, nullptr,
         "index_PORT: product index of the sheet on that port (default 0)"},
        {"sys", "sheetcount", K::kNumber, 1, 64, "1", "number of sheets"},
        {"sys", "autorun", K::kNumber, 0, 1, "0", "1: every sheet starts running at start-up"},
        {"sys", "runbg", K::kNumber, 0, 1, "0", "1: closing the window keeps running in the tray"},
        {"mqtt", "host", K::kText, 0, 0, "", "MQTT broker; empty: results are not published"},
        {"mqtt", "port", K::kNumber, 1, 65535, "1883", "MQTT broker port"},
        {"mqtt", "prefix", K::kText, 0, 0, "tarnwick", "first level of every topic"},
        {"mqtt", "station", K::kText, 0, 0, "", "station name in topics (default: host name)"},
        {"mqtt", "qos", K::kNumber, 0, 2, "1", "MQTT quality of service"},
        {"mqtt", "username", K::kText, 0, 0, "", "MQTT user name"},
        {"mqtt", "password", K::kText, 0, 0, "", "MQTT password"},
        {"mqtt", "cafile", K::kText, 0, 0, "", "CA certificate file: TLS to the broker when set"},
        {"mqtt", "keepalive", K::kNumber, 5, 65535, "30", "MQTT keep-alive in seconds"},
        {"archive", "mode", K::kNumber, 0, 2, "0", "image archive: 0 off, 1 failed frames, 2 all"},
        {"archive", "dir", K::kText, 0, 0, "", "archive folder (default: result_dir, else archive)"},
        {"archive", "max_mb", K::kNumber, 1, 1073741824, "2048", "largest archive size in MB"},
        {"archive", "min_free_mb", K::kNumber, 0, 1073741824, "1024",
         "free space in MB the archive leaves on its file system"},
        {"web", "port", K::kNumber, 0, 65535, "0", "web view and metrics port; 0: off"},
        {"web", "bind", K::kText, 0, 0, "127.0.0.1", "address the web view listens on"},
        {"modbus", "port", K::kNumber, 0, 65535, "0",
         "Modbus TCP port of the first sheet (the next sheets count up); 0: off"},
        {"modbus", "bind", K::kText, 0, 0, "127.0.0.1", "address the Modbus servers listen on"},
        {"modbus", "unit", K::kNumber, 0, 247, "1", "Modbus unit id"},
    };
    return keys;
}

// Returns the first match within the section, scanning in table order. The stem "index_" matches
// "index_6001" (equal prefix, then "6001", all digits) but not "index_" or "index_6a". The same
// stem in [capture] and [boxs] is kept apart by the section test. Every other key must match
// exactly.
const ConfigKey* findConfigKey(const std::string& section, const std::string& key) {
    for (const ConfigKey& entry : configKeys()) {
        if (section != entry.section) continue;
        const std::string name = entry.key;
        // Every table key is non-empty, so back() always has a character to read.
        if (name.back() == '_') {
            if (key.compare(0, name.size(), name) == 0 && isDigits(key.substr(name.size())))
                return &entry;
        } else if (key == name) {
            return &entry;
        }
    }
    return nullptr;
}

// A section counts as known when at least one table entry names it.
bool isKnownSection(const std::string& section) {
    for (const ConfigKey& entry : configKeys())
        if (section == entry.section) return true;
    return false;
}

// Only compiles the pattern to see whether std::regex accepts it in the ECMAScript grammar, then
// discards the compiled object. A failing pattern containing "(?" gets an extra note about inline
// flags, followed by the library's own text from what().
bool checkPattern(const std::string& pattern, std::string& error) {
    try {
        const std::regex compiled(pattern, std::regex::ECMAScript);
        (void)compiled;
        return true;
    } catch (const std::regex_error& failure) {
        error = "regular expression '" + pattern + "' does not compile (ECMAScript grammar";
        if (pattern.find("(?") != std::string::npos)
            error += "; inline flags such as (?i) are not part of it";
        error += "): " + std::string(failure.what());
        return false;
    }
}

// Walks the value record by record. Each record runs up to a ';' and is split at every '*'. A
// record needs exactly nine fields, each closed by '*', for example
// "3*1*1.5*0**0,0*10,0*10,10*0,10*;": number 3, type 1, scale 1.5, parameter 0, an empty hex
// pattern, then four corners. An empty value has no records and passes. Checking stops at the
// first failure.
bool checkBoxList(const std::string& value, std::string& error) {
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
    std::vector<int> numbers;
    int references = 0;
    std::size_t recordStart = 0;
    int index = 0;
    while (recordStart < value.size()) {
        std::size_t recordEnd = value.find(';', recordStart);
        // Text after the last ';' is refused rather than ignored, so a value that was cut short
        // reports an error.
        if (recordEnd == std::string::npos) {
            error = "a box record must end with ';'";
            return false;
        }
        const std::string record = value.substr(recordStart, recordEnd - recordStart);
        recordStart = recordEnd + 1;
        ++index;
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t star; (star = record.find('*', start)) != std::string::npos;
             start = star + 1)
            pieces.push_back(record.substr(start, star - start));
        const std::string where = "box record " + std::to_string(index) + ": ";
        // start equals the record's size only when the last field is closed by '*'. A trailing
        // unclosed field therefore fails here even when nine closed fields come before it.
        if (start != record.size() || pieces.size() != 9) {
            error = where + "expected number*type*scale*param*hexpattern* and four x,y* corners";
            return false;
        }
        long long number = 0;
        long long type = 0;
        long long param = 0;
        double scale = 0.0;
        // The shared fields are checked first against fixed ranges. The parameter's range is wide
        // here and is narrowed by type below. The parse function's message names the field and
        // gets the "box record N: " prefix.
        if (!parseWholeNumber("box number", pieces[0], 1, kMaxBoxes, number, error) ||
            !parseWholeNumber("box type", pieces[1], 0, 2, type, error) ||
            !parseDecimal("box scale", pieces[2], kMinScale, kMaxScale, scale, error) ||
            !parseWholeNumber("box parameter", pieces[3], -1000000, 1000000, param, error)) {
            error = where + error;
            return false;
        }
        // A barcode box reads its parameter as a threshold and an OCR box as a rotation. Other
        // types keep the wide range above.
        if (type == BOX_BARCODE && (param < 0 || param > 255)) {
            error = where + "a barcode box's threshold must be a whole number from 0 to 255";
            return false;
        }
        if (type == BOX_OCR && param != 0 && param != 90 && param != 180 && param != 270) {
            error = where + "an OCR box's rotation must be 0, 90, 180 or 270";
            return false;
        }
        if (!isHex(pieces[4])) {
            error = where + "the pattern must be hex-encoded (two digits per byte)";
            return false;
        }
        // The counter rises only for reference boxes, so the second one in a list fails. This
        // message has no record prefix because it concerns the whole product.
        if (type == BOX_REFIMG && ++references > 1) {
            error = "a product has one reference box at most";
            return false;
        }
        // Patterns are stored hex-encoded, so the text is decoded before it is compiled.
        if (!checkPattern(decodeText(pieces[4]), error)) {
            error = where + error;
            return false;
        }
        // Fields 5 to 8 are the corners, each split at its first comma. When the comma is missing,
        // neither parse runs and the message is set below. Otherwise the parse function's message
        // is kept.
        for (std::size_t i = 5; i < 9; ++i) {
            const auto comma = pieces[i].find(',');
            long long x = 0;
            long long y = 0;
            if (comma == std::string::npos ||
                !parseWholeNumber("a corner's x", pieces[i].substr(0, comma), 0, kMaxCoordinate, x,
                                  error) ||
                !parseWholeNumber("a corner's y", pieces[i].substr(comma + 1), 0, kMaxCoordinate, y,
                                  error)) {
                if (comma == std::string::npos) error = "a corner must be x,y";
                error = where + error;
                return false;
            }
        }
        // Numbers may come in any order, but not twice. Each number has already passed the 1 to
        // kMaxBoxes range, so this list holds at most 32 entries.
        for (const int used : numbers) {
            if (used == number) {
                error = where + "box number " + std::to_string(number) + " is used twice";
                return false;
            }
        }
        numbers.push_back(int(number));
    }
    if (int(numbers.size()) > kMaxBoxes) {
        error = "a product has " + std::to_string(kMaxBoxes) + " boxes at most";
        return false;
    }
    return true;
}

// Builds the display name, for example "[rec] fallback", and dispatches on the entry's kind. Each
// failing branch replaces error with a message that starts with that name.
bool checkConfigValue(const ConfigKey& entry, const std::string& section, const std::string& key,
                      const std::string& value, std::string& error) {
    const std::string name = "[" + section + "] " + key;
    switch (entry.kind) {
        case ConfigKey::kNumber: {
            // The station reads numbers as atoi does: white space around
            // the digits is harmless.
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            const std::string digits =
                first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
            long long number = 0;
            // On failure, the parse message is replaced by one that quotes the value as given, for
            // example "[rec] fallback must be a whole number from 0 to 1, not '2'".
            if (parseWholeNumber(name, digits, entry.min, entry.max, number, error)) return true;
            error = name + " must be a whole number from " + std::to_string(entry.min) + " to " +
                    std::to_string(entry.max) + ", not '" + value + "'";
            return false;
        }
        // Plain text has only a length limit of at most 4095 bytes. Any content passes, including
        // an empty value.
        case ConfigKey::kText:
            if (value.size() >= 4096) {
                error = name + " is longer than 4095 bytes";
                return false;
            }
            return true;
        // Unlike plain text, a product name may not be empty.
        case ConfigKey::kProductName:
            if (value.empty() || value.size() >= 4096) {
                error = name + " must be a name of 1 to 4095 bytes";
                return false;
            }
            return true;
        case ConfigKey::kBoxList:
            // The length is checked before parsing, so an over-long list reports its length rather
            // than a record error.
            if (value.size() >= 4096) {
                error = name + " is longer than 4095 bytes";
                return false;
            }
            if (!checkBoxList(value, error)) {
                error = name + ": " + error;
                return false;
            }
            return true;
    }
    // Reached only for a kind outside the enum, and such a value is accepted.
    return true;
}

// Prints the table in its own order. The output starts as "[log]", then "; 1 to 7; logging
// threshold: ...", then "level=3", then a blank line before "[capture]". Only numeric keys get
// their range in the comment. Stems such as "index_" have no default, so they get only the comment
// line and no key line.
std::string defaultsText() {
    std::string text;
    std::string section;
    for (const ConfigKey& entry : configKeys()) {
        if (section != entry.section) {
            if (!section.empty()) text += "\n";
            section = entry.section;
            text += "[" + section + "]\n";
        }
        std::string range;
        if (entry.kind == ConfigKey::kNumber)
            range = std::to_string(entry.min) + " to " + std::to_string(entry.max) + "; ";
        text += "; " + range + entry.help + "\n";
        if (entry.defaultValue) text += std::string(entry.key) + "=" + entry.defaultValue + "\n";
    }
    return text;
}
