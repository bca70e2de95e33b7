/*
 * Common base of the barcode engines, plus the naming helpers for their results. push packs a
 * region with its frame number, box id and param into a BarcodeImg and queues it with pushItem.
 * process receives each item, runs the engine's scan inside a catch-all, and logs the size, time
 * and texts. It then keeps only the first result of each exact text and passes the rest to the
 * owner's callback. The name functions turn a result's engine and symbology numbers into text,
 * using each engine's own library naming.
 */
#include "BarcodeScanner.h"

#include <ZXing/BarcodeFormat.h>
#include <zbar.h>

#include <chrono>
#include <exception>
#include <unordered_set>

#include "Log.h"
#include "LogEscape.h"

BarcodeScanner::BarcodeScanner(void* owner, BarcodeScanCallback callback, bool threaded)
    : ThreadAsyncList<BarcodeImg>(threaded), owner_(owner), callback_(callback) {}

BarcodeScanner::~BarcodeScanner() {
    // Stops the worker before owner_ and callback_ go away. The group's destructor does the same
    // before it releases its members.
    stopWorker();
}

void BarcodeScanner::push(const cv::Mat& image, uint64_t frameNumber, uint32_t boxId,
                          int32_t param) {
    BarcodeImg item;
    // A cv::Mat assignment shares the pixel buffer rather than copying it, so the worker reads the
    // caller's pixels.
    item.image = image;
    item.frameNumber = frameNumber;
    item.boxId = boxId;
    item.param = param;
    pushItem(std::move(item));
}

void BarcodeScanner::process(BarcodeImg item) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<BarcodeResult> results;
    // An exception leaving the worker thread would end the whole station:
    // a failed region is reported with what was read before the failure.
    try {
        // scan may have appended some results before throwing. Those are kept and still reported.
        scan(item, results);
    } catch (const std::exception& error) {
        LOGE("BARC", "barcode scan failed: %s\n", error.what());
    } catch (...) {
        LOGE("BARC", "barcode scan failed\n");
    }
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    LOGD("BARC", "barcode size %d %d,duration %lld\n", item.image.cols, item.image.rows, elapsed);
    for (const BarcodeResult& result : results)
        LOGD("BARC", "barcode text:%s\n", escapeForLog(result.text).c_str());
    // Runs after logging, so the log still shows repeated texts.
    removeExactRepeats(results);
    // Called even when results is empty, so the owner hears back once for every region.
    if (callback_) callback_(owner_, item, item.frameNumber, item.boxId, results);
}

void BarcodeScanner::removeExactRepeats(std::vector<BarcodeResult>& results) {
    std::unordered_set<std::string> seen;
    std::vector<BarcodeResult> kept;
    kept.reserve(results.size());
    for (BarcodeResult& result : results) {
        // insert reports true only for the first occurrence of a text. Later copies stay behind in
        // the moved-from vector.
        if (seen.insert(result.text).second) kept.push_back(std::move(result));
    }
    results = std::move(kept);
}

const char* barcodeEngineName(int32_t engine) {
    switch (engine) {
        case kBarcodeEngineZXing:
            return "zxing";
        case kBarcodeEngineZBar:
            return "zbar";
        case kBarcodeEngineWechat:
            return "wechat";
        default:
            return "unknown";
    }
}

std::string barcodeSymbologyName(int32_t engine, int32_t symbology) {
    switch (engine) {
        case kBarcodeEngineZXing:
            return ZXing::ToString(static_cast<ZXing::BarcodeFormat>(symbology));
        case kBarcodeEngineZBar:
            return zbar::zbar_get_symbol_name(static_cast<zbar::zbar_symbol_type_t>(symbology));
        case kBarcodeEngineWechat:
            return "QRCode";
        default:
            // An unknown engine gets its symbology number as plain decimal text.
            return std::to_string(symbology);
    }
}
