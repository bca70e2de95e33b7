/*
 * Turns the command line into ScanOptions in one pass, then checks the combination; scanUsage
 * holds the matching help text. Options either set flags or take the next argument as their value,
 * and every other argument becomes an image path.
 */
#include "ScanOptions.h"

#include <cstdlib>

namespace {

bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Trailing characters or a value beyond ±1000000 are refused, which keeps the cast to int
    // exact; for example "12x" fails and "-5" gives -5.
    if (*end != '\0' || parsed < -1000000 || parsed > 1000000) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

std::string scanUsage() {
    return "usage: tarnwick-scan [--engine group|zxing|zbar|wechat] [--threshold N]\n"
           "                     [--fallback] [--fast-order] [--upca-as-ean13] [--config REC_S]\n"
           "                     [--json] IMAGE...\n"
           "       tarnwick-scan --ocr [--json] IMAGE...\n"
           "       tarnwick-scan --config REC_S --product NAME [--reference IMAGE]\n"
           "                     [--fast-align] [--json] IMAGE_OR_DIR...\n"
           "Decodes each image as one region and prints one line per image (one JSON\n"
           "object per line with --json). Exit 0 when every image gave a result, 1 when\n"
           "some gave none, 2 on bad arguments or unreadable files.\n";
}

bool parseScanOptions(int argc, const char* const* argv, ScanOptions& options, std::string& error) {
    bool optionsEnded = false;
    bool ocrAsked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the following argument as the option's value and advances i past it; at the end of
        // argv it sets an error naming the option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "option " + argument + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Empty arguments, a lone "-", anything not starting with a dash and everything after "--"
        // are image paths.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            options.images.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--fallback") {
            options.fallback = true;
        } else if (argument == "--fast-order") {
            options.fastOrder = true;
        } else if (argument == "--upca-as-ean13") {
            options.upcaAsEan13 = true;
        } else if (argument == "--ocr") {
            // --ocr sets the mode, but --product sets it too; ocrAsked records the request so that
            // the combination is rejected below in either order.
            options.mode = "ocr";
            ocrAsked = true;
        } else if (argument == "--engine") {
            std::string engine;
            if (!value(engine)) return false;
            if (engine != "group" && engine != "zxing" && engine != "zbar" && engine != "wechat") {
                error = "unknown engine '" + engine + "' (group, zxing, zbar or wechat)";
                return false;
            }
            options.engine = engine;
        } else if (argument == "--threshold") {
            std::string text;
            if (!value(text)) return false;
            // parseInt already bounds the value at ±1000000; this adds the upper limit of 255,
            // while negative values still pass.
            if (!parseInt(text, options.threshold) || options.threshold > 255) {
                error = "threshold must be a whole number up to 255, not '" + text + "'";
                return false;
            }
        } else if (argument == "--config") {
            if (!value(options.configPath)) return false;
        } else if (argument == "--product") {
            if (!value(options.productName)) return false;
            options.mode = "product";
        } else if (argument == "--reference") {
            if (!value(options.referencePath)) return false;
        } else if (argument == "--fast-align") {
            options.fastAlign = true;
        } else {
            error = "unknown option " + argument;
            return false;
        }
    }
    // With --help the remaining checks are skipped, so help works without images or with otherwise
    // conflicting options.
    if (options.help) return true;
    if (ocrAsked && !options.productName.empty()) {
        error = "--ocr and --product exclude each other";
        return false;
    }
    // Every mode needs at least one image.
    if (options.images.empty()) {
        error = "no image given";
        return false;
    }
    return true;
}
