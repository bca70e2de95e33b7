#include "ConfigStore.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <opencv2/imgcodecs.hpp>

#include "AtomicFile.h"
#include "IniDocument.h"
#include "Log.h"
#include "Profile.h"

namespace {

constexpr bool kScrambled = true;
constexpr uint16_t kDefaultSheetPort = 6001;

std::string numberedKey(const char* stem, long number) {
    return std::string(stem) + "_" + std::to_string(number);
}

// Leading-digit number reading: "12abc" is 12, "abc" is 0. Read in 64 bits
// (saturating beyond), so that a stored number never wraps through 32 bits.
long long readLong(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Read and written without the process locale, so that a station running
// with a decimal comma reads the same file.
double readDouble(const std::string& text) {
    const char* first = text.c_str();
    const char* last = first + text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    if (first < last && *first == '+') ++first;
    double value = 0.0;
    if (std::from_chars(first, last, value).ec != std::errc()) return 0.0;
    return value;
}

std::string formatScale(float scale) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, double(scale), std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A coordinate held within the limit the box editor works with.
int clampCoordinate(long long value, bool& clamped) {
    const long long limited =
        std::clamp<long long>(value, -kBoxCoordinateLimit, kBoxCoordinateLimit);
    clamped = clamped || limited != value;
    return int(limited);
}

// One "x,y" point; a coordinate that cannot be read is 0.
cv::Point readPoint(const std::string& text, bool& clamped) {
    cv::Point point(0, 0);
    const auto comma = text.find(',');
    point.x = clampCoordinate(readLong(text.substr(0, comma)), clamped);
    if (comma != std::string::npos)
        point.y = clampCoordinate(readLong(text.substr(comma + 1)), clamped);
    return point;
}

int32_t saturated(long long value) {
    return int32_t(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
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
        if (digit < 0) break;
        value = value * 16 + unsigned(digit);
    }
    return static_cast<unsigned char>(value);
}

// A value read from rec.s held within lowest to highest, with a warning.
int32_t rangeChecked(const char* section, const char* key, int32_t value, int32_t lowest,
                     int32_t highest) {
    const int32_t checked = std::clamp(value, lowest, highest);
    if (checked != value) {
        LOGW("CONF", "[%s] %s %d is outside %d to %d: %d used\n", section, key, int(value),
             int(lowest), int(highest), int(checked));
    }
    return checked;
}

// A TCP port read from rec.s; the default port, with a warning, for a value
// that is none (a cast would wrap 70000 to 4464).
uint16_t portChecked(const char* section, const std::string& key, int value) {
    if (value >= 1 && value <= 65535) return uint16_t(value);
    LOGW("CONF", "[%s] %s %d is no TCP port: %d used\n", section, key.c_str(), value,
         int(kDefaultSheetPort));
    return kDefaultSheetPort;
}

// N of a key "product_N" or "box_N" as the store writes it; npos for others.
std::size_t productKeyIndex(const std::string& key) {
    std::size_t digits = 0;
    if (key.compare(0, 8, "product_") == 0)
        digits = 8;
    else if (key.compare(0, 4, "box_") == 0)
        digits = 4;
    else
        return std::string::npos;
    const std::string number = key.substr(digits);
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        (number.size() > 1 && number[0] == '0')) {
        return std::string::npos;
    }
    return std::size_t(std::stoul(number));
}

// How many products load reads: up to the last product_N or box_N key stored
// below the count (a missing key inside is an empty product), at most
// kMaxProducts. A count far beyond the stored keys builds nothing.
std::size_t storedProducts(const std::map<std::string, std::string>& entries, int count) {
    const std::size_t limit = std::min<std::size_t>(std::size_t(std::max(count, 0)), kMaxProducts);
    std::size_t stored = 0;
    for (const auto& entry : entries) {
        const std::size_t n = productKeyIndex(entry.first);
        if (n < limit) stored = std::max(stored, n + 1);
    }
    return stored;
}

// Reference image file names: a product name written so that it stays one
// plain file name inside refimg/.
constexpr std::size_t kMaxFileNameLength = 255;
constexpr std::size_t kKeptNameLength = 200;
const char kRefImageExtension[] = ".jpg";

std::string hashText(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

bool needsEscape(const std::string& name, std::size_t i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return true;
    if (i == 0 && c == '.') return true;
    // A "%" that would read as an escape is escaped itself.
    return c == '%' && i + 2 < name.size() && hexDigit(name[i + 1]) >= 0 &&
           hexDigit(name[i + 2]) >= 0;
}

int writeResult(bool written) {
    if (written) return 0;
    LOGE("CONF", "cannot write the configuration file\n");
    return -4;
}

}  // namespace

std::string encodeText(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}

std::string decodeText(const std::string& hex) {
    std::string text;
    text.reserve(hex.size() / 2 + 1);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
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
        std::snprintf(buffer, sizeof buffer, "%d*%d*", int(box.number), int(box.type));
        value += buffer;
        value += formatScale(box.scale);
        std::snprintf(buffer, sizeof buffer, "*%d*", int(box.param));
        value += buffer;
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
                std::vector<std::string>& patterns, std::string* repairs) {
    std::string notes;
    std::size_t record = 0;
    auto note = [&notes, &record](const std::string& what) {
        if (!notes.empty()) notes += "; ";
        notes += "record " + std::to_string(record) + ": " + what;
    };
    std::size_t kept = 0;
    std::size_t recordStart = 0;
    while (recordStart <= value.size()) {
        std::size_t recordEnd = value.find(';', recordStart);
        if (recordEnd == std::string::npos) recordEnd = value.size();
        const std::string text = value.substr(recordStart, recordEnd - recordStart);
        recordStart = recordEnd + 1;
        if (text.empty()) continue;
        ++record;
        if (kept == kMaxBoxesPerProduct) {
            note("more than " + std::to_string(kMaxBoxesPerProduct) +
                 " boxes, this and later records left out");
            break;
        }

        std::vector<std::string> pieces;
        std::size_t pieceStart = 0;
        for (;;) {
            const std::size_t star = text.find('*', pieceStart);
            if (star == std::string::npos) {
                if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
                break;
            }
            pieces.push_back(text.substr(pieceStart, star - pieceStart));
            pieceStart = star + 1;
        }

        BoxConfig box;
        std::string pattern;
        const std::size_t count = pieces.size();
        if (count > 1) {
            const long long type = readLong(pieces[1]);
            if (type < BOX_BARCODE || type > BOX_REFIMG) {
                note("type " + std::to_string(type) + " unknown, box left out");
                continue;
            }
            box.type = static_cast<BoxType>(type);
        }
        if (count > 0) {
            const long long number = readLong(pieces[0]);
            if (number < 0 || number > kMaxBoxNumber) {
                note("number " + std::to_string(number) + " outside 0 to " +
                     std::to_string(kMaxBoxNumber) + ", 0 used");
            } else {
                box.number = int32_t(number);
            }
        }
        if (count > 2) {
            const double scale = readDouble(pieces[2]);
            if (std::isnan(scale)) {
                note("scale is no number, 1 used");
            } else {
                box.scale = float(std::clamp(scale, double(kMinBoxScale), double(kMaxBoxScale)));
                if (double(box.scale) != scale) {
                    note("scale " + formatNumber(scale) + " outside 0.25 to 4, " +
                         formatNumber(box.scale) + " used");
                }
            }
        }
        if (count > 3) {
            const long long param = readLong(pieces[3]);
            box.param = saturated(param);
            if (box.type == BOX_BARCODE) box.param = std::min(box.param, kMaxBarcodeThreshold);
            if (box.param != param) {
                note("parameter " + std::to_string(param) + ", " + std::to_string(box.param) +
                     " used");
            }
        }
        // An empty pattern is written as two adjacent "*": the piece is empty.
        if (count > 4) pattern = decodeText(pieces[4]);
        bool clamped = false;
        for (std::size_t i = 5; i < count; ++i) box.points.push_back(readPoint(pieces[i], clamped));
        if (clamped) {
            note("corners beyond " + std::to_string(kBoxCoordinateLimit) + " moved to the limit");
        }
        boxes.push_back(std::move(box));
        patterns.push_back(std::move(pattern));
        ++kept;
    }
    if (repairs) *repairs = std::move(notes);
}

std::string refImageFileName(const std::string& productName) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name;
    std::size_t cut = std::string::npos;  // where a shortened name ends
    for (std::size_t i = 0; i < productName.size(); ++i) {
        const bool escape = needsEscape(productName, i);
        const std::size_t length = escape ? 3 : 1;
        if (cut == std::string::npos && name.size() + length > kKeptNameLength) cut = name.size();
        if (escape) {
            const auto c = static_cast<unsigned char>(productName[i]);
            name += '%';
            name += kDigits[c >> 4];
            name += kDigits[c & 15];
        } else {
            name += productName[i];
        }
    }
    if (name.size() + sizeof kRefImageExtension - 1 > kMaxFileNameLength) {
        // Not inside a UTF-8 sequence either.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
        name.resize(cut);
        name += "~" + hashText(productName);
    }
    return name + kRefImageExtension;
}

