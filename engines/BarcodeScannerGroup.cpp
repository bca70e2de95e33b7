/*
 * Runs the three member engines on each region in a full or fast order and merges their findings.
 * While nothing is found, it escalates to a threshold sweep and then an optional fallback chain.
 * scan first copies the options under settingsMutex_. mergedScan keeps everything from the first
 * member and only adds later results whose text is unlike any already kept. thresholdSweep retries
 * on binarised, eroded images with a rising threshold under a time budget. fallbackChain tries
 * turned, upscaled, sharpened and Otsu variants and maps their points back to region pixels.
 * members_ owns the engines, and wechat_, zxing_ and zbar_ point into it by position.
 */
#include "BarcodeScannerGroup.h"

#include <ZXing/BarcodeFormat.h>
#include <zbar.h>

#include <algorithm>
#include <cctype>
#include <opencv2/imgproc.hpp>

#include "BarcodeFallback.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "Log.h"

namespace {

std::vector<std::unique_ptr<BarcodeScanner>> standardMembers(void* owner,
                                                             BarcodeScanCallback callback) {
    std::vector<std::unique_ptr<BarcodeScanner>> members;
    // Members are built unthreaded, because the group calls their scan directly on its own thread.
    members.push_back(std::make_unique<BarcodeScannerWechat>(owner, callback, false));
    members.push_back(std::make_unique<BarcodeScannerZXing>(owner, callback, false));
    members.push_back(std::make_unique<BarcodeScannerZBar>(owner, callback, false));
    return members;
}

BarcodeImg withImage(const BarcodeImg& item, const cv::Mat& image) {
    BarcodeImg copy = item;
    copy.image = image;
    return copy;
}

}  // namespace

BarcodeScannerGroup::BarcodeScannerGroup(void* owner, BarcodeScanCallback callback, bool threaded)
    : BarcodeScannerGroup(owner, callback, threaded, standardMembers(owner, callback)) {}

BarcodeScannerGroup::BarcodeScannerGroup(void* owner, BarcodeScanCallback callback, bool threaded,
                                         std::vector<std::unique_ptr<BarcodeScanner>> members)
    : BarcodeScanner(owner, callback, threaded),
      members_(std::move(members)),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    // Roles follow position. With fewer members the later roles stay null, and mergedScan skips
    // null entries.
    if (members_.size() > 0) wechat_ = members_[0].get();
    if (members_.size() > 1) zxing_ = members_[1].get();
    if (members_.size() > 2) zbar_ = members_[2].get();
}

BarcodeScannerGroup::~BarcodeScannerGroup() {
    stopWorker();
    // The members are released only after the worker has stopped, so no running scan can still
    // reach one.
    for (auto& member : members_) member.reset();
}

void BarcodeScannerGroup::setOptions(const BarcodeGroupOptions& options) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    options_ = options;
}

BarcodeGroupOptions BarcodeScannerGroup::options() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    // Returns a copy, so a scan works on one consistent set of choices while setOptions runs
    // elsewhere.
    return options_;
}

void BarcodeScannerGroup::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    clock_ = std::move(clock);
}

std::size_t BarcodeScannerGroup::levenshtein(const std::string& a, const std::string& b) {
    // Two-row dynamic programme: O(|a|*|b|) time and O(|b|) memory.
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // After the last swap, previous holds the final row. If a is empty, no swap happens and the
    // result is b.size(). For example, "kitten" and "sitting" give 3.
    return previous[b.size()];
}

bool BarcodeScannerGroup::similar(const std::string& a, const std::string& b) {
    const std::size_t longer = std::max(a.size(), b.size());
    // Two empty texts count as similar, which also avoids dividing by zero.
    if (longer == 0) return true;
    const double distance = static_cast<double>(levenshtein(a, b));
    // One edit in ten bytes scores 0.9 and is similar. One edit in four scores exactly 0.75 and
    // still matches, but two edits in four score 0.5 and do not.
    return 1.0 - distance / static_cast<double>(longer) >= 0.75;
}

void BarcodeScannerGroup::mergeInto(std::vector<BarcodeResult>& out,
                                    std::vector<BarcodeResult>& found) {
    for (BarcodeResult& result : found) {
        // Compares against everything in out, including results just appended from found. Two
        // similar texts in found therefore keep only the first.
        const bool known = std::any_of(out.begin(), out.end(), [&](const BarcodeResult& kept) {
            return similar(kept.text, result.text);
        });
        if (!known) out.push_back(std::move(result));
    }
}

