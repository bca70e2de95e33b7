/*
 * Keeps the station configuration in memory and persists it to the INI file through IniDocument
 * and the profile functions, with one reference image per product in a refimg folder beside that
 * file. load() reads every global key and the numbered product entries into a fresh GlobalSettings
 * and replaces settings_ only at the end. Product edits change settings_ first and then rewrite
 * the [boxs] section through saveProducts. Each product's boxes are flattened into one text value
 * by formatBoxes and restored by parseBoxes; patterns are hex-encoded so their characters cannot
 * clash with the '*' and ';' separators. Per-sheet values and the single global integers go
 * straight to the file through profileGet and profileSet.
 */
#include "ConfigStore.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>

#include "IniDocument.h"
#include "Log.h"
#include "Profile.h"

namespace {

// Every IniDocument and profile call passes this same flag, so the file is read the same way it
// was written.
constexpr bool kScrambled = true;
// Port used for a sheet position that has no [tcp] sheet_P key.
constexpr uint16_t kDefaultSheetPort = 6001;

// For example numberedKey("index", 6001) gives "index_6001".
std::string numberedKey(const char* stem, long number) {
    return std::string(stem) + "_" + std::to_string(number);
}

// Leading-digit number reading: "12abc" is 12, "abc" is 0.
long readLong(const std::string& text) {
    // Callers narrow the long with a plain cast to int or int32_t.
    return std::strtol(text.c_str(), nullptr, 10);
}

// Read and written without the process locale, so that a station running
// with a decimal comma reads the same file.
double readDouble(const std::string& text) {
    const char* first = text.c_str();
    const char* last = first + text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    // from_chars does not take a leading '+', so it is skipped here to read "+1.50" as 1.5.
    if (first < last && *first == '+') ++first;
    double value = 0.0;
    // Text with no number gives 0.0; characters after the number are ignored, so "1.25x" reads
    // 1.25.
    if (std::from_chars(first, last, value).ec != std::errc()) return 0.0;
    return value;
}

std::string formatScale(float scale) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, double(scale), std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

// One "x,y" point; a coordinate that cannot be read is 0.
cv::Point readPoint(const std::string& text) {
    cv::Point point(0, 0);
    const auto comma = text.find(',');
    // substr(0, npos) takes the whole text when there is no comma, so "7" gives (7, 0).
    point.x = int(readLong(text.substr(0, comma)));
    if (comma != std::string::npos) point.y = int(readLong(text.substr(comma + 1)));
    return point;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair (or a final single character) read as a hexadecimal number the way
// strtol would: leading digits only, 0 when there are none.
unsigned char readHexPair(const char* text, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = hexDigit(text[i]);
        // Two digits at most, so the value stays within 0 to 255: "ff" gives 255.
        if (digit < 0) break;
        value = value * 16 + unsigned(digit);
    }
    return static_cast<unsigned char>(value);
}

int writeResult(bool written) {
    if (written) return 0;
    LOGE("CONF", "cannot write the configuration file\n");
    // -4 is the failure code the setters' callers receive.
    return -4;
}

}  // namespace

std::string encodeText(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: "*" becomes "2a".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}

std::string decodeText(const std::string& hex) {
    std::string text;
    text.reserve(hex.size() / 2 + 1);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // An odd-length text ends with one digit read alone, so "414" gives "A" followed by the
        // byte 4.
        const std::size_t count = hex.size() - i >= 2 ? 2 : 1;
        text.push_back(static_cast<char>(readHexPair(hex.data() + i, count)));
    }
    return text;
}