ConfigStore& ConfigStore::instance() {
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
    const std::size_t length = std::min(path.size(), size - 1);
    std::memcpy(buffer, path.data(), length);
    buffer[length] = '\0';
}

void ConfigStore::setConfigPath(const std::string& path) {
    path_ = path;
}

int ConfigStore::load() {
    IniDocument file;
    file.load(configPath(), kScrambled);
    GlobalSettings loaded;
    auto readString = [&file](const char* section, const char* key, std::string& field) {
        std::string value;
        if (file.get(section, key, value)) field = value;
    };
    loaded.level = file.getInt("log", "level", loaded.level);
    loaded.captureType = file.getInt("capture", "type", loaded.captureType);
    loaded.rate = rangeChecked("capture", "rate", file.getInt("capture", "rate", loaded.rate),
                               kMinCaptureRate, kMaxCaptureRate);
    const int maxPixels = file.getInt("capture", "max_pixels", int(loaded.maxPixels));
    if (maxPixels >= 1) {
        loaded.maxPixels = maxPixels;
    } else {
        LOGW("CONF", "[capture] max_pixels %d is not a pixel count; using %lld\n", maxPixels,
             static_cast<long long>(loaded.maxPixels));
    }
    loaded.mode = file.getInt("rec", "mode", loaded.mode);
    loaded.ocr = file.getInt("rec", "ocr", loaded.ocr);
    readString("rec", "det", loaded.det);
    readString("rec", "rec", loaded.rec);
    readString("rec", "dict", loaded.dict);
    readString("debug", "img_dir", loaded.imgDir);
    readString("debug", "result_dir", loaded.resultDir);
    loaded.port = portChecked("tcp", "port", file.getInt("tcp", "port", loaded.port));
    loaded.sheetCount = file.getInt("sys", "sheetcount", loaded.sheetCount);
    loaded.autorun = file.getInt("sys", "autorun", loaded.autorun);
    loaded.runbg = file.getInt("sys", "runbg", loaded.runbg);
    loaded.fallback = file.getInt("rec", "fallback", loaded.fallback);
    loaded.engineOrder = file.getInt("rec", "engine_order", loaded.engineOrder);
    loaded.upcaAsEan13 = file.getInt("rec", "upca_as_ean13", loaded.upcaAsEan13);
    loaded.align = file.getInt("rec", "align", loaded.align);
    loaded.dotMatrix = file.getInt("rec", "dot_matrix", loaded.dotMatrix);

    // The section is read once: looking every product's keys up anew would
    // take time in the square of the file's size.
    const std::map<std::string, std::string> boxs = file.sectionEntries("boxs");
    const int count = file.getInt("boxs", "count", 0);
    const std::size_t stored = storedProducts(boxs, count);
    if (count < 0) {
        LOGW("CONF", "[boxs] count %d is negative: no products read\n", count);
    } else if (std::size_t(count) > stored && stored == kMaxProducts) {
        LOGW("CONF", "[boxs] count %d is above the %zu products the station keeps: %zu read\n",
             count, kMaxProducts, stored);
    } else if (std::size_t(count) > stored) {
        LOGW("CONF", "[boxs] count %d, but only %zu products are stored: those are read\n", count,
             stored);
    }
    for (std::size_t n = 0; n < stored; ++n) {
        ProductConfig product;
        const auto name = boxs.find(numberedKey("product", long(n)));
        if (name != boxs.end()) product.name = name->second;
        const auto list = boxs.find(numberedKey("box", long(n)));
        if (list != boxs.end()) {
            std::string repairs;
            parseBoxes(list->second, product.boxes, product.patterns, &repairs);
            if (!repairs.empty()) LOGW("CONF", "[boxs] box_%zu: %s\n", n, repairs.c_str());
        }
        loaded.products.push_back(std::move(product));
    }
    settings_ = std::move(loaded);
    return 0;
}

