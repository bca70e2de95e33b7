/*
 * Builds the product to store after an edit from the editor's boxes, the panel's product name and
 * the stored patterns. It then takes one of three paths: boxes deleted, a box drawn, or the
 * selected box's values changed. patterns is kept index-aligned with boxes, so each path adds,
 * removes or rewrites the pattern at the box's index.
 */
#include "BoxParameterUpdate.h"

BoxParameterOutcome BoxParameterUpdate::apply(const ProductConfig& stored,
                                              const BoxPanelValues& panel,
                                              const std::vector<BoxConfig>& boxes, int32_t selected,
                                              bool boxesChanged, int32_t deletedIndex) {
    BoxParameterOutcome outcome;
    ProductConfig& updated = outcome.product;
    updated.name = panel.productName;
    updated.boxes = boxes;
    updated.patterns = stored.patterns;

    if (boxesChanged) {
        if (deletedIndex < 0) {
            // Deleting every box drops all patterns and the reference image.
            updated.patterns.clear();
            outcome.removeReference = true;
        } else {
            const auto index = static_cast<std::size_t>(deletedIndex);
            if (index < updated.patterns.size()) {
                updated.patterns.erase(updated.patterns.begin() + deletedIndex);
            }
            if (index < stored.boxes.size() && stored.boxes[index].type == BOX_REFIMG) {
                outcome.removeReference = true;
            }
        }
        return outcome;
    }

    if (updated.boxes.size() != stored.boxes.size()) {
        // A box was drawn: its pattern is the field's text, normally empty
        // because the field is cleared for a new box.
        updated.patterns.push_back(panel.pattern);
        outcome.captureReference = true;
        return outcome;
    }

    if (selected < 0 || static_cast<std::size_t>(selected) >= updated.patterns.size() ||
        static_cast<std::size_t>(selected) >= updated.boxes.size()) {
        return outcome;
    }
    const auto index = static_cast<std::size_t>(selected);
    updated.patterns[index] = panel.pattern;
    BoxConfig& box = updated.boxes[index];
    // An out-of-range scale or threshold keeps the box's previous value. The OCR rotation is
    // copied as given, and a reference box's param is reset to 0.
    if (scaleInRange(panel.scale)) box.scale = panel.scale;
    switch (box.type) {
        case BOX_BARCODE:
            if (thresholdInRange(panel.threshold)) box.param = panel.threshold;
            break;
        case BOX_OCR:
            box.param = panel.rotation;
            break;
        case BOX_REFIMG:
            box.param = 0;
            break;
    }
    outcome.captureReference = true;
    return outcome;
}
