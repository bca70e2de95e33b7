// --config for the barcode mode: read-rate choices from a station's rec.s.

#include <sys/stat.h>

#include "ConfigStore.h"
#include "ScanBarcode.h"

bool applyScanConfig(ScanOptions& options, std::string& error) {
    // Without --config there is nothing to take, which counts as success.
    if (options.configPath.empty()) return true;
    struct stat info {};
    // A missing path or a directory is rejected here, before ConfigStore tries to load it.
    if (stat(options.configPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read configuration " + options.configPath;
        return false;
    }
    ConfigStore store(options.configPath);
    store.load();
    const GlobalSettings& settings = store.settings();
    // Settings can only switch choices on; a choice already given on the command line is never
    // turned off.
    if (settings.fallback == 1) options.fallback = true;
    if (settings.engineOrder == 1) options.fastOrder = true;
    if (settings.upcaAsEan13 == 1) options.upcaAsEan13 = true;
    return true;
}
