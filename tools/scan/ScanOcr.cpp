// OCR mode of tarnwick-scan: each image is one OCR region, read by the
// station's OCR engine with the models of the application directory
// (model/ with the names from rec.s, or from the rec.s that --config names).
// Texts are printed as UTF-8.

#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Gb2312Codec.h"
#include "Log.h"
#include "ScanModes.h"
#include "ocrpp.h"

namespace {

bool loadConfiguration(const ScanOptions& options, std::string& error) {
    ConfigStore& store = ConfigStore::instance();
    if (!options.configPath.empty()) {
        if (!checkScanConfig(options.configPath, error)) return false;
        store.setConfigPath(options.configPath);
    }
    store.load();
    return true;
}

ScanFinding ocrFinding(const OcrResult& result, Gb2312Codec& codec) {
    ScanFinding finding;
    finding.type = "ocr";
    finding.text = codec.decode(result.text);
    finding.engine = "ocr";
    finding.points = result.points;
    finding.hasScore = true;
    finding.score = result.score;
    return finding;
}

int runOcrScan(const ScanOptions& givenOptions, ScanOutput& output) {
    std::string error;
    if (!loadConfiguration(givenOptions, error)) {
        output.fail(error);
        return kScanExitBadInput;
    }
    ScanOptions options = givenOptions;
    takeMaxPixels(options, ConfigStore::instance().settings());
    // The engine's worker stays idle: regions are read here, one at a time.
    ocrpp engine(nullptr, nullptr);
    if (engine.init() != 0) {
        const GlobalSettings& settings = ConfigStore::instance().settings();
        output.fail("cannot load the OCR models " + settings.det + ", " + settings.rec + " and " +
                    settings.dict + " from " + appDir() + "/model");
        return kScanExitBadInput;
    }
    Gb2312Codec codec;
    ScanTally tally;
    for (const std::string& file : options.images) {
        const auto start = std::chrono::steady_clock::now();
        ScanRecord record;
        record.file = file;
        const ImageFileReader::Outcome read = readScanImage(file, options);
        if (read.status != ImageFileReader::kRead) {
            record.status = "ERROR";
            record.error = read.message;
        } else {
            OCRImg item;
            item.image = read.image;
            item.frameNumber = 1;
            std::vector<OcrResult> results;
            engine.recognize(item, results);
            for (const OcrResult& result : results)
                record.findings.push_back(ocrFinding(result, codec));
            record.status = record.findings.empty() ? "NOREAD" : "READ";
            record.timeMs = millisecondsSince(start);
        }
        tally.add(record.status);
        output.write(record);
    }
    return tally.exitCode();
}

const ScanModeRegistrar registrar("ocr", runOcrScan);

}  // namespace
