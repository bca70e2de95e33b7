// --config: the station's rec.s, checked before any mode reads it.

#include "ConfigStore.h"
#include "ScanBarcode.h"
#include "ScanModes.h"
#include "StationConfigFile.h"

bool checkScanConfig(const std::string& path, std::string& error) {
    std::string plain;
    std::string message;
    const StationConfigFile::Status status = StationConfigFile::read(path, plain, message);
    if (status == StationConfigFile::kRead) return true;
    error = status == StationConfigFile::kMissing ? "configuration " + message : message;
    return false;
}

bool applyScanConfig(ScanOptions& options, std::string& error) {
    if (options.configPath.empty()) return true;
    if (!checkScanConfig(options.configPath, error)) return false;
    ConfigStore store(options.configPath);
    store.load();
    const GlobalSettings& settings = store.settings();
    if (settings.fallback == 1) options.fallback = true;
    if (settings.engineOrder == 1) options.fastOrder = true;
    if (settings.upcaAsEan13 == 1) options.upcaAsEan13 = true;
    takeMaxPixels(options, settings);
    return true;
}
