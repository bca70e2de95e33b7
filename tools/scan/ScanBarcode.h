#pragma once

// Barcode helpers of tarnwick-scan, also used by other modes.

#include <memory>
#include <vector>

#include "BarcodeScanner.h"
#include "ScanOptions.h"
#include "ScanOutput.h"

// The engine the options name: the scanner group (with the read-rate
// choices of the options) or one adapter; none of them threaded.
std::unique_ptr<BarcodeScanner> makeScanEngine(const ScanOptions& options);

// Decodes one region as the station's work item would (threshold = the box
// parameter) and drops exact repeats.
std::vector<BarcodeResult> scanRegion(BarcodeScanner& scanner, const cv::Mat& region,
                                      int threshold);

ScanFinding barcodeFinding(const BarcodeResult& result);

// Takes the read-rate choices from the rec.s named by --config, when one is
// given; options given on the command line stay on. False with a message
// when the file cannot be used.
bool applyScanConfig(ScanOptions& options, std::string& error);
