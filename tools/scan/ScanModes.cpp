/*
 * Keeps the table of scan modes by name, filled by registrar objects and searched by findScanMode,
 * and turns each image's status into the run's exit code through ScanTally, with small helpers for
 * timing and the pixel budget.
 */
#include "ScanModes.h"

#include <map>

namespace {

// A function-local static is built on first use, so registrars running during static
// initialisation find the map ready whatever their order.
std::map<std::string, ScanModeRunner>& registry() {
    static std::map<std::string, ScanModeRunner> modes;
    return modes;
}

}  // namespace

ScanModeRegistrar::ScanModeRegistrar(const char* name, ScanModeRunner runner) {
    // A second registration under the same name replaces the first.
    registry()[name] = runner;
}

ScanModeRunner findScanMode(const std::string& name) {
    const auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second;
}

void ScanTally::add(const std::string& status) {
    if (status == "ERROR") error_ = true;
    if (status == "NORESULT") noResult_ = true;
    if (status == "NOREAD" || status == "FAIL") unread_ = true;
}

int ScanTally::exitCode() const {
    if (error_) return kScanExitBadInput;
    if (noResult_) return kScanExitNoResult;
    return unread_ ? kScanExitSomeUnread : kScanExitAllRead;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

ImageFileReader::Outcome readScanImage(const std::string& path, const ScanOptions& options) {
    // A budget of zero or less falls back to the default GlobalSettings value.
    return ImageFileReader::read(
        path, options.maxPixels > 0 ? options.maxPixels : GlobalSettings().maxPixels);
}

void takeMaxPixels(ScanOptions& options, const GlobalSettings& settings) {
    if (options.maxPixels <= 0) options.maxPixels = settings.maxPixels;
}
