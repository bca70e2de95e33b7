#pragma once

// The OCR engine on the text line reader: loads the detection settings, the
// recognition model and the dictionary named by the configuration from the
// application directory's model/ folder and reads each region with them.

#include <memory>

#include "ocr.h"

class ppocr_infer;

class ocrpp : public ocr {
public:
    ocrpp(void* owner, OcrCallback callback);
    // Stops the worker before the reader goes away.
    ~ocrpp() override;

    // Loads the models once; a later call returns 0 without loading again.
    // -1 (with the three paths logged) when they cannot be loaded.
    int init() override;
    void recognize(const OCRImg& item, std::vector<OcrResult>& out) override;

private:
    std::unique_ptr<ppocr_infer> engine_;
};
