#include "ScanOptions.h"

#include "CommandLine.h"

namespace {

CommandLine scanCommandLine() {
    CommandLine line("tarnwick-scan");
    line.option("--engine", "E", "barcode mode: group (default), zxing, zbar or wechat");
    line.option("--threshold", "N",
                "barcode mode: first threshold of the binarisation retry, 0 to 255\n"
                "(0, the default, leaves it off)");
    line.flag("--fallback", "barcode modes: extra attempts for hard codes ([rec] fallback)");
    line.flag("--fast-order", "barcode modes: fast engine order ([rec] engine_order)");
    line.flag("--upca-as-ean13",
              "barcode and product modes: UPC-A read as its 13-digit EAN-13 ([rec] upca_as_ean13)");
    line.flag("--ocr", "OCR mode: each image is one text region");
    line.option("--product", "NAME", "product mode: inspect NAME's boxes (needs --config)");
    line.option("--config", "PATH", "the station's rec.s to take settings and products from",
                "--file");
    line.option("--reference", "IMAGE",
                "product mode: reference image instead of refimg/NAME.jpg beside rec.s");
    line.flag("--fast-align", "product mode: fast alignment ([rec] align)");
    line.option("--annotate", "DIR",
                "product mode: write each inspected frame to DIR as a JPEG with the\n"
                "boxes outlined (green Yes, red No, grey Empty)");
    line.option("--max-pixels", "N",
                "skip images whose header names more pixels ([capture] max_pixels,\n"
                "50000000 by default)");
    line.flag("--json", "one JSON object per image");
    line.flag("--csv", "comma-separated values, a header line first");
    line.flag("--verbose", "show the engines' and OpenCV's own messages");
    line.flag("--help", "show this help", "-h");
    line.flag("--version", "show the version");
    return line;
}

}  // namespace

std::string scanUsage() {
    return "usage: tarnwick-scan [OPTION...] IMAGE...                    barcode mode\n"
           "       tarnwick-scan --ocr [--config REC_S] [OPTION...] IMAGE...   OCR mode\n"
           "       tarnwick-scan --config REC_S --product NAME [OPTION...] IMAGE_OR_DIR...\n"
           "Barcode and OCR modes read each image as one region; product mode inspects\n"
           "each image (folders: their image files) as the station inspects a frame.\n"
           "Options (--name VALUE or --name=VALUE):\n" +
           scanCommandLine().optionsHelp() +
           "Status per image: READ or NOREAD (barcode, OCR), PASS, FAIL or NORESULT\n"
           "(product), ERROR (the file could not be used). A summary line goes to\n"
           "standard error. Exit status: 0 every image READ or PASS; 1 some NOREAD or\n"
           "FAIL, or no image found; 3 some NORESULT; 2 bad arguments, an unusable file\n"
           "or output that could not be written.\n";
}

bool parseScanOptions(int argc, const char* const* argv, ScanOptions& options, std::string& error) {
    CommandLine line = scanCommandLine();
    if (!line.parse(argc, argv, error)) return false;
    options.help = line.has("--help");
    options.version = line.has("--version");
    if (options.help || options.version) return true;

    if (!line.exclusive({"--ocr", "--product"}, error) ||
        !line.exclusive({"--json", "--csv"}, error))
        return false;
    const bool ocr = line.has("--ocr");
    const bool product = line.has("--product");
    // Options that the chosen mode would silently ignore are refused.
    const char* mode = ocr ? "--ocr" : "--product";
    if (ocr || product) {
        for (const char* barcodeOnly : {"--engine", "--threshold"}) {
            if (line.has(barcodeOnly)) {
                error = std::string(barcodeOnly) + " and " + mode + " exclude each other";
                return false;
            }
        }
    }
    if (ocr) {
        for (const char* readRate : {"--fallback", "--fast-order", "--upca-as-ean13"}) {
            if (line.has(readRate)) {
                error = std::string(readRate) + " and --ocr exclude each other";
                return false;
            }
        }
    }
    if (!product) {
        for (const char* productOnly : {"--reference", "--fast-align", "--annotate"}) {
            if (line.has(productOnly)) {
                error = std::string(productOnly) + " needs --product";
                return false;
            }
        }
    }
    if (product && !line.has("--config")) {
        error = "--product needs --config REC_S";
        return false;
    }

    options.mode = ocr ? "ocr" : product ? "product" : "barcode";
    options.engine = line.value("--engine", "group");
    if (options.engine != "group" && options.engine != "zxing" && options.engine != "zbar" &&
        options.engine != "wechat") {
        error = "--engine must be group, zxing, zbar or wechat, not '" + options.engine + "'";
        return false;
    }
    long long threshold = 0;
    if (!line.wholeNumber("--threshold", 0, 255, threshold, error)) return false;
    options.threshold = int(threshold);
    long long maxPixels = 0;
    if (!line.wholeNumber("--max-pixels", 1, 1LL << 40, maxPixels, error)) return false;
    options.maxPixels = maxPixels;
    options.json = line.has("--json");
    options.csv = line.has("--csv");
    options.verbose = line.has("--verbose");
    options.fallback = line.has("--fallback");
    options.fastOrder = line.has("--fast-order");
    options.upcaAsEan13 = line.has("--upca-as-ean13");
    options.fastAlign = line.has("--fast-align");
    options.configPath = line.value("--config");
    options.productName = line.value("--product");
    options.referencePath = line.value("--reference");
    options.annotateDir = line.value("--annotate");
    options.images = line.operands();
    if (options.images.empty()) {
        error = "no image given";
        return false;
    }
    return true;
}
