#pragma once

// The scanner group: runs the WeChat, ZXing and ZBar scanners one after the
// other on each region, merges what they find, and, when nothing is found,
// retries on binarised versions of the region. Reading choices, all off by
// default, extend that chain (see BarcodeGroupOptions).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "BarcodeScanner.h"

struct BarcodeGroupOptions {
    // When the baseline chain reads nothing: rotation to the dominant edge
    // angle, x2 upscale of small modules, unsharp mask, Otsu binarisation.
    bool fallback = false;
    // ZXing and ZBar first; WeChat only when both read nothing and the
    // region shows QR finder patterns; the threshold sweep without WeChat.
    bool fastOrder = false;
    // Every UPC-A result in its 13-digit EAN-13 form (a leading 0), before
    // the merge: zxing-cpp reports an EAN-13 that starts with 0 as a 12-digit
    // UPC-A, ZBar as the 13 digits.
    bool upcaAsEan13 = false;
};

class BarcodeScannerGroup : public BarcodeScanner {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kThresholdTries = 20;
    static constexpr int kThresholdStep = 2;
    static constexpr std::chrono::milliseconds kThresholdBudget{501};

    BarcodeScannerGroup(void* owner, BarcodeScanCallback callback, bool threaded);
    // Members in the roles WeChat, ZXing, ZBar (in that order); lets tests
    // run the group over scanner doubles.
    BarcodeScannerGroup(void* owner, BarcodeScanCallback callback, bool threaded,
                        std::vector<std::unique_ptr<BarcodeScanner>> members);
    ~BarcodeScannerGroup() override;

    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override;

    void setOptions(const BarcodeGroupOptions& options);
    BarcodeGroupOptions options() const;

    // Time source of the threshold sweep's budget (tests step it by hand).
    void setClock(Clock clock);

    // Similar texts: 1 - levenshtein / longer length >= 0.75 (bytes).
    static bool similar(const std::string& a, const std::string& b);
    static std::size_t levenshtein(const std::string& a, const std::string& b);
    // Appends each of `found` to `out` unless a result in `out` is similar.
    static void mergeInto(std::vector<BarcodeResult>& out, std::vector<BarcodeResult>& found);
    // A UPC-A result of ZXing or ZBar becomes the engine's EAN-13 with the
    // text's leading 0; false (result unchanged) for any other result.
    static bool reportUpcaAsEan13(BarcodeResult& result);

private:
    // One member's scan appended to out, in the form the choices ask for.
    static void memberScan(BarcodeScanner& member, const BarcodeImg& item,
                           const BarcodeGroupOptions& choices, std::vector<BarcodeResult>& out);
    void mergedScan(const BarcodeImg& item, const std::vector<BarcodeScanner*>& order,
                    const BarcodeGroupOptions& choices, std::vector<BarcodeResult>& out);
    void thresholdSweep(const BarcodeImg& item, const std::vector<BarcodeScanner*>& order,
                        const BarcodeGroupOptions& choices, std::vector<BarcodeResult>& out);
    void fallbackChain(const BarcodeImg& item, const cv::Mat& grey,
                       const BarcodeGroupOptions& choices, std::vector<BarcodeResult>& out);

    std::vector<std::unique_ptr<BarcodeScanner>> members_;
    BarcodeScanner* wechat_ = nullptr;
    BarcodeScanner* zxing_ = nullptr;
    BarcodeScanner* zbar_ = nullptr;

    mutable std::mutex settingsMutex_;
    BarcodeGroupOptions options_;
    Clock clock_;
};
