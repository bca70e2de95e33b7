#pragma once

// The persistent model of the station: program-wide settings, products with
// their boxes, per-sheet choices (all in the scrambled INI file rec.s) and one
// reference image per product under refimg/.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// What is done in a box; stored in rec.s as a decimal integer.
enum BoxType : int32_t {
    BOX_BARCODE = 0,
    BOX_OCR = 1,
    BOX_REFIMG = 2,
};

// One region of a product.
struct BoxConfig {
    int32_t number = 0;  // label within the product, 1 to 32
    float scale = 1.0f;  // "Scale Factor", stored with two decimals
    // Barcode box: "Prepose Threshold"; OCR box: "Rotation Angle" (0, 90, 180, 270).
    int32_t param = 0;
    std::vector<cv::Point> points;  // outline in frame pixels
    BoxType type = BOX_BARCODE;
};

// A named set of boxes; patterns[i] is the regular expression of boxes[i]
// (empty text for a box without one), so both lists always have equal size.
struct ProductConfig {
    std::string name;
    std::vector<BoxConfig> boxes;
    std::vector<std::string> patterns;
};

// Program-wide settings read from rec.s by ConfigStore::load.
struct GlobalSettings {
    int32_t level = 3;           // [log] level
    int32_t captureType = 2;     // [capture] type: 0 OpenCV camera, 1 directory, 2 Qt camera
    int32_t rate = 30;           // [capture] rate
    int32_t ocr = 1;             // [rec] ocr
    int32_t mode = 1;            // [rec] mode: 1 scanning on demand, 0 automatic
    std::string imgDir;          // [debug] img_dir
    std::string resultDir;       // [debug] result_dir
    std::string det = "d";       // [rec] det
    std::string rec = "r";       // [rec] rec
    std::string dict = "k.txt";  // [rec] dict
    std::vector<ProductConfig> products;  // [boxs] count, product_N, box_N
    uint16_t port = 6001;                 // [tcp] port
    int32_t sheetCount = 1;               // [sys] sheetcount
    int32_t autorun = 0;                  // [sys] autorun
    int32_t runbg = 0;                    // [sys] runbg
    // Extension choices; 0 keeps the standard behaviour.
    int32_t fallback = 0;     // [rec] fallback: extra barcode attempts after the standard chain
    int32_t engineOrder = 0;  // [rec] engine_order: 1 = fast engine order
    int32_t upcaAsEan13 = 0;  // [rec] upca_as_ean13: 1 = UPC-A reported as EAN-13
    int32_t align = 0;        // [rec] align: 1 = fast alignment
};

// The values rec.s keeps for the sheet at one position; read from the file
// each time (ConfigStore::sheetConfig), never held in memory.
struct SheetConfig {
    uint16_t port = 6001;      // [tcp] sheet_P
    int32_t cameraIndex = 0;   // [capture] index_PORT
    int32_t productIndex = 0;  // [boxs] index_PORT
};

// Box list serialisation, the value of [boxs] box_N: one record per box,
// "number*type*scale*param*hexpattern*x,y*...*;".
std::string formatBoxes(const std::vector<BoxConfig>& boxes,
                        const std::vector<std::string>& patterns);
// Appends the boxes and patterns read from a box list value.
void parseBoxes(const std::string& value, std::vector<BoxConfig>& boxes,
                std::vector<std::string>& patterns);

// Two lower-case hexadecimal digits per byte, and back.
std::string encodeText(const std::string& text);
std::string decodeText(const std::string& hex);

// Process-wide owner of the configuration. Runs on the GUI thread; takes no lock.
class ConfigStore {
public:
    // The single process-wide store, reading rec.s in the application directory.
    static ConfigStore& instance();

    // A store on the given rec.s path (empty: appDir()/rec.s). Reference
    // images live in the refimg folder beside that file.
    explicit ConfigStore(std::string path = std::string());

    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // Reads rec.s into settings(); always returns 0 (a missing file yields defaults).
    int load();

    // Full path of rec.s.
    std::string configPath() const;
    // Copies the path into buffer (cut to size - 1 bytes, always terminated).
    void configPath(char* buffer, std::size_t size) const;
    // Points the store at another rec.s (tools and tests); does not reload.
    void setConfigPath(const std::string& path);

    GlobalSettings& settings() { return settings_; }
    const GlobalSettings& settings() const { return settings_; }

    // Product list persistence. Setters return 0 when rec.s holds the new
    // content (or nothing needed writing) and -4 when writing failed; the
    // in-memory model is updated either way.
    int saveProducts();
    int addProduct(const ProductConfig& product);
    int deleteProduct(const std::string& name);
    // Index of the first product with that name, -1 when there is none.
    int findProduct(const std::string& name) const;

    // refimg/<product>.jpg beside rec.s.
    std::string refImagePath(const std::string& productName) const;
    cv::Mat loadRefImage(const std::string& productName) const;
    void saveRefImage(const std::string& productName, const cv::Mat& image) const;
    void removeRefImage(const std::string& productName) const;

    // Per-sheet values, read from rec.s on every call; the setters always write.
    uint16_t sheetPort(int position) const;
    int setSheetPort(int position, uint16_t port);
    int32_t sheetCameraIndex(uint16_t port) const;
    int setSheetCameraIndex(uint16_t port, int32_t index);
    int32_t sheetProductIndex(uint16_t port) const;
    int setSheetProductIndex(uint16_t port, int32_t index);
    SheetConfig sheetConfig(int position) const;

    // Write their key only when the value differs from the one in settings().
    int setSheetCount(int32_t count);
    int setAutorun(int32_t autorun);
    int setRunbg(int32_t runbg);
    int setMode(int32_t mode);

private:
    int setGlobalInt(int32_t& field, int32_t value, const char* section, const char* key);
    // Writes one integer key into rec.s; false when the file could not be written.
    int profileGet(const char* section, const std::string& key, int defaultValue) const;
    bool profileSet(const char* section, const std::string& key, int value) const;

    std::string path_;
    GlobalSettings settings_;
};
