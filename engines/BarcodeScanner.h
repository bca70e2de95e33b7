#pragma once

// Common interface of the barcode engines: one decoded symbol is a
// BarcodeResult; every scanner appends what it finds in a region to a list.
// A threaded scanner takes regions from its work list, decodes them on its
// worker thread and hands the results to its owner's callback.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ThreadAsyncList.h"
#include "WorkItems.h"

// Engine numbers carried in BarcodeResult::engine.
enum BarcodeEngine : int32_t {
    kBarcodeEngineZXing = 0,
    kBarcodeEngineZBar = 1,
    kBarcodeEngineWechat = 2,
};

struct BarcodeResult {
    std::vector<cv::Point> points;  // corners or outline, region pixels
    std::string text;
    int32_t symbology = 0;  // the engine's own code
    int32_t engine = kBarcodeEngineZXing;
    float quality = -1.0f;  // -1 when the engine gives none
};

// Called on the worker thread once per region, also when nothing was found.
// The return value is ignored.
using BarcodeScanCallback = int (*)(void* owner, const BarcodeImg& item, uint64_t frameNumber,
                                    uint32_t boxId, const std::vector<BarcodeResult>& results);

class BarcodeScanner : public ThreadAsyncList<BarcodeImg> {
public:
    BarcodeScanner(void* owner, BarcodeScanCallback callback, bool threaded);
    ~BarcodeScanner() override;

    // Worker side: times scan(), logs, drops exact repeats, calls back.
    void process(BarcodeImg item) override;

    // Decodes every symbol it can find in item.image and appends one result
    // per symbol to out; never removes what out already holds and never
    // lets an engine error escape.
    virtual void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) = 0;

    void push(const cv::Mat& image, uint64_t frameNumber, uint32_t boxId, int32_t param);

    // Keeps a result only when no result before it has byte-for-byte the
    // same text.
    static void removeExactRepeats(std::vector<BarcodeResult>& results);

protected:
    void* owner() const { return owner_; }
    BarcodeScanCallback callback() const { return callback_; }

private:
    void* owner_;
    BarcodeScanCallback callback_;
};

// Readable name of a result's symbology ("QRCode", "Code128", "EAN-13"...).
std::string barcodeSymbologyName(int32_t engine, int32_t symbology);
// "zxing", "zbar", "wechat".
const char* barcodeEngineName(int32_t engine);
