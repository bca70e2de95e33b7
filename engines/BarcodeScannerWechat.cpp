/*
 * Reads QR codes through OpenCV's WeChat QR reader for the BarcodeScanner base. The constructor
 * first builds the reader with the detection and super-resolution networks from the model folder
 * under appDir(). It builds the plain reader only if that throws, and usesModels_ records which
 * attempt succeeded. scan turns every decoded text, with its corner matrix when there is one, into
 * a BarcodeResult whose text barcodeTextToUtf8 makes UTF-8.
 */
#include "BarcodeScannerWechat.h"

#include <cstdio>
#include <exception>
#include <opencv2/wechat_qrcode.hpp>
#include <string>

#include "BarcodeText.h"
#include "Log.h"

BarcodeScannerWechat::BarcodeScannerWechat(void* owner, BarcodeScanCallback callback, bool threaded)
    : BarcodeScanner(owner, callback, threaded) {
    const std::string dir = appDir();
    try {
        detector_ = std::make_shared<cv::wechat_qrcode::WeChatQRCode>(
            dir + "/model/detect.prototxt", dir + "/model/detect.caffemodel",
            dir + "/model/sr.prototxt", dir + "/model/sr.caffemodel");
        usesModels_ = true;
    } catch (const std::exception& error) {
        std::printf("Initialization failed: %s\n", error.what());
        std::fflush(stdout);
    }
    // A reader built with the networks ends the constructor here; if both attempts throw,
    // detector_ stays null and scan returns nothing.
    if (detector_) return;
    // QR codes are still read without the networks, by the classic detector.
    try {
        detector_ = std::make_shared<cv::wechat_qrcode::WeChatQRCode>();
        LOGW("BARC", "WeChat QR models not found in %s/model, CNN detector not in use\n",
             dir.c_str());
    } catch (const std::exception& error) {
        LOGE("BARC", "WeChat QR reader unavailable: %s\n", error.what());
    }
}

BarcodeScannerWechat::~BarcodeScannerWechat() {
    stopWorker();
    detector_.reset();
}

std::vector<cv::Point> BarcodeScannerWechat::cornersFromMatrix(const cv::Mat& corners) {
    std::vector<cv::Point> points;
    // A matrix with fewer than two columns has no x and y per row, so no points come back;
    // convertTo makes the at<float> reads valid whatever the element type.
    if (corners.empty() || corners.cols < 2) return points;
    cv::Mat values;
    corners.convertTo(values, CV_32F);
    for (int row = 0; row < values.rows; ++row) {
        points.emplace_back(static_cast<int>(values.at<float>(row, 0)),
                            static_cast<int>(values.at<float>(row, 1)));
    }
    return points;
}

void BarcodeScannerWechat::scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) {
    if (!detector_ || item.image.empty()) return;
    std::vector<cv::Mat> corners;
    std::vector<std::string> texts;
    try {
        texts = detector_->detectAndDecode(item.image, corners);
    } catch (const std::exception& error) {
        LOGE("BARC", "WeChat QR decoding failed: %s\n", error.what());
        return;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        BarcodeResult result;
        // When the reader returns fewer corner matrices than texts, the extra results keep empty
        // points.
        if (i < corners.size()) result.points = cornersFromMatrix(corners[i]);
        // The reader hands byte-mode content over as raw bytes; the other
        // engines give UTF-8, and the merge compares texts byte by byte.
        result.text = barcodeTextToUtf8(texts[i]);
        result.symbology = 0;
        result.engine = kBarcodeEngineWechat;
        result.quality = -1.0f;
        out.push_back(std::move(result));
    }
}