std::string formatBoxes(const std::vector<BoxConfig>& boxes,
                        const std::vector<std::string>& patterns) {
    std::string value;
    char buffer[128];
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const BoxConfig& box = boxes[i];
        // A box numbered 3 of type BOX_OCR, with scale 1.5, param 90, pattern "A" and points
        // (1,2),(3,4), produces "3*1*1.50*90*41*1,2*3,4*;".
        std::snprintf(buffer, sizeof buffer, "%d*%d*", int(box.number), int(box.type));
        value += buffer;
        value += formatScale(box.scale);
        std::snprintf(buffer, sizeof buffer, "*%d*", int(box.param));
        value += buffer;
        // A box beyond the end of patterns gets an empty pattern piece, so its points still start
        // at piece 5.
        if (i < patterns.size()) value += encodeText(patterns[i]);
        value += '*';
        for (const cv::Point& point : box.points) {
            std::snprintf(buffer, sizeof buffer, "%d,%d*", point.x, point.y);
            value += buffer;
        }
        value += ';';
    }
    return value;
}

void parseBoxes(const std::string& value, std::vector<BoxConfig>& boxes,
                std::vector<std::string>& patterns) {
    std::size_t recordStart = 0;
    // The <= lets a final record without a trailing ';' still be read; the empty record after the
    // last ';' is skipped below.
    while (recordStart <= value.size()) {
        std::size_t recordEnd = value.find(';', recordStart);
        if (recordEnd == std::string::npos) recordEnd = value.size();
        const std::string record = value.substr(recordStart, recordEnd - recordStart);
        recordStart = recordEnd + 1;
        if (record.empty()) continue;

        std::vector<std::string> pieces;
        std::size_t pieceStart = 0;
        for (;;) {
            const std::size_t star = record.find('*', pieceStart);
            if (star == std::string::npos) {
                // The '*' that ends every record leaves no empty final piece, while an empty piece
                // between two stars, an empty pattern, is kept.
                if (pieceStart < record.size()) pieces.push_back(record.substr(pieceStart));
                break;
            }
            pieces.push_back(record.substr(pieceStart, star - pieceStart));
            pieceStart = star + 1;
        }

        BoxConfig box;
        std::string pattern;
        const std::size_t count = pieces.size();
        // Missing pieces keep the BoxConfig defaults, so a short record still yields a box.
        if (count > 0) box.number = int32_t(readLong(pieces[0]));
        if (count > 1) box.type = static_cast<BoxType>(int32_t(readLong(pieces[1])));
        if (count > 2) box.scale = float(readDouble(pieces[2]));
        if (count > 3) box.param = int32_t(readLong(pieces[3]));
        // An empty pattern is written as two adjacent "*": the piece is empty.
        if (count > 4) pattern = decodeText(pieces[4]);
        for (std::size_t i = 5; i < count; ++i) box.points.push_back(readPoint(pieces[i]));
        boxes.push_back(std::move(box));
        // One pattern is pushed for every box, keeping the two lists the same length.
        patterns.push_back(std::move(pattern));
    }
}

ConfigStore& ConfigStore::instance() {
    // Built on first call with an empty path, so configPath falls back to the application
    // directory.
    static ConfigStore store;
    return store;
}

ConfigStore::ConfigStore(std::string path) : path_(std::move(path)) {}

std::string ConfigStore::configPath() const {
    if (!path_.empty()) return path_;
    return std::string(appDir()) + "/rec.s";
}

void ConfigStore::configPath(char* buffer, std::size_t size) const {
    if (!buffer || size == 0) return;
    const std::string path = configPath();
    // size - 1 leaves room for the terminator; with size 1 only '\0' is written.
    const std::size_t length = std::min(path.size(), size - 1);
    std::memcpy(buffer, path.data(), length);
    buffer[length] = '\0';
}

void ConfigStore::setConfigPath(const std::string& path) {
    path_ = path;
}

