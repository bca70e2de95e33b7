#pragma once

// Barcode engine over zxing-cpp: every linear and matrix symbology the
// library knows, all symbols of a region in one pass.

#include "BarcodeScanner.h"

class BarcodeScannerZXing : public BarcodeScanner {
public:
    BarcodeScannerZXing(void* owner, BarcodeScanCallback callback, bool threaded);
    ~BarcodeScannerZXing() override;

    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override;

    // True when two results name the same symbol: same symbology and text,
    // and overlapping positions.
    static bool sameSymbol(const BarcodeResult& a, const BarcodeResult& b);
};
