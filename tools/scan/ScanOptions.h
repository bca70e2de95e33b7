#pragma once

// Command line of tarnwick-scan, shared by every mode.

#include <cstdint>
#include <string>
#include <vector>

// Exit codes of the tool. Several kinds in one run: the highest row wins.
enum ScanExit {
    kScanExitAllRead = 0,     // every image PASS (product mode) or READ
    kScanExitSomeUnread = 1,  // some image FAIL or NOREAD (or no image found)
    kScanExitBadInput = 2,    // bad arguments, an unreadable file, output not written
    kScanExitNoResult = 3,    // some image gave no result (product mode)
};

struct ScanOptions {
    // "barcode" (default), "ocr" (--ocr) or "product" (--product NAME).
    std::string mode = "barcode";
    // Barcode mode: group, zxing, zbar or wechat.
    std::string engine = "group";
    // First threshold of the group's binarisation retry; below 1 it is off.
    int threshold = 0;
    bool json = false;
    bool csv = false;
    // Diagnostics of the engines and of OpenCV on standard error.
    bool verbose = false;
    // Read-rate choices of the group; --config may switch them on too.
    bool fallback = false;
    bool fastOrder = false;
    bool upcaAsEan13 = false;
    // rec.s to take settings from (--config, alias --file).
    std::string configPath;
    // Product whose boxes are inspected (--product).
    std::string productName;
    // Product mode: reference image instead of refimg/<NAME>.jpg beside the
    // rec.s (--reference), the fast alignment (--fast-align), and a folder
    // for annotated frames (--annotate).
    std::string referencePath;
    bool fastAlign = false;
    std::string annotateDir;
    // Images with more pixels are skipped (--max-pixels); 0 takes
    // [capture] max_pixels of the --config file, or its default.
    int64_t maxPixels = 0;
    std::vector<std::string> images;
    bool help = false;
    bool version = false;
};

// Parses argv; on a bad command line returns false with a message.
bool parseScanOptions(int argc, const char* const* argv, ScanOptions& options, std::string& error);

std::string scanUsage();