bool BarcodeScannerGroup::reportUpcaAsEan13(BarcodeResult& result) {
    int32_t ean13 = 0;
    if (result.engine == kBarcodeEngineZXing &&
        result.symbology == static_cast<int32_t>(ZXing::BarcodeFormat::UPCA)) {
        ean13 = static_cast<int32_t>(ZXing::BarcodeFormat::EAN13);
    } else if (result.engine == kBarcodeEngineZBar &&
               result.symbology == static_cast<int32_t>(zbar::ZBAR_UPCA)) {
        ean13 = static_cast<int32_t>(zbar::ZBAR_EAN13);
    } else {
        return false;
    }
    const bool twelveDigits =
        result.text.size() == 12 && std::all_of(result.text.begin(), result.text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    if (!twelveDigits) return false;
    // A leading zero turns 12 digits into 13. For example, "012345678905" becomes "0012345678905".
    result.text.insert(result.text.begin(), '0');
    result.symbology = ean13;
    return true;
}

void BarcodeScannerGroup::memberScan(BarcodeScanner& member, const BarcodeImg& item,
                                     const BarcodeGroupOptions& choices,
                                     std::vector<BarcodeResult>& out) {
    const std::size_t before = out.size();
    member.scan(item, out);
    if (choices.upcaAsEan13) {
        // Only results this member appended are converted. Earlier entries of out are left as they
        // were.
        for (std::size_t i = before; i < out.size(); ++i) reportUpcaAsEan13(out[i]);
    }
}

void BarcodeScannerGroup::mergedScan(const BarcodeImg& item,
                                     const std::vector<BarcodeScanner*>& order,
                                     const BarcodeGroupOptions& choices,
                                     std::vector<BarcodeResult>& out) {
    bool first = true;
    for (BarcodeScanner* member : order) {
        if (!member) continue;
        if (first) {
            // The first non-null member's results are appended unfiltered, even when similar to
            // each other or to what out already held.
            memberScan(*member, item, choices, out);
            first = false;
            continue;
        }
        std::vector<BarcodeResult> found;
        memberScan(*member, item, choices, found);
        mergeInto(out, found);
    }
}

void BarcodeScannerGroup::thresholdSweep(const BarcodeImg& item,
                                         const std::vector<BarcodeScanner*>& order,
                                         const BarcodeGroupOptions& choices,
                                         std::vector<BarcodeResult>& out) {
    // Returns without scanning when the grey conversion yields nothing.
    const cv::Mat grey = barcodefallback::toGrey(item.image);
    if (grey.empty()) return;
    cv::Mat eroded;
    // A 3x3 erosion takes each pixel's neighbourhood minimum, so dark bars grow by a pixel on each
    // side before thresholding.
    cv::erode(grey, eroded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // The clock is copied under the lock so setClock cannot change it mid-sweep.
        clock = clock_;
    }
    const auto start = clock();
    const std::size_t before = out.size();
    // item.param is the first threshold. A param of 100 tries 100, 102, ..., 138 over the 20
    // attempts.
    int threshold = item.param;
    for (int attempt = 0; attempt < kThresholdTries; ++attempt) {
        cv::Mat binary;
        // Pixels above the threshold become 255, and the rest become 0.
        cv::threshold(eroded, binary, threshold, 255, cv::THRESH_BINARY);
        mergedScan(withImage(item, binary), order, choices, out);
        if (out.size() != before) return;
        // The budget is checked only after a try, so at least one try always runs and a slow try
        // can exceed the budget.
        if (clock() - start >= kThresholdBudget) return;
        threshold += kThresholdStep;
    }
}

namespace {

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    // The same buffer with the same step is the same image, so the pixel comparison is skipped.
    if (a.data == b.data && a.step == b.step) return true;
    // The largest absolute difference is zero only when every channel of every pixel matches.
    return cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Whether the engines saw `grey` when they read the region itself: a grey
// region is its own grey version, and a colour region whose channels agree in
// every pixel turns into the same luminance in every engine.
bool enginesSawGrey(const cv::Mat& region) {
    const int channels = region.channels();
    if (channels == 1) return true;
    for (int y = 0; y < region.rows; ++y) {
        const uchar* pixel = region.ptr<uchar>(y);
        for (int x = 0; x < region.cols; ++x, pixel += channels) {
            // Compares the first three channels of each pixel and ignores any further channel.
            if (pixel[0] != pixel[1] || pixel[0] != pixel[2]) return false;
        }
    }
    return true;
}

}  // namespace

void BarcodeScannerGroup::fallbackChain(const BarcodeImg& item, const cv::Mat& grey,
                                        const BarcodeGroupOptions& choices,
                                        std::vector<BarcodeResult>& out) {
    namespace fb = barcodefallback;
    if (grey.empty()) return;
    // WeChat takes no part in the fallback steps.
    const std::vector<BarcodeScanner*> linearFirst{zxing_, zbar_};
    // The engines give the same answer for the same pixels, so a step whose
    // image was read without result already (the region itself, or an
    // earlier step) is not read again: Otsu or the unsharp mask can leave a
    // clean two-level region unchanged.
    std::vector<cv::Mat> readWithoutResult;
    // Cached as -1, 0 or 1, so the colour region is inspected at most once.
    int regionSeenAsGrey = -1;  // unknown until a step matches the grey region
    auto alreadyRead = [&](const cv::Mat& image) {
        for (const cv::Mat& earlier : readWithoutResult)
            if (sameImage(image, earlier)) return true;
        if (!sameImage(image, grey)) return false;
        if (regionSeenAsGrey < 0) regionSeenAsGrey = enginesSawGrey(item.image) ? 1 : 0;
        // A variant equal to the grey region counts as read only when the engines actually saw
        // that grey image.
        return regionSeenAsGrey == 1;
    };
    auto attempt = [&](const fb::Variant& variant) {
        if (alreadyRead(variant.image)) return false;
        std::vector<BarcodeResult> found;
        mergedScan(withImage(item, variant.image), linearFirst, choices, found);
        if (found.empty()) {
            // Remembered so that a later variant with identical pixels is skipped.
            readWithoutResult.push_back(variant.image);
            return false;
        }
        // The variant's coordinates are turned back into region coordinates before the results are
        // added.
        fb::mapPoints(found, variant.toRegion);
        // Appended without a similarity check. The chain runs only after all earlier stages of
        // scan found nothing.
        for (BarcodeResult& result : found) out.push_back(std::move(result));
        return true;
    };

    // Without any edge direction (or exactly upright edges) the turned region
    // is the region itself, which has been read already.
    const double angle = fb::dominantEdgeAngle(grey);
    const bool turns = angle != 0.0;
    fb::Variant turned;
    if (turns) {
        turned = fb::rotated(grey, angle);
        if (attempt(turned)) return;
    }
    if (fb::modulesLookSmall(grey)) {
        if (attempt(fb::upscaled(fb::identity(grey)))) return;
        // The turned canvas is enlarged too. Its map is halved on top of the inverse rotation.
        if (turns && attempt(fb::upscaled(turned))) return;
    }
    if (attempt(fb::identity(fb::unsharpMask(grey)))) return;
    // Otsu is the last step, so its result needs no check.
    attempt(fb::identity(fb::otsu(grey)));
}

void BarcodeScannerGroup::scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) {
    // One snapshot of the choices serves every stage of this region.
    const BarcodeGroupOptions choices = options();
    const std::size_t before = out.size();
    // Each stage runs only while nothing has been found.
    auto foundNothing = [&] { return out.size() == before; };
    // The grey region, made once for the finder check and the fallback.
    cv::Mat grey;
    bool greyMade = false;
    // Converts the region to grey lazily and at most once, and only when the QR check or the
    // fallback needs it.
    auto greyRegion = [&]() -> const cv::Mat& {
        if (!greyMade) grey = barcodefallback::toGrey(item.image);
        greyMade = true;
        return grey;
    };

    if (!choices.fastOrder) {
        const std::vector<BarcodeScanner*> all{wechat_, zxing_, zbar_};
        mergedScan(item, all, choices, out);
        // param 0 or below disables the sweep. Otherwise param is the sweep's first threshold.
        if (foundNothing() && item.param >= 1) thresholdSweep(item, all, choices, out);
    } else {
        const std::vector<BarcodeScanner*> linearFirst{zxing_, zbar_};
        mergedScan(item, linearFirst, choices, out);
        if (foundNothing() && wechat_) {
            // WeChat runs only when at least two QR finder centres show up in the grey region.
            if (!greyRegion().empty() && barcodefallback::looksLikeQr(greyRegion()))
                memberScan(*wechat_, item, choices, out);
        }
        if (foundNothing() && item.param >= 1) thresholdSweep(item, linearFirst, choices, out);
    }
    // The fallback chain runs last, only when the chosen order and the sweep found nothing.
    if (foundNothing() && choices.fallback) fallbackChain(item, greyRegion(), choices, out);
}
