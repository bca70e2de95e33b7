#include "ConfigTool.h"

#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "ConfigKeys.h"
#include "ConfigStore.h"
#include "ImageFileReader.h"
#include "IniDocument.h"
#include "Log.h"
#include "Recognizer.h"
#include "StationConfigFile.h"

namespace {

namespace fs = std::filesystem;

constexpr bool kScrambled = true;
// The largest file taken as input for decode and encode.
constexpr std::size_t kMaxInputBytes = std::size_t(64) << 20;

CommandLine toolCommandLine() {
    CommandLine line("tarnwick-config");
    line.option("--config", "PATH",
                "the station's rec.s (default: rec.s in the application folder)", "--file");
    line.flag("--create", "let set, product and box commands create a missing PATH");
    line.flag("--force", "let set write a section or key the station does not read");
    line.flag("--defaults", "dump: every key the station reads, with its default");
    line.option("--type", "T", "box: barcode, ocr or reference");
    line.option("--rect", "X,Y,W,H", "box: the rectangle in frame pixels");
    line.option("--angle", "DEG",
                "box: turn the rectangle about its centre, -360 to 360 (clockwise on screen)");
    line.option("--scale", "F", "box: scale factor, 0.25 to 4 (default 1)");
    line.option("--threshold", "N", "barcode box: first binarisation threshold, 0 to 255");
    line.option("--rotation", "R", "OCR box: rotation of the region, 0, 90, 180 or 270");
    line.option("--regex", "TEXT",
                "barcode or OCR box: the pattern searched in the box's text (ECMAScript)");
    line.option("--reference-from", "IMAGE",
                "reference box: cut the reference image out of IMAGE by the box");
    line.option("--max-pixels", "N", "--reference-from: largest image taken (default 50000000)");
    line.flag("--verbose", "show the configuration store's own log messages");
    line.flag("--help", "show this help", "-h");
    line.flag("--version", "show the version");
    return line;
}

struct Context {
    const CommandLine& line;
    std::string path;
    bool mayCreate = false;
    std::ostream& out;
    std::ostream& err;
};

int usageError(std::ostream& err, const std::string& message) {
    err << "tarnwick-config: " << message << "\n" << ConfigTool::usage() << "\n";
    return ConfigTool::kUsage;
}

int refused(std::ostream& err, const std::string& message) {
    err << "tarnwick-config: " << message << "\n";
    return ConfigTool::kUsage;
}

int failure(std::ostream& err, const std::string& message) {
    err << "tarnwick-config: " << message << "\n";
    return ConfigTool::kFailed;
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos;
}

const char kWhiteSpace[] = " \t\n\v\f\r";

bool isBlank(const std::string& text) {
    return text.find_first_not_of(kWhiteSpace) == std::string::npos;
}

// The file compares section and key names with white space at both ends
// removed; a name given with such spaces would otherwise never match and a
// set would add a section or key that no reader finds first.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// A section, key or value that would change the file's structure when
// written (a new line, a header's end, a key's "=") is refused.
std::string invalidEntry(const std::string& section, const std::string& key,
                         const std::string& value) {
    if (isBlank(section) || hasLineBreak(section) || section.find(']') != std::string::npos)
        return "invalid section name: " + section;
    if (isBlank(key) || hasLineBreak(key) || key.find('=') != std::string::npos || key[0] == '[' ||
        key[0] == ';')
        return "invalid key name: " + key;
    if (hasLineBreak(value)) return "a value cannot hold a line break";
    return std::string();
}

// Reads the configuration for a command. A missing file is an empty one
// only when `forWriting` and the file may be created.
bool readConfiguration(const Context& context, bool forWriting, std::string& plain, int& code) {
    std::string message;
    const StationConfigFile::Status status = StationConfigFile::read(context.path, plain, message);
    if (status == StationConfigFile::kRead) return true;
    if (status == StationConfigFile::kMissing && forWriting && context.mayCreate) {
        plain.clear();
        // --create makes the folder too.
        std::error_code ignored;
        const fs::path folder = fs::path(context.path).parent_path();
        if (!folder.empty()) fs::create_directories(folder, ignored);
        return true;
    }
    if (status == StationConfigFile::kMissing && forWriting)
        message += " (--create makes a new one)";
    code = failure(context.err, message);
    return false;
}

int dump(const Context& context) {
    if (context.line.has("--defaults")) {
        context.out << defaultsText();
        return ConfigTool::kOk;
    }
    std::string plain;
    std::string message;
    const StationConfigFile::Status status = StationConfigFile::read(context.path, plain, message);
    if (status == StationConfigFile::kMissing) {
        context.out << "; " << context.path
                    << " does not exist: the station starts on its defaults"
                       " (tarnwick-config dump --defaults lists them)\n";
        return ConfigTool::kOk;
    }
    if (status != StationConfigFile::kRead) return failure(context.err, message);
    context.out << plain;
    return ConfigTool::kOk;
}

int get(const Context& context, const std::string& section, const std::string& key) {
    std::string plain;
    int code = 0;
    if (!readConfiguration(context, false, plain, code)) return code;
    const IniDocument document(plain);
    std::string value;
    if (!document.get(section, key, value))
        return failure(context.err, "no key " + key + " in section [" + section + "]");
    context.out << value << "\n";
    return ConfigTool::kOk;
}

// Whether a value may be written under [section] key: known keys are
// checked against the station's range; unknown ones need --force.
bool acceptValue(const Context& context, const std::string& section, const std::string& key,
                 const std::string& value, std::string& error) {
    const ConfigKey* entry = findConfigKey(section, key);
    if (entry) return checkConfigValue(*entry, section, key, value, error);
    if (context.line.has("--force")) return true;
    if (!isKnownSection(section)) {
        error = "unknown section [" + section + "] (--force writes it anyway)";
    } else {
        error = "unknown key " + key + " in section [" + section + "] (--force writes it anyway)";
    }
    return false;
}

int set(const Context& context, const std::string& section, const std::string& key,
        const std::string& value) {
    const std::string invalid = invalidEntry(section, key, value);
    if (!invalid.empty()) return usageError(context.err, invalid);
    std::string error;
    if (!acceptValue(context, section, key, value, error)) return refused(context.err, error);
    std::string plain;
    int code = 0;
    if (!readConfiguration(context, true, plain, code)) return code;
    IniDocument document(plain);
    document.set(section, key, value);
    if (!document.save(context.path, kScrambled))
        return failure(context.err, "cannot write " + context.path);
    return ConfigTool::kOk;
}

// Scrambling is its own inverse: decode and encode differ in direction and
// in what they expect to find.
int convert(const Context& context, bool decoding, const std::string& in,
            const std::string& outPath) {
    std::string bytes;
    std::string message;
    ImageFileReader::Status status = ImageFileReader::kRead;
    if (!ImageFileReader::readRegularFile(in, kMaxInputBytes, bytes, message, &status))
        return failure(context.err, "cannot read " + in + ": " + message);
    if (!decoding && !StationConfigFile::isStationIni(bytes))
        return failure(context.err,
                       in + ": not a plain configuration text (scrambled? see decode)");
    scrambleBuffer(bytes.empty() ? nullptr : &bytes[0], bytes.size(), kProfileKey);
    if (decoding && !StationConfigFile::isStationIni(bytes))
        return failure(context.err, in + ": " + StationConfigFile::notConfigurationText());
    if (!writeFileAtomically(outPath, bytes))
        return failure(context.err, "cannot write " + outPath);
    return ConfigTool::kOk;
}

// --- products and boxes ---------------------------------------------------

std::string productList(const GlobalSettings& settings) {
    std::string names;
    for (const ProductConfig& product : settings.products) {
        if (!names.empty()) names += ", ";
        names += "'" + product.name + "'";
    }
    return names.empty() ? "there are no products" : "products: " + names;
}

// Loads the store on the configuration; false with the exit code set.
bool openStore(const Context& context, bool forWriting, ConfigStore& store, int& code) {
    std::string plain;
    if (!readConfiguration(context, forWriting, plain, code)) return false;
    store.setConfigPath(context.path);
    store.load();
    return true;
}

bool findProduct(const Context& context, const ConfigStore& store, const std::string& name,
                 int& index, int& code) {
    index = store.findProduct(name);
    if (index >= 0) return true;
    code = failure(context.err, "no product named '" + name + "' in " + context.path + " (" +
                                    productList(store.settings()) + ")");
    return false;
}

const char* typeName(int type) {
    switch (type) {
        case BOX_BARCODE:
            return "barcode";
        case BOX_OCR:
            return "ocr";
        default:
            return "reference";
    }
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string describeBox(const BoxConfig& box, const std::string& pattern) {
    std::ostringstream line;
    line << "box " << box.number << "  type=" << typeName(box.type);
    const bool upright = box.points.size() == 4 && box.points[0].y == box.points[1].y &&
                         box.points[1].x == box.points[2].x && box.points[2].y == box.points[3].y &&
                         box.points[3].x == box.points[0].x;
    if (upright) {
        line << "  rect=" << box.points[0].x << "," << box.points[0].y << ","
             << box.points[2].x - box.points[0].x << "," << box.points[2].y - box.points[0].y;
    } else {
        line << "  corners=";
        for (std::size_t i = 0; i < box.points.size(); ++i)
            line << (i ? " " : "") << box.points[i].x << "," << box.points[i].y;
    }
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.2f", double(box.scale));
    line << "  scale=" << scale;
    if (box.type == BOX_BARCODE) line << "  threshold=" << box.param;
    if (box.type == BOX_OCR) line << "  rotation=" << box.param;
    if (box.type != BOX_REFIMG) line << "  regex=" << quoted(pattern);
    return line.str();
}

int productCommand(const Context& context, const std::vector<std::string>& ops) {
    const std::string verb = ops.empty() ? std::string() : ops[0];
    const std::size_t wanted = verb == "list" ? 1 : 2;
    if ((verb != "list" && verb != "add" && verb != "delete" && verb != "show") ||
        ops.size() != wanted)
        return usageError(context.err, "product takes list, add NAME, delete NAME or show NAME");
    const bool writes = verb == "add" || verb == "delete";
    ConfigStore store;
    int code = 0;
    if (!openStore(context, writes, store, code)) return code;
    const GlobalSettings& settings = store.settings();
    if (verb == "list") {
        for (const ProductConfig& product : settings.products) context.out << product.name << "\n";
        return ConfigTool::kOk;
    }
    const std::string& name = ops[1];
    if (verb == "add") {
        std::string error;
        if (!checkConfigValue(*findConfigKey("boxs", "product_0"), "boxs", "product_N", name,
                              error) ||
            hasLineBreak(name))
            return refused(context.err,
                           hasLineBreak(name) ? "a product name cannot hold a line break" : error);
        if (store.findProduct(name) >= 0)
            return refused(context.err, "a product named '" + name + "' exists already");
        ProductConfig product;
        product.name = name;
        if (store.addProduct(product) != 0)
            return failure(context.err, "cannot write " + context.path);
        return ConfigTool::kOk;
    }
    int index = 0;
    if (!findProduct(context, store, name, index, code)) return code;
    if (verb == "delete") {
        if (store.deleteProduct(name) != 0)
            return failure(context.err, "cannot write " + context.path);
        return ConfigTool::kOk;
    }
    const ProductConfig& product = settings.products[std::size_t(index)];
    const std::string reference = store.refImagePath(product.name);
    context.out << "product " << quoted(product.name) << "  boxes=" << product.boxes.size()
                << "  reference_image=" << reference << (fs::exists(reference) ? "" : " (missing)")
                << "\n";
    for (std::size_t i = 0; i < product.boxes.size(); ++i)
        context.out << "  "
                    << describeBox(product.boxes[i],
                                   i < product.patterns.size() ? product.patterns[i] : "")
                    << "\n";
    return ConfigTool::kOk;
}

// The four corners of a rectangle in the order the station expects (left
// top, right top, right bottom, left bottom), turned about its centre.
std::vector<cv::Point> rectangleCorners(long long x, long long y, long long w, long long h,
                                        double degrees) {
    std::vector<cv::Point> corners = {
        {int(x), int(y)}, {int(x + w), int(y)}, {int(x + w), int(y + h)}, {int(x), int(y + h)}};
    if (degrees == 0.0) return corners;
    const double centreX = double(x) + double(w) / 2.0;
    const double centreY = double(y) + double(h) / 2.0;
    const double radians = degrees * 3.14159265358979323846 / 180.0;
    for (cv::Point& corner : corners) {
        const double dx = corner.x - centreX;
        const double dy = corner.y - centreY;
        corner.x = int(std::lround(centreX + dx * std::cos(radians) - dy * std::sin(radians)));
        corner.y = int(std::lround(centreY + dy * std::cos(radians) + dx * std::sin(radians)));
    }
    return corners;
}

// Applies the box options of the command line to `box` and `pattern`.
bool applyBoxOptions(const Context& context, bool adding, BoxConfig& box, std::string& pattern,
                     std::string& error) {
    const CommandLine& line = context.line;
    if (!line.exclusive({"--threshold", "--rotation"}, error)) return false;
    if (line.has("--type")) {
        const std::string type = line.value("--type");
        if (type == "barcode") {
            box.type = BOX_BARCODE;
        } else if (type == "ocr") {
            box.type = BOX_OCR;
        } else if (type == "reference") {
            box.type = BOX_REFIMG;
        } else {
            error = "--type must be barcode, ocr or reference, not '" + type + "'";
            return false;
        }
        if (!adding) box.param = 0;
    } else if (adding) {
        error = "box add needs --type barcode, ocr or reference";
        return false;
    }
    if (line.has("--rect")) {
        const std::string text = line.value("--rect");
        std::vector<std::string> parts;
        std::stringstream stream(text);
        for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
        long long values[4] = {};
        const char* names[4] = {"--rect X", "--rect Y", "--rect W", "--rect H"};
        if (parts.size() != 4) {
            error = "--rect must be X,Y,W,H, not '" + text + "'";
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            if (!parseWholeNumber(names[i], parts[std::size_t(i)], i < 2 ? 0 : 1, kMaxCoordinate,
                                  values[i], error))
                return false;
        }
        if (values[0] + values[2] > kMaxCoordinate || values[1] + values[3] > kMaxCoordinate) {
            error = "--rect must lie within 0 to " + std::to_string(kMaxCoordinate) + " pixels";
            return false;
        }
        double angle = 0.0;
        if (!line.decimal("--angle", -360.0, 360.0, angle, error)) return false;
        box.points = rectangleCorners(values[0], values[1], values[2], values[3], angle);
        for (const cv::Point& corner : box.points) {
            if (corner.x < 0 || corner.y < 0 || corner.x > kMaxCoordinate ||
                corner.y > kMaxCoordinate) {
                error = "the turned rectangle leaves 0 to " + std::to_string(kMaxCoordinate) +
                        " pixels";
                return false;
            }
        }
    } else if (adding) {
        error = "box add needs --rect X,Y,W,H";
        return false;
    } else if (line.has("--angle")) {
        error = "--angle needs --rect";
        return false;
    }
    double scale = box.scale;
    if (!line.decimal("--scale", kMinScale, kMaxScale, scale, error)) return false;
    box.scale = float(scale);
    if (line.has("--threshold")) {
        if (box.type != BOX_BARCODE) {
            error = "--threshold applies to barcode boxes";
            return false;
        }
        long long threshold = 0;
        if (!line.wholeNumber("--threshold", 0, 255, threshold, error)) return false;
        box.param = int32_t(threshold);
    }
    if (line.has("--rotation")) {
        const std::string text = line.value("--rotation");
        if (box.type != BOX_OCR) {
            error = "--rotation applies to OCR boxes";
            return false;
        }
        if (text != "0" && text != "90" && text != "180" && text != "270") {
            error = "--rotation must be 0, 90, 180 or 270, not '" + text + "'";
            return false;
        }
        box.param = std::stoi(text);
    }
    if (line.has("--regex")) {
        if (box.type == BOX_REFIMG) {
            error = "--regex applies to barcode and OCR boxes";
            return false;
        }
        pattern = line.value("--regex");
        if (hasLineBreak(pattern)) {
            error = "--regex cannot hold a line break";
            return false;
        }
        if (!checkPattern(pattern, error)) return false;
    }
    if (box.type == BOX_REFIMG) pattern.clear();
    if (line.has("--reference-from") && box.type != BOX_REFIMG) {
        error = "--reference-from applies to reference boxes";
        return false;
    }
    return true;
}

// Cuts the reference box out of the image and stores it as the product's
// reference image, as the sheet does from a live frame.
bool saveReferenceFrom(const Context& context, const ConfigStore& store, const std::string& name,
                       const BoxConfig& box, std::string& error) {
    const std::string imagePath = context.line.value("--reference-from");
    long long maxPixels = store.settings().maxPixels;
    if (!context.line.wholeNumber("--max-pixels", 1, 1LL << 40, maxPixels, error)) return false;
    const ImageFileReader::Outcome read = ImageFileReader::read(imagePath, maxPixels);
    if (read.status != ImageFileReader::kRead) {
        error = imagePath + ": " + read.message;
        return false;
    }
    const cv::Mat cut = Recognizer::cropBox(read.image, box);
    if (cut.empty()) {
        error = "the box lies outside " + imagePath + " (" + std::to_string(read.image.cols) + "x" +
                std::to_string(read.image.rows) + ")";
        return false;
    }
    const std::string target = store.refImagePath(name);
    std::error_code ignored;
    fs::create_directories(fs::path(target).parent_path(), ignored);
    bool written = false;
    try {
        written = cv::imwrite(target, cut);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        error = "cannot write the reference image " + target;
        return false;
    }
    return true;
}

int boxCommand(const Context& context, const std::vector<std::string>& ops) {
    const std::string verb = ops.empty() ? std::string() : ops[0];
    const std::size_t wanted = verb == "list" || verb == "add" ? 2 : 3;
    if ((verb != "list" && verb != "add" && verb != "delete" && verb != "set") ||
        ops.size() != wanted)
        return usageError(context.err,
                          "box takes list PRODUCT, add PRODUCT ..., set PRODUCT N ... or delete "
                          "PRODUCT N");
    static const char* const kBoxOptions[] = {"--type",  "--rect",          "--angle",
                                              "--scale", "--threshold",     "--rotation",
                                              "--regex", "--reference-from"};
    if (verb == "list" || verb == "delete") {
        for (const char* option : kBoxOptions)
            if (context.line.has(option))
                return usageError(context.err, std::string(option) + " applies to box add and set");
    }
    ConfigStore store;
    int code = 0;
    if (!openStore(context, verb != "list", store, code)) return code;
    int index = 0;
    if (!findProduct(context, store, ops[1], index, code)) return code;
    ProductConfig product = store.settings().products[std::size_t(index)];
    product.patterns.resize(product.boxes.size());
    if (verb == "list") {
        for (std::size_t i = 0; i < product.boxes.size(); ++i)
            context.out << describeBox(product.boxes[i], product.patterns[i]) << "\n";
        return ConfigTool::kOk;
    }

    std::size_t position = product.boxes.size();
    if (verb != "add") {
        long long number = 0;
        std::string error;
        if (!parseWholeNumber("the box number", ops[2], 1, kMaxBoxes, number, error))
            return refused(context.err, error);
        for (std::size_t i = 0; i < product.boxes.size(); ++i)
            if (product.boxes[i].number == number) position = i;
        if (position == product.boxes.size())
            return failure(context.err, "product '" + product.name + "' has no box " + ops[2]);
    }
    std::string error;
    if (verb == "delete") {
        const bool wasReference = product.boxes[position].type == BOX_REFIMG;
        product.boxes.erase(product.boxes.begin() + long(position));
        product.patterns.erase(product.patterns.begin() + long(position));
        // The station numbers the remaining boxes 1, 2, 3 ... in list order.
        for (std::size_t i = 0; i < product.boxes.size(); ++i)
            product.boxes[i].number = int32_t(i + 1);
        if (store.addProduct(product) != 0)
            return failure(context.err, "cannot write " + context.path);
        if (wasReference) store.removeRefImage(product.name);
        return ConfigTool::kOk;
    }

    BoxConfig box;
    std::string pattern;
    if (verb == "add") {
        if (int(product.boxes.size()) >= kMaxBoxes)
            return refused(context.err,
                           "a product has " + std::to_string(kMaxBoxes) + " boxes at most");
        // The smallest number not in use, as the box editor gives it.
        for (int number = 1; number <= kMaxBoxes; ++number) {
            bool used = false;
            for (const BoxConfig& other : product.boxes) used = used || other.number == number;
            if (!used) {
                box.number = number;
                break;
            }
        }
    } else {
        box = product.boxes[position];
        pattern = product.patterns[position];
    }
    if (!applyBoxOptions(context, verb == "add", box, pattern, error))
        return refused(context.err, error);
    if (box.type == BOX_REFIMG) {
        for (std::size_t i = 0; i < product.boxes.size(); ++i) {
            if (i != position && product.boxes[i].type == BOX_REFIMG)
                return refused(context.err, "product '" + product.name +
                                                "' has a reference box already (box " +
                                                std::to_string(product.boxes[i].number) + ")");
        }
    }
    const bool wasReference =
        position < product.boxes.size() && product.boxes[position].type == BOX_REFIMG;
    if (position == product.boxes.size()) {
        product.boxes.push_back(box);
        product.patterns.push_back(pattern);
    } else {
        product.boxes[position] = box;
        product.patterns[position] = pattern;
    }
    const std::string list = formatBoxes(product.boxes, product.patterns);
    if (!checkBoxList(list, error) || list.size() >= 4096) {
        if (error.empty()) error = "the product's box list would exceed 4095 bytes";
        return refused(context.err, error);
    }
    if (context.line.has("--reference-from") &&
        !saveReferenceFrom(context, store, product.name, box, error))
        return failure(context.err, error);
    if (store.addProduct(product) != 0) return failure(context.err, "cannot write " + context.path);
    if (wasReference && box.type != BOX_REFIMG) store.removeRefImage(product.name);
    if (verb == "add")
        context.out << "box " << box.number << " added to '" << product.name << "'\n";
    if (box.type == BOX_REFIMG && !context.line.has("--reference-from") &&
        !fs::exists(store.refImagePath(product.name)))
        context.err << "tarnwick-config: note: '" << product.name
                    << "' has no reference image yet (--reference-from IMAGE takes one)\n";
    return ConfigTool::kOk;
}

bool samePath(const std::string& a, const std::string& b) {
    std::error_code failure;
    const fs::path first = fs::weakly_canonical(fs::absolute(a), failure);
    if (failure) return a == b;
    const fs::path second = fs::weakly_canonical(fs::absolute(b), failure);
    if (failure) return a == b;
    return first == second;
}

}  // namespace

const char* ConfigTool::usage() {
    return "usage: tarnwick-config [--config PATH] dump [--defaults] | get SECTION KEY\n"
           "         | set SECTION KEY VALUE | decode IN OUT | encode IN OUT\n"
           "         | product list | product add|delete|show NAME\n"
           "         | box list PRODUCT | box add PRODUCT --type T --rect X,Y,W,H [...]\n"
           "         | box set PRODUCT N [...] | box delete PRODUCT N";
}

std::string ConfigTool::help() {
    return std::string(usage()) +
           "\n\nOptions (--name VALUE or --name=VALUE; anywhere on the line):\n" +
           toolCommandLine().optionsHelp() +
           "\nA product is a name and up to 32 boxes. Box numbers run 1, 2, 3 ... in list\n"
           "order (deleting a box renumbers the rest). A reference box (one at most) is\n"
           "located in every frame and the frame is turned and moved so that it lies\n"
           "where the box was drawn; the other boxes are then cut from that frame.\n"
           "A box's regex is searched in its text (all texts of the box joined by one\n"
           "blank): ECMAScript grammar, ^...$ for a whole match, no inline flags.\n"
           "Values are checked when they are set; `dump --defaults` lists every key the\n"
           "station reads. Exit status: 0 done; 1 key, product or file absent, or a\n"
           "file that could not be read or written; 2 bad arguments or a refused value.\n";
}

const char* ConfigTool::choicesHelp() {
    return "optional choices in rec.s (0 = off, the default; 1 = on):\n"
           "  rec fallback      when a barcode box reads nothing: turn to the dominant edge "
           "angle,\n"
           "                    enlarge small modules, sharpen, binarise (84 varied regions:\n"
           "                    46 -> 79 read)\n"
           "  rec engine_order  ZXing and ZBar first, the WeChat QR reader only for regions with\n"
           "                    QR finder patterns (median 29.5 -> 6.3 ms per region, same reads)\n"
           "  rec upca_as_ean13 every UPC-A read as its 13-digit EAN-13 (a leading 0), so that\n"
           "                    zxing-cpp and ZBar give the same text for the same label\n"
           "  rec align         fast alignment to the reference image (1080p: 523 -> 79 ms per\n"
           "                    frame, corner error 0.34 -> 0.03 px)\n"
           "  rec dot_matrix    on by default (1): OCR lines of printed dots are read by their dot\n"
           "                    grid (generated dot lines: 1.2% -> 99.4% exact); 0 turns it off\n"
           "example: tarnwick-config set rec fallback 1";
}

int ConfigTool::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine line = toolCommandLine();
    std::string error;
    if (!line.parse(args, error)) return usageError(err, error);
    // The tool reports failures itself; the store's log lines would mix with
    // the output on standard output.
    setLogLevel(line.has("--verbose") ? LOG_WARN : LOG_FATAL);
    if (line.has("--help")) {
        out << help() << "\n" << choicesHelp() << "\n";
        return kOk;
    }
    if (line.has("--version")) {
        out << line.versionLine() << "\n";
        return kOk;
    }
    const std::vector<std::string>& words = line.operands();
    if (words.empty()) return usageError(err, "no command given");
    const std::string& command = words[0];
    const std::vector<std::string> ops(words.begin() + 1, words.end());

