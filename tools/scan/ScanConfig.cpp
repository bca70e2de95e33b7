// --config for the barcode mode: read-rate choices from a station's rec.s.

#include <sys/stat.h>

#include "ScanBarcode.h"

bool applyScanConfig(ScanOptions& options, std::string& error) {
    if (options.configPath.empty()) return true;
    struct stat info {};
    if (stat(options.configPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read configuration " + options.configPath;
        return false;
    }
    return true;
}
