#pragma once

// The modes of tarnwick-scan. Each mode file registers its runner at start-up
// with a static ScanModeRegistrar; main() picks the one that the options name.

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

// Exit code for a run: bad input wins over unread images.
int scanExitCode(bool anyBadInput, bool anyUnread);

// Reads one image of the command line within the options' pixel budget.
ImageFileReader::Outcome readScanImage(const std::string& path, const ScanOptions& options);

// Takes the pixel budget of a station's settings unless --max-pixels gave one.
void takeMaxPixels(ScanOptions& options, const GlobalSettings& settings);
