#pragma once

// How an edit in the box editor or the parameter panel changes the stored
// product: the new box list and patterns, and whether the product's
// reference image is to be taken anew or removed. The sheet reads its
// widgets into BoxPanelValues, applies the outcome to the configuration and
// carries out the reference image actions.

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigStore.h"

// What the parameter panel shows at the moment of the edit.
struct BoxPanelValues {
    std::string productName;  // the selected product
    std::string pattern;      // regular expression field
    float scale = 0.0f;       // scale field; out of range values are ignored
    int32_t threshold = 0;    // threshold field (barcode boxes)
    int32_t rotation = 0;     // rotation list (OCR boxes)
};

struct BoxParameterOutcome {
    ProductConfig product;          // to be stored with ConfigStore::addProduct
    bool removeReference = false;   // the reference box went away
    bool captureReference = false;  // the selected box may be the reference box
};

class BoxParameterUpdate {
public:
    static constexpr float kMinScale = 0.25f;
    static constexpr float kMaxScale = 4.0f;

    // stored: the product as stored before the edit; boxes and selected: the
    // editor's boxes and selection after it. boxesChanged with deletedIndex
    // -1: every box was deleted; with deletedIndex >= 0: that box was.
    // Otherwise a box count different from the stored one means a box was
    // drawn, and an equal count means the selected box's values changed.
    static BoxParameterOutcome apply(const ProductConfig& stored, const BoxPanelValues& panel,
                                     const std::vector<BoxConfig>& boxes, int32_t selected,
                                     bool boxesChanged, int32_t deletedIndex);

    static bool scaleInRange(float scale) { return scale >= kMinScale && scale <= kMaxScale; }
    static bool thresholdInRange(int32_t threshold) { return threshold >= 0 && threshold <= 255; }
};
