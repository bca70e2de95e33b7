#pragma once

// The modes of tarnwick-scan. Each mode file registers its runner at start-up
// with a static ScanModeRegistrar; main() picks the one that the options name.

#include <chrono>
#include <string>

#include "ConfigStore.h"
#include "ImageFileReader.h"
#include "ScanOptions.h"
#include "ScanOutput.h"

// Runs one mode over options.images; returns a ScanExit code.
using ScanModeRunner = int (*)(const ScanOptions& options, ScanOutput& output);

struct ScanModeRegistrar {
    ScanModeRegistrar(const char* name, ScanModeRunner runner);
};

// The runner registered under `name`, or nullptr.
ScanModeRunner findScanMode(const std::string& name);

// The statuses of a run's images, turned into its exit code.
class ScanTally {
public:
    void add(const std::string& status);
    // ERROR (2) before NORESULT (3) before NOREAD and FAIL (1).
    int exitCode() const;

private:
    bool error_ = false;
    bool noResult_ = false;
    bool unread_ = false;
};

// Checks that `path` is a station's rec.s that can be read; false with the
// message ("configuration PATH is missing", "PATH: not a station
// configuration file ...").
bool checkScanConfig(const std::string& path, std::string& error);

// Milliseconds since `start`.
double millisecondsSince(std::chrono::steady_clock::time_point start);

// Reads one image of the command line within the options' pixel budget.
ImageFileReader::Outcome readScanImage(const std::string& path, const ScanOptions& options);

// Takes the pixel budget of a station's settings unless --max-pixels gave one.
void takeMaxPixels(ScanOptions& options, const GlobalSettings& settings);
