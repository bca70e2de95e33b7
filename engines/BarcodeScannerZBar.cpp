#include "BarcodeScannerZBar.h"

#include <zbar.h>

#include <opencv2/imgproc.hpp>

#include "BarcodeText.h"
#include "Log.h"

using namespace zbar;

BarcodeScannerZBar::BarcodeScannerZBar(void* owner, BarcodeScanCallback callback, bool threaded)
    : BarcodeScanner(owner, callback, threaded), imageScanner_(zbar_image_scanner_create()) {
    // ZBar's own guess of a QR code's character set differs from the other
    // engines' (a UTF-8 "café" comes out as "caf矇"): QR data is taken as
    // bytes and turned into text by the rule every engine shares. A symbol
    // that names its character set (ECI) is still converted by ZBar.
    if (imageScanner_)
        zbar_image_scanner_set_config(imageScanner_, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
}

BarcodeScannerZBar::~BarcodeScannerZBar() {
    stopWorker();
    if (imageScanner_) zbar_image_scanner_destroy(imageScanner_);
}

void BarcodeScannerZBar::scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) {
    const cv::Mat& source = item.image;
    const int channels = source.channels();
    if (!imageScanner_ || source.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        return;
    }
    cv::Mat grey;
    try {
        if (channels == 3)
            cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
        else if (channels == 4)
            cv::cvtColor(source, grey, cv::COLOR_BGRA2GRAY);
        else
            grey = source.isContinuous() ? source : source.clone();
    } catch (const cv::Exception& error) {
        LOGE("BARC", "ZBar grey conversion failed: %s\n", error.what());
        return;
    }

    zbar_image_t* image = zbar_image_create();
    if (!image) return;
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    if (grey.cols > 0 && grey.rows > 0) {
        zbar_image_set_size(image, static_cast<unsigned>(grey.cols),
                            static_cast<unsigned>(grey.rows));
    }
    if (!grey.empty()) {
        zbar_image_set_data(image, grey.data, static_cast<unsigned long>(grey.total()), nullptr);
        zbar_scan_image(imageScanner_, image);
    }

    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol;
         symbol = zbar_symbol_next(symbol)) {
        BarcodeResult result;
        const unsigned pointCount = zbar_symbol_get_loc_size(symbol);
        for (unsigned i = 0; i < pointCount; ++i) {
            result.points.emplace_back(zbar_symbol_get_loc_x(symbol, i),
                                       zbar_symbol_get_loc_y(symbol, i));
        }
        const char* data = zbar_symbol_get_data(symbol);
        result.text.assign(data ? data : "", data ? zbar_symbol_get_data_length(symbol) : 0);
        result.symbology = static_cast<int32_t>(zbar_symbol_get_type(symbol));
        if (result.symbology == ZBAR_QRCODE) result.text = barcodeTextToUtf8(result.text);
        result.engine = kBarcodeEngineZBar;
        result.quality = static_cast<float>(zbar_symbol_get_quality(symbol));
        out.push_back(std::move(result));
    }
    // Symbols belong to the image; destroying it releases them.
    zbar_image_set_data(image, nullptr, 0, nullptr);
    zbar_image_destroy(image);
}