int ConfigStore::saveProducts() {
    const std::string path = configPath();
    IniDocument file;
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
        settings_.products[std::size_t(index)].boxes = product.boxes;
        settings_.products[std::size_t(index)].patterns = product.patterns;
    } else {
        settings_.products.push_back(product);
    }
    return saveProducts();
}

int ConfigStore::deleteProduct(const std::string& name) {
    const int index = findProduct(name);
    if (index < 0) return 0;
    settings_.products.erase(settings_.products.begin() + index);
    return saveProducts();
}

namespace {

std::string refImageFolder(const std::string& configPath) {
    const auto slash = configPath.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : configPath.substr(0, slash);
    return dir + "/refimg/";
}

// Where a product's reference image was before names were encoded, when that
// path stays inside refimg/ (the name holds no "/").
std::string legacyRefImagePath(const std::string& configPath, const std::string& productName) {
    if (productName.find('/') != std::string::npos) return std::string();
    return refImageFolder(configPath) + productName + kRefImageExtension;
}

}  // namespace

std::string ConfigStore::refImagePath(const std::string& productName) const {
    return refImageFolder(configPath()) + refImageFileName(productName);
}

cv::Mat ConfigStore::loadRefImage(const std::string& productName) const {
    std::string path = refImagePath(productName);
    // A product without a reference image is normal: no decoder warning for it.
    if (::access(path.c_str(), F_OK) != 0) {
        path = legacyRefImagePath(configPath(), productName);
        if (path.empty() || ::access(path.c_str(), F_OK) != 0) return cv::Mat();
    }
    return cv::imread(path, cv::IMREAD_COLOR);
}

