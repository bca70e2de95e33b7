#pragma once

// QR engine over OpenCV's WeChat QR reader, with its CNN detector and
// super-resolution networks from the application directory's model folder.
// Without those files it falls back to the reader's classic detector.

#include <memory>

#include "BarcodeScanner.h"

namespace cv {
namespace wechat_qrcode {
class WeChatQRCode;
}
}  // namespace cv

class BarcodeScannerWechat : public BarcodeScanner {
public:
    BarcodeScannerWechat(void* owner, BarcodeScanCallback callback, bool threaded);
    ~BarcodeScannerWechat() override;

    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override;

    // True when the CNN models were loaded; false when the classic detector
    // (or none at all) is in use.
    bool usesModels() const { return usesModels_; }
    bool hasDetector() const { return detector_ != nullptr; }

    // Corner rows (x, y) of a 4 x 2 float matrix, truncated toward zero.
    static std::vector<cv::Point> cornersFromMatrix(const cv::Mat& corners);

private:
    std::shared_ptr<cv::wechat_qrcode::WeChatQRCode> detector_;
    bool usesModels_ = false;
};
