#pragma once

// Barcode engine over ZBar's image scanner, on a grey version of the region.
// Reports ZBar's quality figure and the full location polygon.

#include "BarcodeScanner.h"

namespace zbar {
struct zbar_image_scanner_s;
}

class BarcodeScannerZBar : public BarcodeScanner {
public:
    BarcodeScannerZBar(void* owner, BarcodeScanCallback callback, bool threaded);
    ~BarcodeScannerZBar() override;

    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override;

private:
    zbar::zbar_image_scanner_s* imageScanner_;
};