    const std::string appFile = std::string(appDir()) + "/rec.s";
    Context context{line, line.value("--config", appFile), false, out, err};
    // A new file only where the station looks for it, or when asked: a typo
    // in a path must not start a second configuration.
    context.mayCreate = line.has("--create") || samePath(context.path, appFile);

    struct Command {
        const char* name;
        long operands;  // -1: checked by the command
    };
    static const Command kCommands[] = {{"dump", 0},   {"get", 2},      {"set", 3}, {"decode", 2},
                                        {"encode", 2}, {"product", -1}, {"box", -1}};
    const Command* found = nullptr;
    for (const Command& c : kCommands)
        if (command == c.name) found = &c;
    if (!found) return usageError(err, "unknown command " + command);
    if (found->operands >= 0 && long(ops.size()) != found->operands) {
        return usageError(err, command + " takes " + std::to_string(found->operands) +
                                   " argument(s), " + std::to_string(ops.size()) + " given");
    }
    if (line.has("--defaults") && command != "dump")
        return usageError(err, "--defaults applies to dump");
    if (command != "box") {
        for (const char* option : {"--type", "--rect", "--angle", "--scale", "--threshold",
                                   "--rotation", "--regex", "--reference-from", "--max-pixels"})
            if (line.has(option))
                return usageError(err, std::string(option) + " applies to box add and set");
    }

    if (command == "dump") return dump(context);
    if (command == "get") return get(context, trimmed(ops[0]), trimmed(ops[1]));
    if (command == "set") return set(context, trimmed(ops[0]), trimmed(ops[1]), ops[2]);
    if (command == "product") return productCommand(context, ops);
    if (command == "box") return boxCommand(context, ops);
    return convert(context, command == "decode", ops[0], ops[1]);
}
