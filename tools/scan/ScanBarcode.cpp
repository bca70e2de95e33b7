// Barcode mode of tarnwick-scan: each image is one barcode region, decoded
// by the scanner group (as the station does) or by one engine alone.

#include "ScanBarcode.h"

#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "BarcodeScannerGroup.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "ScanModes.h"

// Any engine name other than zxing, zbar or wechat gives the group; the three read-rate choices
// reach only the group, so the single engines ignore them.
std::unique_ptr<BarcodeScanner> makeScanEngine(const ScanOptions& options) {
    if (options.engine == "zxing")
        return std::make_unique<BarcodeScannerZXing>(nullptr, nullptr, false);
    if (options.engine == "zbar")
        return std::make_unique<BarcodeScannerZBar>(nullptr, nullptr, false);
    if (options.engine == "wechat")
        return std::make_unique<BarcodeScannerWechat>(nullptr, nullptr, false);
    auto group = std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false);
    BarcodeGroupOptions choices;
    choices.fallback = options.fallback;
    choices.fastOrder = options.fastOrder;
    choices.upcaAsEan13 = options.upcaAsEan13;
    group->setOptions(choices);
    return group;
}

ScanFinding barcodeFinding(const BarcodeResult& result) {
    ScanFinding finding;
    finding.text = result.text;
    finding.engine = barcodeEngineName(result.engine);
    finding.symbology = barcodeSymbologyName(result.engine, result.symbology);
    finding.points = result.points;
    // A negative quality is treated as none, so the quality number appears only when the engine
    // gave a value of zero or more.
    if (result.quality >= 0.0f) finding.numbers.emplace_back("quality", result.quality);
    return finding;
}

std::vector<BarcodeResult> scanRegion(BarcodeScanner& scanner, const cv::Mat& region,
                                      int threshold) {
    BarcodeImg item;
    item.image = region;
    item.frameNumber = 1;
    item.param = threshold;
    std::vector<BarcodeResult> results;
    scanner.scan(item, results);
    BarcodeScanner::removeExactRepeats(results);
    return results;
}

namespace {

int runBarcodeScan(const ScanOptions& options, ScanOutput& output) {
    // A copy, so that applyScanConfig can switch choices on without touching the caller's options.
    ScanOptions effective = options;
    std::string error;
    if (!applyScanConfig(effective, error)) {
        output.fail(error);
        return kScanExitBadInput;
    }
    // One engine serves every image of the run.
    const std::unique_ptr<BarcodeScanner> scanner = makeScanEngine(effective);
    bool badInput = false;
    bool unread = false;
    for (const std::string& file : effective.images) {
        ScanRecord record;
        record.file = file;
        const cv::Mat region = cv::imread(file, cv::IMREAD_COLOR);
        // An unreadable file still produces a record carrying the error, and the loop goes on with
        // the next image instead of stopping.
        if (region.empty()) {
            record.error = "cannot read image";
            badInput = true;
            output.write(record);
            continue;
        }
        for (const BarcodeResult& result : scanRegion(*scanner, region, effective.threshold))
            record.findings.push_back(barcodeFinding(result));
        // An image read without error but with no findings marks the run as having unread images.
        if (record.findings.empty()) unread = true;
        output.write(record);
    }
    return scanExitCode(badInput, unread);
}

// This namespace-scope object registers the mode under "barcode" at start-up, so main can find it
// by name without referring to this file.
const ScanModeRegistrar registrar("barcode", runBarcodeScan);

}  // namespace