bool ConfigStore::saveRefImage(const std::string& productName, const cv::Mat& image) const {
    const std::string path = refImagePath(productName);
    std::vector<uchar> jpeg;
    try {
        if (image.empty() || !cv::imencode(kRefImageExtension, image, jpeg)) {
            LOGE("CONF", "cannot encode the reference image %s\n", path.c_str());
            return false;
        }
    } catch (const cv::Exception& error) {
        LOGE("CONF", "cannot encode the reference image %s: %s\n", path.c_str(), error.what());
        return false;
    }
    if (!writeFileAtomically(path, std::string(jpeg.begin(), jpeg.end()))) {
        LOGE("CONF", "cannot write the reference image %s\n", path.c_str());
        return false;
    }
    return true;
}

void ConfigStore::removeRefImage(const std::string& productName) const {
    for (const std::string& path :
         {refImagePath(productName), legacyRefImagePath(configPath(), productName)}) {
        if (path.empty() || std::remove(path.c_str()) == 0 || errno == ENOENT) continue;
        LOGE("CONF", "cannot remove the reference image %s: %s\n", path.c_str(),
             std::strerror(errno));
    }
}

uint16_t ConfigStore::sheetPort(int position) const {
    const std::string key = numberedKey("sheet", position);
    return portChecked("tcp", key, profileGet("tcp", key, kDefaultSheetPort));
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
    const std::string portKey = numberedKey("sheet", position);
    sheet.port = portChecked("tcp", portKey, file.getInt("tcp", portKey, kDefaultSheetPort));
    sheet.cameraIndex = file.getInt("capture", numberedKey("index", sheet.port), 0);
    sheet.productIndex = file.getInt("boxs", numberedKey("index", sheet.port), 0);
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
    if (field == value) return 0;
    field = value;
    return writeResult(profileSet(section, key, value));
}

int ConfigStore::profileGet(const char* section, const std::string& key, int defaultValue) const {
    return profileGetInt(section, key.c_str(), defaultValue, configPath().c_str(), kScrambled);
}

bool ConfigStore::profileSet(const char* section, const std::string& key, int value) const {
    return profileSetInt(section, key.c_str(), value, configPath().c_str(), kScrambled) == 1;
}