int ConfigStore::load() {
    IniDocument file;
    // The result is not checked: each lookup below falls back to the value GlobalSettings already
    // holds.
    file.load(configPath(), kScrambled);
    GlobalSettings loaded;
    // An absent key leaves field at its default instead of emptying it.
    auto readString = [&file](const char* section, const char* key, std::string& field) {
        std::string value;
        if (file.get(section, key, value)) field = value;
    };
    loaded.level = file.getInt("log", "level", loaded.level);
    loaded.captureType = file.getInt("capture", "type", loaded.captureType);
    loaded.rate = file.getInt("capture", "rate", loaded.rate);
    loaded.mode = file.getInt("rec", "mode", loaded.mode);
    loaded.ocr = file.getInt("rec", "ocr", loaded.ocr);
    readString("rec", "det", loaded.det);
    readString("rec", "rec", loaded.rec);
    readString("rec", "dict", loaded.dict);
    readString("debug", "img_dir", loaded.imgDir);
    readString("debug", "result_dir", loaded.resultDir);
    loaded.port = uint16_t(file.getInt("tcp", "port", loaded.port));
    loaded.sheetCount = file.getInt("sys", "sheetcount", loaded.sheetCount);
    loaded.autorun = file.getInt("sys", "autorun", loaded.autorun);
    loaded.runbg = file.getInt("sys", "runbg", loaded.runbg);
    loaded.fallback = file.getInt("rec", "fallback", loaded.fallback);
    loaded.engineOrder = file.getInt("rec", "engine_order", loaded.engineOrder);
    loaded.upcaAsEan13 = file.getInt("rec", "upca_as_ean13", loaded.upcaAsEan13);
    loaded.align = file.getInt("rec", "align", loaded.align);

    // Products are read as product_0/box_0 up to count-1; a missing or negative count reads none.
    const int count = file.getInt("boxs", "count", 0);
    for (int n = 0; n < count; ++n) {
        ProductConfig product;
        readString("boxs", numberedKey("product", n).c_str(), product.name);
        std::string boxes;
        readString("boxs", numberedKey("box", n).c_str(), boxes);
        parseBoxes(boxes, product.boxes, product.patterns);
        loaded.products.push_back(std::move(product));
    }
    // settings_ changes only here, so values read earlier never mix with a half-read file.
    settings_ = std::move(loaded);
    return 0;
}

int ConfigStore::saveProducts() {
    const std::string path = configPath();
    IniDocument file;
    // The existing file is loaded first so that keys outside [boxs] survive the rewrite; a file
    // that cannot be loaded is reported as a write failure.
    if (!file.load(path, kScrambled)) return writeResult(false);
    const auto& products = settings_.products;
    file.setInt("boxs", "count", int(products.size()));
    for (std::size_t n = 0; n < products.size(); ++n) {
        file.set("boxs", numberedKey("product", long(n)), products[n].name);
        file.set("boxs", numberedKey("box", long(n)),
                 formatBoxes(products[n].boxes, products[n].patterns));
    }
    return writeResult(file.save(path, kScrambled));
}

int ConfigStore::findProduct(const std::string& name) const {
    const auto& products = settings_.products;
    for (std::size_t i = 0; i < products.size(); ++i)
        if (products[i].name == name) return int(i);
    return -1;
}

int ConfigStore::addProduct(const ProductConfig& product) {
    const int index = findProduct(product.name);
    if (index >= 0) {
        // The names are already equal, so only boxes and patterns are replaced.
        settings_.products[std::size_t(index)].boxes = product.boxes;
        settings_.products[std::size_t(index)].patterns = product.patterns;
    } else {
        settings_.products.push_back(product);
    }
    // The file is written in both cases; on -4 the in-memory list still holds the change.
    return saveProducts();
}

int ConfigStore::deleteProduct(const std::string& name) {
    const int index = findProduct(name);
    // An unknown name changes nothing and reports 0, as nothing needed writing.
    if (index < 0) return 0;
    settings_.products.erase(settings_.products.begin() + index);
    return saveProducts();
}

std::string ConfigStore::refImagePath(const std::string& productName) const {
    const std::string path = configPath();
    const auto slash = path.rfind('/');
    // With no slash in the path, refimg is looked up relative to the current directory.
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return dir + "/refimg/" + productName + ".jpg";
}

