#pragma once

// Command line of tarnwick-scan, shared by every mode.

#include <string>
#include <vector>

// Exit codes of the tool.
enum ScanExit {
    kScanExitAllRead = 0,     // every image gave at least one result
    kScanExitSomeUnread = 1,  // some image gave none
    kScanExitBadInput = 2,    // bad arguments or an unreadable file
};

struct ScanOptions {
    // "barcode" (default), "ocr" (--ocr) or "product" (--product NAME).
    std::string mode = "barcode";
    // Barcode mode: group, zxing, zbar or wechat.
    std::string engine = "group";
    // First threshold of the group's binarisation retry; below 1 it is off.
    int threshold = 0;
    bool json = false;
    // Read-rate choices of the group; --config may switch them on too.
    bool fallback = false;
    bool fastOrder = false;
    bool upcaAsEan13 = false;
    // rec.s to take settings from (--config).
    std::string configPath;
    // Product whose boxes are inspected (--product).
    std::string productName;
    // Product mode: reference image instead of refimg/<NAME>.jpg beside the
    // rec.s (--reference), and the fast alignment (--fast-align).
    std::string referencePath;
    bool fastAlign = false;
    std::vector<std::string> images;
    bool help = false;
};

// Parses argv; on a bad command line returns false with a message.
bool parseScanOptions(int argc, const char* const* argv, ScanOptions& options, std::string& error);

std::string scanUsage();
