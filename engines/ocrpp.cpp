/*
 * Adapts the text line reader to the ocr engine. init() builds the reader once from the detection,
 * recognition and dictionary files that the configuration names in the model/ folder, and
 * recognize() turns each line the reader returns into an OcrResult.
 */
#include "ocrpp.h"

#include <exception>
#include <string>

#include "ConfigStore.h"
#include "Log.h"
#include "ppocr_infer.h"

namespace {

// Text height the reader brings every line to, longest image side it
// searches for lines, and the lowest line confidence it returns.
constexpr int kTextHeight = 32;
constexpr int kMaxSideLen = 4000;
constexpr float kMinScore = 0.6f;

}  // namespace

ocrpp::ocrpp(void* owner, OcrCallback callback) : ocr(owner, callback) {}

ocrpp::~ocrpp() {
    // engine_ is destroyed right after this body ends and before the base destructor runs, so the
    // worker has to be stopped here and not in the base.
    stopWorker();
}

int ocrpp::init() {
    // A reader that is already loaded is kept, so settings changed after the first successful call
    // are not picked up.
    if (engine_) return 0;
    const GlobalSettings& settings = ConfigStore::instance().settings();
    const std::string modelDir = std::string(appDir()) + "/model/";
    const std::string detPath = modelDir + settings.det;
    const std::string recPath = modelDir + settings.rec;
    const std::string dictPath = modelDir + settings.dict;
    try {
        // If construction throws, engine_ stays empty, and recognize() then gives no lines, so
        // each region is reported as having no text.
        engine_ = std::make_unique<ppocr_infer>(detPath, recPath, dictPath, kTextHeight,
                                                kMaxSideLen, kMinScore);
        engine_->setDotMatrix(settings.dotMatrix != 0);
    } catch (const std::exception& error) {
        LOGE("OCRP", "Failed to load OCR model %s %s %s\n", detPath.c_str(), recPath.c_str(),
             dictPath.c_str());
        LOGE("OCRP", "%s\n", error.what());
        return -1;
    } catch (...) {
        LOGE("OCRP", "Failed to load OCR model %s %s %s\n", detPath.c_str(), recPath.c_str(),
             dictPath.c_str());
        return -1;
    }
    return 0;
}

void ocrpp::recognize(const OCRImg& item, std::vector<OcrResult>& out) {
    if (!engine_) return;
    std::vector<PPOCRResult> lines;
    // A failed reading is logged under this engine's tag and leaves out unchanged, which process()
    // reports as a region without text.
    try {
        lines = engine_->ocr(item.image);
    } catch (const std::exception& error) {
        LOGE("OCRP", "ocr failed: %s\n", error.what());
        return;
    } catch (...) {
        LOGE("OCRP", "ocr failed: unknown error\n");
        return;
    }
    for (const PPOCRResult& line : lines) {
        OcrResult result;
        for (const std::vector<int>& point : line.box) {
            // Points with fewer than two coordinates are dropped, so points can hold fewer corners
            // than the box had.
            if (point.size() >= 2) result.points.emplace_back(point[0], point[1]);
        }
        result.text = line.text;
        result.score = line.score;
        out.push_back(std::move(result));
    }
}
