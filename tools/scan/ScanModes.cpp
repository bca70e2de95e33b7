#include "ScanModes.h"

#include <map>

namespace {

std::map<std::string, ScanModeRunner>& registry() {
    static std::map<std::string, ScanModeRunner> modes;
    return modes;
}

}  // namespace

ScanModeRegistrar::ScanModeRegistrar(const char* name, ScanModeRunner runner) {
    registry()[name] = runner;
}

ScanModeRunner findScanMode(const std::string& name) {
    const auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second;
}

int scanExitCode(bool anyBadInput, bool anyUnread) {
    if (anyBadInput) return kScanExitBadInput;
    return anyUnread ? kScanExitSomeUnread : kScanExitAllRead;
}

ImageFileReader::Outcome readScanImage(const std::string& path, const ScanOptions& options) {
    return ImageFileReader::read(
        path, options.maxPixels > 0 ? options.maxPixels : GlobalSettings().maxPixels);
}

void takeMaxPixels(ScanOptions& options, const GlobalSettings& settings) {
    if (options.maxPixels <= 0) options.maxPixels = settings.maxPixels;
}