cv::Mat ConfigStore::loadRefImage(const std::string& productName) const {
    const std::string path = refImagePath(productName);
    // A product without a reference image is normal: no decoder warning for it.
    if (::access(path.c_str(), F_OK) != 0) return cv::Mat();
    return cv::imread(path, cv::IMREAD_COLOR);
}

void ConfigStore::saveRefImage(const std::string& productName, const cv::Mat& image) const {
    if (image.empty()) return;
    try {
        // imwrite can throw cv::Exception; it is caught and logged, so the caller carries on
        // without an image.
        cv::imwrite(refImagePath(productName), image);
    } catch (const cv::Exception& error) {
        LOGE("CONF", "cannot write the reference image: %s\n", error.what());
    }
}

void ConfigStore::removeRefImage(const std::string& productName) const {
    // The result is ignored, so removing the image of a product that has none does nothing.
    std::remove(refImagePath(productName).c_str());
}

uint16_t ConfigStore::sheetPort(int position) const {
    // Position 0 reads [tcp] sheet_0 from the file on every call.
    return uint16_t(profileGet("tcp", numberedKey("sheet", position), kDefaultSheetPort));
}

int ConfigStore::setSheetPort(int position, uint16_t port) {
    return writeResult(profileSet("tcp", numberedKey("sheet", position), port));
}

int32_t ConfigStore::sheetCameraIndex(uint16_t port) const {
    return profileGet("capture", numberedKey("index", port), 0);
}

int ConfigStore::setSheetCameraIndex(uint16_t port, int32_t index) {
    return writeResult(profileSet("capture", numberedKey("index", port), index));
}

int32_t ConfigStore::sheetProductIndex(uint16_t port) const {
    return profileGet("boxs", numberedKey("index", port), 0);
}

int ConfigStore::setSheetProductIndex(uint16_t port, int32_t index) {
    return writeResult(profileSet("boxs", numberedKey("index", port), index));
}

SheetConfig ConfigStore::sheetConfig(int position) const {
    IniDocument file;
    file.load(configPath(), kScrambled);
    SheetConfig sheet;
    sheet.port = uint16_t(file.getInt("tcp", numberedKey("sheet", position), kDefaultSheetPort));
    // The camera and product indexes are keyed by the port just read, not by position: a position
    // whose port is 6002 uses index_6002, so positions sharing a port share these values.
    sheet.cameraIndex = file.getInt("capture", numberedKey("index", sheet.port), 0);
    sheet.productIndex = file.getInt("boxs", numberedKey("index", sheet.port), 0);
    // All three values come from a single load, where the separate getters each read the file
    // again.
    return sheet;
}

int ConfigStore::setSheetCount(int32_t count) {
    return setGlobalInt(settings_.sheetCount, count, "sys", "sheetcount");
}

int ConfigStore::setAutorun(int32_t autorun) {
    return setGlobalInt(settings_.autorun, autorun, "sys", "autorun");
}

int ConfigStore::setRunbg(int32_t runbg) {
    return setGlobalInt(settings_.runbg, runbg, "sys", "runbg");
}

int ConfigStore::setMode(int32_t mode) {
    return setGlobalInt(settings_.mode, mode, "rec", "mode");
}

int ConfigStore::setGlobalInt(int32_t& field, int32_t value, const char* section, const char* key) {
    // An unchanged value writes nothing and returns 0.
    if (field == value) return 0;
    // The field is set before writing, so settings() holds the new value even when the write
    // fails.
    field = value;
    return writeResult(profileSet(section, key, value));
}

int ConfigStore::profileGet(const char* section, const std::string& key, int defaultValue) const {
    return profileGetInt(section, key.c_str(), defaultValue, configPath().c_str(), kScrambled);
}

bool ConfigStore::profileSet(const char* section, const std::string& key, int value) const {
    // profileSetInt signals success with 1; any other result counts as a failed write.
    return profileSetInt(section, key.c_str(), value, configPath().c_str(), kScrambled) == 1;
}
