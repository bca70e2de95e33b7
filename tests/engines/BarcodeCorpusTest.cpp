// The scanner group and its engines on tables of generated regions.

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "BarcodeSamples.h"
#include "BarcodeScannerGroup.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "BarcodeTestSupport.h"

namespace {

// Builds a BarcodeImg from the image and param, scans it, drops exact repeats and returns the
// texts in result order. In the group, param is the start threshold of the binarisation retry, and
// 0 leaves the retry off (BarcodeGroupTest checks this). So every test here except the faded one
// sees only the plain scan.
std::vector<std::string> scanTexts(BarcodeScanner& scanner, const cv::Mat& image,
                                   int32_t param = 0) {
    BarcodeImg item;
    item.image = image;
    item.param = param;
    std::vector<BarcodeResult> out;
    scanner.scan(item, out);
    BarcodeScanner::removeExactRepeats(out);
    std::vector<std::string> texts;
    for (const BarcodeResult& result : out) texts.push_back(result.text);
    return texts;
}

// A linear search, which is enough for the short symbology lists in the expectation table.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The engines are built once per suite and model setting: WeChat's networks
// take a while to load.
class BarcodeCorpus : public testing::TestWithParam<bool> {
protected:
    // The suite parameter picks the WeChat model setting before anything is built. If
    // useWechatModels returns false the test is skipped, and no scanner exists, so TearDown still
    // runs and resets the setting. The group and the WeChat adapter are built while stdout is
    // captured and the capture is thrown away, which keeps their load messages out of the test
    // log.
    void SetUp() override {
        if (!barcodetest::useWechatModels(GetParam()))
            GTEST_SKIP() << "WeChat QR model files not in the shared data folder";
        testing::internal::CaptureStdout();
        group_ = std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false);
        wechat_ = std::make_unique<BarcodeScannerWechat>(nullptr, nullptr, false);
        testing::internal::GetCapturedStdout();
        zxing_ = std::make_unique<BarcodeScannerZXing>(nullptr, nullptr, false);
        zbar_ = std::make_unique<BarcodeScannerZBar>(nullptr, nullptr, false);
    }
    // Sets the model setting back to false after every test, whichever parameter it ran with.
    void TearDown() override { barcodetest::useWechatModels(false); }

    std::unique_ptr<BarcodeScannerGroup> group_;
    std::unique_ptr<BarcodeScanner> wechat_, zxing_, zbar_;
};

// Exactly one text per standard region: a miss fails, and so does a second, near-identical text
// from another engine that the merge should have dropped.
TEST_P(BarcodeCorpus, GroupReadsEveryStandardRegionExactly) {
    for (const barcodesamples::Region& region : barcodesamples::standardRegions()) {
        const std::vector<std::string> texts = scanTexts(*group_, region.image);
        EXPECT_EQ(texts, std::vector<std::string>{region.text}) << region.name;
    }
}

// Each text any engine reads alone must be similar (BarcodeScannerGroup::similar) to some text the
// group kept. The merge may drop a near duplicate but must never lose a distinct read.
TEST_P(BarcodeCorpus, GroupReadsWhatAnySingleEngineReads) {
    for (const barcodesamples::Region& region : barcodesamples::standardRegions()) {
        const std::vector<std::string> grouped = scanTexts(*group_, region.image);
        for (BarcodeScanner* engine : {wechat_.get(), zxing_.get(), zbar_.get()}) {
            for (const std::string& text : scanTexts(*engine, region.image)) {
                const bool covered =
                    std::any_of(grouped.begin(), grouped.end(), [&](const std::string& kept) {
                        return BarcodeScannerGroup::similar(kept, text);
                    });
                EXPECT_TRUE(covered) << region.name << ": " << text;
            }
        }
    }
}

// Each engine is held only to the symbologies listed for it. Regions of other symbologies are
// skipped for that engine rather than expected empty.
TEST_P(BarcodeCorpus, EnginesReadTheirSymbologies) {
    struct Expectation {
        const char* engine;
        BarcodeScanner* scanner;
        std::vector<std::string> names;
    };
    const std::vector<Expectation> table = {
        {"zxing", zxing_.get(), {"qr", "code128", "ean13", "datamatrix", "pdf417"}},
        {"zbar", zbar_.get(), {"qr", "code128", "ean13"}},
        {"wechat", wechat_.get(), {"qr"}},
    };
    for (const barcodesamples::Region& region : barcodesamples::standardRegions()) {
        // Only regions at least 800 pixels wide are checked, so the smaller renderings never count
        // against an engine.
        if (region.image.cols < 800) continue;
        for (const Expectation& expectation : table) {
            // The sample name is the region name up to its first underscore: "qr_800x600" is
            // checked as "qr". A name without an underscore is kept whole, because substr with
            // npos takes the rest.
            const std::string sample = region.name.substr(0, region.name.find('_'));
            if (!contains(expectation.names, sample)) continue;
            EXPECT_EQ(scanTexts(*expectation.scanner, region.image),
                      std::vector<std::string>{region.text})
                << expectation.engine << " on " << region.name;
        }
    }
}

// A flat grey colour region with no symbol. Any text here would be a false read passed on by some
// member.
TEST_P(BarcodeCorpus, EmptyRegionReadsNothing) {
    const cv::Mat blank(300, 300, CV_8UC3, cv::Scalar::all(230));
    EXPECT_TRUE(scanTexts(*group_, blank).empty());
}

TEST_P(BarcodeCorpus, FadedCodeReadThroughTheThresholdRetry) {
    // A Data Matrix printed pale grey (235) on white: too little contrast for
    // the engines, but a retry threshold between the two levels separates
    // them.
    const cv::Mat region =
        barcodesamples::region(ZXing::BarcodeFormat::DataMatrix, "FADED-DM", {400, 200});
    cv::Mat faded;
    // The affine map is 0.08 * v + 234.6. Black 0 becomes 235 after rounding and white 255 stays
    // 255, so the symbol keeps only a 20-level step.
    region.convertTo(faded, -1, 0.08, 255 - 255 * 0.08);
    // With param 0 there is no retry, so this shows the plain scan alone fails on the faded
    // symbol.
    EXPECT_TRUE(scanTexts(*group_, faded, 0).empty());
    // The first retry threshold, 236, lies between the module grey 235 and the white 255, so the
    // first binarised copy already separates them.
    EXPECT_EQ(scanTexts(*group_, faded, 236), std::vector<std::string>{"FADED-DM"});
    // Thresholds from 100 stop at 138, all below the symbol's grey.
    EXPECT_TRUE(scanTexts(*group_, faded, 100).empty());
}

// Every corpus test runs twice, once with the WeChat models and once with the classic detector,
// under the names WithModels and ClassicDetector.
INSTANTIATE_TEST_SUITE_P(, BarcodeCorpus, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithModels")
                                               : std::string("ClassicDetector");
                         });

}  // namespace
