// The group's reading choices: the fallback chain (rotation, upscale, unsharp
// mask, Otsu), the fast engine order with its QR finder check, UPC-A reported
// as EAN-13, and the baseline behaviour when all are off.

#include <gtest/gtest.h>
#include <zbar.h>

#include <functional>
#include <map>
#include <opencv2/imgproc.hpp>

#include "BarcodeFallback.h"
#include "BarcodeSamples.h"
#include "BarcodeScannerGroup.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "BarcodeTestSupport.h"

namespace {

using ZXing::BarcodeFormat;
namespace fb = barcodefallback;

// Unlike the texts-only helpers elsewhere, this keeps whole results (points, engine, symbology)
// and does not remove repeats.
std::vector<BarcodeResult> scanWith(BarcodeScanner& scanner, const cv::Mat& image,
                                    int32_t param = 0) {
    BarcodeImg item;
    item.image = image;
    item.param = param;
    std::vector<BarcodeResult> out;
    scanner.scan(item, out);
    return out;
}

std::vector<std::string> textsOf(const std::vector<BarcodeResult>& results) {
    std::vector<std::string> texts;
    for (const BarcodeResult& result : results) texts.push_back(result.text);
    return texts;
}

// Sets only fallback and fastOrder. Every other option stays at its BarcodeGroupOptions default,
// so upcaAsEan13 must be turned on separately.
BarcodeGroupOptions choices(bool fallback, bool fastOrder) {
    BarcodeGroupOptions options;
    options.fallback = fallback;
    options.fastOrder = fastOrder;
    return options;
}

// A linear symbol with short bars centred on a square canvas and turned: the
// engines' scan lines cross it only near its own direction.
cv::Mat turnedLinear(BarcodeFormat format, const std::string& text, int module, int barHeight,
                     double degrees) {
    // The symbol must fit in 520x520, since copyTo into a rectangle outside the canvas throws. The
    // wide white margin gives the turned symbol room on the rotated canvas.
    const cv::Mat symbol = barcodesamples::symbol(format, text, module, barHeight);
    cv::Mat canvas(520, 520, CV_8UC1, cv::Scalar(255));
    symbol.copyTo(canvas(cv::Rect((canvas.cols - symbol.cols) / 2, (canvas.rows - symbol.rows) / 2,
                                  symbol.cols, symbol.rows)));
    cv::Mat colour;
    cv::cvtColor(canvas, colour, cv::COLOR_GRAY2BGR);
    return barcodesamples::turned(colour, degrees);
}

// A Data Matrix with 1.5 pixels per module (linear interpolation), centred:
// too fine for the engines as it is, readable at twice the size.
cv::Mat smallModuleDataMatrix(cv::Rect* where = nullptr) {
    const cv::Mat symbol = barcodesamples::symbol(BarcodeFormat::DataMatrix, "SMALL-DM-4711", 1);
    cv::Mat scaled;
    // A module of 1 pixel scaled by 1.5 with linear interpolation gives grey edges between
    // modules. Neither the raw region nor a plain threshold of it has clean modules.
    cv::resize(symbol, scaled, cv::Size(), 1.5, 1.5, cv::INTER_LINEAR);
    cv::Mat canvas(240, 320, CV_8UC1, cv::Scalar(255));
    const cv::Rect place((canvas.cols - scaled.cols) / 2, (canvas.rows - scaled.rows) / 2,
                         scaled.cols, scaled.rows);
    scaled.copyTo(canvas(place));
    // The placement is reported only when the caller passes a rectangle. The test uses it to check
    // where the mapped corners land.
    if (where) *where = place;
    return canvas;
}

// Real engines; the classic WeChat detector keeps these tests quick (the
// linear and Data Matrix codes here are outside WeChat's reach anyway).
class BarcodeFallbackChain : public testing::Test {
protected:
    // One group, with the classic detector, is shared by every test of this fixture and of
    // BarcodeFallbackTurned. Options set by one test carry over to the next, so each test sets its
    // own options and puts them back to choices(false, false).
    static void SetUpTestSuite() {
        barcodetest::useWechatModels(false);
        testing::internal::CaptureStdout();
        group_ = new BarcodeScannerGroup(nullptr, nullptr, false);
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() {
        delete group_;
        group_ = nullptr;
    }
    static BarcodeScannerGroup* group_;
};
BarcodeScannerGroup* BarcodeFallbackChain::group_ = nullptr;

struct TurnedCase {
    BarcodeFormat format;
    std::string text;
    int module;
    int barHeight;
};

class BarcodeFallbackTurned : public BarcodeFallbackChain,
                              public testing::WithParamInterface<std::tuple<TurnedCase, int>> {};

// Each case must show three things: nothing read with the fallback off, exactly the text with it
// on, and the same text with the fast order added.
TEST_P(BarcodeFallbackTurned, ReadOnlyWithTheFallback) {
    const TurnedCase& c = std::get<0>(GetParam());
    const int degrees = std::get<1>(GetParam());
    const cv::Mat region = turnedLinear(c.format, c.text, c.module, c.barHeight, degrees);

    group_->setOptions(choices(false, false));
    EXPECT_TRUE(scanWith(*group_, region).empty());

    group_->setOptions(choices(true, false));
    const std::vector<BarcodeResult> found = scanWith(*group_, region);
    ASSERT_EQ(textsOf(found), std::vector<std::string>{c.text});
    // The points come back in region coordinates: on the turned symbol
    // around the canvas centre, not on the larger rotated canvas.
    ASSERT_FALSE(found[0].points.empty());
    // Every point must lie inside the region with a 2-pixel margin. Their mean must lie within 60
    // pixels of the region centre, where the symbol was placed.
    cv::Point2f centre(0, 0);
    for (const cv::Point& point : found[0].points) {
        EXPECT_TRUE(cv::Rect(-2, -2, region.cols + 4, region.rows + 4).contains(point)) << point;
        centre += cv::Point2f(point);
    }
    centre *= 1.0f / found[0].points.size();
    EXPECT_LT(cv::norm(centre - cv::Point2f(region.cols / 2.0f, region.rows / 2.0f)), 60.0)
        << centre;

    group_->setOptions(choices(true, true));
    EXPECT_EQ(textsOf(scanWith(*group_, region)), std::vector<std::string>{c.text});
    // Restored for the next test that shares group_.
    group_->setOptions(choices(false, false));
}

// Two symbologies times four angles give eight tests, named like Code128_20deg.
INSTANTIATE_TEST_SUITE_P(
    , BarcodeFallbackTurned,
    testing::Combine(testing::Values(TurnedCase{BarcodeFormat::Code128, "TURN-128-42", 2, 50},
                                     TurnedCase{BarcodeFormat::EAN13, "4006381333931", 3, 25}),
                     testing::Values(20, 35, 50, 70)),
    [](const testing::TestParamInfo<std::tuple<TurnedCase, int>>& info) {
        const std::string name =
            std::get<0>(info.param).format == BarcodeFormat::Code128 ? "Code128" : "EAN13";
        return name + "_" + std::to_string(std::get<1>(info.param)) + "deg";
    });

TEST_F(BarcodeFallbackChain, SmallModulesReadOnlyAfterTheUpscale) {
    cv::Rect place;
    const cv::Mat region = smallModuleDataMatrix(&place);
    // The upscale step needs this check to pass, so it is asserted before anything else.
    ASSERT_TRUE(fb::modulesLookSmall(region));
    // None of the other steps reads it with the engines the fallback uses.
    BarcodeScannerZXing zxing(nullptr, nullptr, false);
    BarcodeScannerZBar zbar(nullptr, nullptr, false);
    // ZXing or ZBar is enough: these are the engines the fallback steps use, per the comment
    // above.
    auto linearEnginesRead = [&](const cv::Mat& image) {
        return !scanWith(zxing, image).empty() || !scanWith(zbar, image).empty();
    };
    EXPECT_FALSE(linearEnginesRead(region));
    // Each non-upscale step alone (rotation by the estimated angle, unsharp mask, Otsu) must fail.
    // That proves the group's read below comes from the upscale.
    EXPECT_FALSE(linearEnginesRead(fb::rotated(region, fb::dominantEdgeAngle(region)).image));
    EXPECT_FALSE(linearEnginesRead(fb::unsharpMask(region)));
    EXPECT_FALSE(linearEnginesRead(fb::otsu(region)));
    EXPECT_TRUE(linearEnginesRead(fb::upscaled(fb::identity(region)).image));

    group_->setOptions(choices(false, false));
    EXPECT_TRUE(scanWith(*group_, region).empty());
    group_->setOptions(choices(true, false));
    const std::vector<BarcodeResult> found = scanWith(*group_, region);
    // Reset before the assertion: an ASSERT failure returns at once and would otherwise leave the
    // fallback on for the next test.
    group_->setOptions(choices(false, false));
    ASSERT_EQ(textsOf(found), std::vector<std::string>{"SMALL-DM-4711"});
    // Halved back: the corners lie on the symbol (its quiet zone is 4 of its
    // 1.5 px modules, 6 px, on each side).
    const cv::Rect box = cv::boundingRect(found[0].points);
    EXPECT_NEAR(box.x, place.x + 6, 4);
    EXPECT_NEAR(box.y, place.y + 6, 4);
    EXPECT_NEAR(box.width, place.width - 12, 6);
}

TEST(BarcodeFallbackSteps, DominantAngleOfTurnedBars) {
    for (int degrees : {0, 12, 30, -25, 44}) {
        const cv::Mat region = turnedLinear(BarcodeFormat::Code128, "ANGLE-1", 3, 120, degrees);
        cv::Mat grey;
        cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
        const double angle = fb::dominantEdgeAngle(grey);
        // Turning by the estimate (OpenCV's sense, as the fallback does)
        // straightens the bars; the estimate is only known up to quarter turns.
        const double residual = std::fmod(degrees + angle + 405.0, 90.0) - 45.0;
        EXPECT_LT(std::abs(residual), 2.0) << degrees << " estimated " << angle;
    }
    // A flat image has no edges to estimate from, and the estimate is exactly 0.
    EXPECT_EQ(fb::dominantEdgeAngle(cv::Mat(50, 50, CV_8UC1, cv::Scalar(128))), 0.0);
}

TEST(BarcodeFallbackSteps, RotatedCanvasHoldsTheRegionAndMapsBack) {
    cv::Mat grey(100, 200, CV_8UC1, cv::Scalar(200));
    grey.row(0).setTo(100);
    const fb::Variant variant = fb::rotated(grey, 30.0);
    const double c = std::cos(CV_PI / 6), s = std::sin(CV_PI / 6);
    // The canvas is the bounding box of the turned 200x100 region: 200 cos 30 + 100 sin 30 = 223.2
    // wide and 200 sin 30 + 100 cos 30 = 186.6 high.
    EXPECT_NEAR(variant.image.cols, 200 * c + 100 * s, 2.0);
    EXPECT_NEAR(variant.image.rows, 200 * s + 100 * c, 2.0);
    // The region's corners map onto the canvas and back.
    cv::Mat forward;
    // toRegion maps canvas points to region points, so its inverse carries the region corners onto
    // the canvas.
    cv::invertAffineTransform(variant.toRegion, forward);
    for (const cv::Point2d corner :
         {cv::Point2d(0, 0), cv::Point2d(200, 0), cv::Point2d(200, 100), cv::Point2d(0, 100)}) {
        const double x = forward.at<double>(0, 0) * corner.x + forward.at<double>(0, 1) * corner.y +
                         forward.at<double>(0, 2);
        const double y = forward.at<double>(1, 0) * corner.x + forward.at<double>(1, 1) * corner.y +
                         forward.at<double>(1, 2);
        EXPECT_GE(x, -1.0);
        EXPECT_GE(y, -1.0);
        EXPECT_LE(x, variant.image.cols + 1.0);
        EXPECT_LE(y, variant.image.rows + 1.0);
        // mapPoints works on results in place. The canvas point is rounded to whole pixels first,
        // hence the 1-pixel tolerance on the way back.
        std::vector<BarcodeResult> results(1);
        results[0].points = {
            cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)))};
        fb::mapPoints(results, variant.toRegion);
        EXPECT_NEAR(results[0].points[0].x, corner.x, 1.0);
        EXPECT_NEAR(results[0].points[0].y, corner.y, 1.0);
    }
    // The corner of the canvas is border: the mean of the region's border
    // pixels (top row 100, the rest of the border 200).
    const double borderMean = (200 * 100.0 + (200 + 2 * 98) * 200.0) / (200 + 200 + 2 * 98);
    EXPECT_NEAR(variant.image.at<uchar>(0, 0), borderMean, 1.0);
    // Upscaling halves the map.
    const fb::Variant bigger = fb::upscaled(variant);
    EXPECT_EQ(bigger.image.size(), variant.image.size() * 2);
    // An upscaled canvas point 2p must map to where p did, so the linear part of the map halves
    // while the translation stays.
    EXPECT_NEAR(bigger.toRegion.at<double>(0, 0), variant.toRegion.at<double>(0, 0) / 2, 1e-9);
    EXPECT_NEAR(bigger.toRegion.at<double>(1, 2), variant.toRegion.at<double>(1, 2), 1e-9);
}

TEST(BarcodeFallbackSteps, ModuleSizeCheck) {
    const cv::Mat fine = barcodesamples::symbol(BarcodeFormat::DataMatrix, "MODULE-SIZE", 2);
    const cv::Mat coarse = barcodesamples::symbol(BarcodeFormat::DataMatrix, "MODULE-SIZE", 8);
    EXPECT_TRUE(fb::modulesLookSmall(fine));
    EXPECT_FALSE(fb::modulesLookSmall(coarse));
    // Rows with fewer than 8 runs do not count.
    cv::Mat stripes(40, 40, CV_8UC1, cv::Scalar(255));
    stripes.colRange(10, 12).setTo(0);
    stripes.colRange(20, 22).setTo(0);
    EXPECT_FALSE(fb::modulesLookSmall(stripes));
}

TEST(BarcodeFallbackSteps, UnsharpMaskAndOtsu) {
    cv::Mat edge(20, 20, CV_8UC1, cv::Scalar(100));
    edge.colRange(10, 20).setTo(150);
    const cv::Mat sharpened = fb::unsharpMask(edge);
    // Overshoot on both sides of the edge, flat far from it.
    EXPECT_LT(sharpened.at<uchar>(10, 9), 100);
    EXPECT_GT(sharpened.at<uchar>(10, 10), 150);
    EXPECT_EQ(sharpened.at<uchar>(10, 0), 100);
    const cv::Mat binary = fb::otsu(edge);
    // Otsu splits the two levels, 100 going to 0 and 150 to 255.
    EXPECT_EQ(binary.at<uchar>(0, 0), 0);
    EXPECT_EQ(binary.at<uchar>(0, 19), 255);
}

// The finder check on regions of every symbology.
struct FinderCase {
    std::string name;
    cv::Mat region;
    bool qr;
};

// QR regions in every variant; the others upright only: a linear code turned
// near 45 degrees shows its bar sequence in every direction that crosses it,
// so a 1:1:3:1:1 stretch of bars can pass the check (which then only costs a
// WeChat call).
std::vector<FinderCase> finderCases() {
    std::vector<FinderCase> cases;
    for (const barcodesamples::Region& r : barcodesamples::standardRegions())
        cases.push_back({r.name, r.image, r.format == BarcodeFormat::QRCode});
    for (const barcodesamples::Region& r : barcodesamples::variedRegions()) {
        const bool qr = r.format == BarcodeFormat::QRCode;
        const bool upright =
            r.name.find("turn") == std::string::npos || r.name.find("turn0") != std::string::npos;
        if (qr || upright) cases.push_back({r.name, r.image, qr});
    }
    return cases;
}

TEST(BarcodeFinderCheck, PassesOnQrAndFailsOnOtherSymbologies) {
    for (const FinderCase& c : finderCases()) {
        cv::Mat grey;
        cv::cvtColor(c.region, grey, cv::COLOR_BGR2GRAY);
        const auto centres = fb::qrFinderCentres(grey);
        // The count of centres found is printed on failure to show how close a region came to
        // passing.
        EXPECT_EQ(fb::looksLikeQr(grey), c.qr) << c.name << ": " << centres.size() << " centres";
    }
}

TEST(BarcodeFinderCheck, FindsTheThreeFinderCentres) {
    // Module 6, quiet zone 4: finder centres at 3.5 modules from the corners.
    const cv::Mat symbol = barcodesamples::symbol(BarcodeFormat::QRCode, "FINDER", 6);
    const auto centres = fb::qrFinderCentres(symbol);
    ASSERT_EQ(centres.size(), 3u);
    // 7.5 modules of 6 pixels give 45 pixels from the near edges. The third finder sits in the
    // bottom-left corner, so there is no far/far centre.
    const float near = (4 + 3.5f) * 6, far = symbol.cols - near;
    for (const cv::Point2f expected :
         {cv::Point2f(near, near), cv::Point2f(far, near), cv::Point2f(near, far)}) {
        const bool found = std::any_of(centres.begin(), centres.end(), [&](const cv::Point2f& c) {
            return cv::norm(c - expected) < 4.0;
        });
        EXPECT_TRUE(found) << expected;
    }
    // An empty image gives no centres, and a blank white one is no QR.
    EXPECT_TRUE(fb::qrFinderCentres(cv::Mat()).empty());
    EXPECT_FALSE(fb::looksLikeQr(cv::Mat(100, 100, CV_8UC1, cv::Scalar(255))));
}

// The fast order over scanner doubles that record who is asked.
class OrderDouble : public BarcodeScanner {
public:
    using Answer = std::function<std::vector<std::string>(const cv::Mat&)>;
    // Like ScannerDouble, but every result gets the same square of points from 10 to 20. Point
    // mapping in the fallback can then be seen, and the engine field stays at its default.
    OrderDouble(std::string name, std::vector<std::string>& calls, Answer answer)
        : BarcodeScanner(nullptr, nullptr, false),
          name_(std::move(name)),
          calls_(calls),
          answer_(std::move(answer)) {}
    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override {
        calls_.push_back(name_);
        for (const std::string& text : answer_(item.image)) {
            BarcodeResult result;
            result.text = text;
            result.points = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
            out.push_back(result);
        }
    }

private:
    std::string name_;
    std::vector<std::string>& calls_;
    Answer answer_;
};

OrderDouble::Answer answers(std::vector<std::string> texts) {
    return [texts](const cv::Mat&) { return texts; };
}

// Holds calls, which the doubles reference, so an OrderRig must stay in place once built. The
// frozen clock leaves only the count of twenty to bound any threshold retry.
struct OrderRig {
    std::vector<std::string> calls;
    std::unique_ptr<BarcodeScannerGroup> group;
    OrderRig(OrderDouble::Answer wechat, OrderDouble::Answer zxing, OrderDouble::Answer zbar,
             BarcodeGroupOptions options) {
        std::vector<std::unique_ptr<BarcodeScanner>> members;
        members.push_back(std::make_unique<OrderDouble>("wechat", calls, std::move(wechat)));
        members.push_back(std::make_unique<OrderDouble>("zxing", calls, std::move(zxing)));
        members.push_back(std::make_unique<OrderDouble>("zbar", calls, std::move(zbar)));
        group = std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false, std::move(members));
        group->setOptions(options);
        const auto frozen = std::chrono::steady_clock::now();
        group->setClock([frozen] { return frozen; });
    }
    std::vector<std::string> scan(const cv::Mat& image, int32_t param = 0) {
        return textsOf(scanWith(*group, image, param));
    }
};

cv::Mat qrRegion() {
    return barcodesamples::region(BarcodeFormat::QRCode, "FAST-ORDER-QR", {300, 300});
}
cv::Mat linearRegion() {
    return barcodesamples::region(BarcodeFormat::Code128, "FAST-ORDER-128", {400, 200});
}

// In the fast order ZXing and ZBar are asked first. Because they read, WeChat is never asked:
// ZBar's Z1 repeats ZXing's and is kept once, and B2 follows.
TEST(BarcodeFastOrder, WechatSkippedWhenTheLinearEnginesRead) {
    OrderRig rig(answers({"W"}), answers({"Z1"}), answers({"Z1", "B2"}), choices(false, true));
    EXPECT_EQ(rig.scan(qrRegion()), (std::vector<std::string>{"Z1", "B2"}));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"zxing", "zbar"}));
}

TEST(BarcodeFastOrder, WechatOnlyWhenFinderPatternsShow) {
    // The linear engines read nothing and the QR region passes the finder check, so WeChat is
    // asked last and its text is the result.
    OrderRig withQr(answers({"QR-BY-WECHAT"}), answers({}), answers({}), choices(false, true));
    EXPECT_EQ(withQr.scan(qrRegion()), std::vector<std::string>{"QR-BY-WECHAT"});
    EXPECT_EQ(withQr.calls, (std::vector<std::string>{"zxing", "zbar", "wechat"}));

    // The Code 128 region fails the finder check, so WeChat's answer is never requested.
    OrderRig withoutQr(answers({"NEVER"}), answers({}), answers({}), choices(false, true));
    EXPECT_TRUE(withoutQr.scan(linearRegion()).empty());
    EXPECT_EQ(withoutQr.calls, (std::vector<std::string>{"zxing", "zbar"}));
}

TEST(BarcodeFastOrder, ThresholdSweepWithoutWechat) {
    OrderRig rig(answers({}), answers({}), answers({}), choices(false, true));
    // The plain pair plus twenty thresholds of the pair give 42 calls. WeChat is never asked, in
    // the plain scan or in any retry pass.
    EXPECT_TRUE(rig.scan(linearRegion(), 100).empty());
    // The plain pair, then twenty thresholds of the pair.
    ASSERT_EQ(rig.calls.size(), 2u + 20u * 2u);
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "wechat"), 0);
}

TEST(BarcodeFallbackOrder, StepsAfterTheBaselineChainWithTheLinearEngines) {
    // Nothing reads a turned symbol with wide modules: the baseline scan, then
    // rotation, unsharp mask and Otsu, each with ZXing then ZBar (no upscale:
    // the modules are not small).
    const cv::Mat region = turnedLinear(BarcodeFormat::Code128, "X", 6, 120, 30);
    cv::Mat grey;
    cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    // Wide modules rule out the upscale step, so exactly three fallback steps follow the baseline.
    ASSERT_FALSE(fb::modulesLookSmall(grey));
    OrderRig rig(answers({}), answers({}), answers({}), choices(true, false));
    EXPECT_TRUE(rig.scan(region).empty());
    // Three baseline calls, then ZXing and ZBar for each of the three steps: nine in all.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"wechat", "zxing", "zbar", "zxing", "zbar",
                                                   "zxing", "zbar", "zxing", "zbar"}));
}

TEST(BarcodeFallbackOrder, UprightRegionSkipsTheRotation) {
    // A ramp has no edge strong enough to count: the rotation would be the
    // region itself, so only the unsharp mask and Otsu follow.
    cv::Mat ramp(60, 256, CV_8UC1);
    for (int x = 0; x < 256; ++x) ramp.col(x).setTo(x);
    OrderRig rig(answers({}), answers({}), answers({}), choices(true, false));
    EXPECT_TRUE(rig.scan(ramp).empty());
    // Three baseline calls plus two steps of two calls: seven.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"wechat", "zxing", "zbar", "zxing", "zbar",
                                                   "zxing", "zbar"}));
}

// Upright black and white stripes: no turn, no small modules, and the unsharp
// mask and Otsu both give the grey region back unchanged.
cv::Mat twoLevelStripes() {
    cv::Mat stripes(120, 240, CV_8UC1, cv::Scalar(255));
    // Black stripes 8 pixels wide every 16 pixels: 15 stripes over the 240 columns.
    for (int x = 0; x < stripes.cols; x += 16) stripes.colRange(x, x + 8).setTo(0);
    return stripes;
}

struct RepeatedImageCase {
    const char* name;
    std::function<cv::Mat(const cv::Mat&)> make;
    std::vector<std::string> calls;
};

class BarcodeFallbackRepeats : public testing::TestWithParam<RepeatedImageCase> {};

// The expected calls show which fallback images count as already read. A step whose image equals
// one the engines were given earlier is skipped.
TEST_P(BarcodeFallbackRepeats, ImageReadWithoutResultIsNotReadAgain) {
    const cv::Mat region = GetParam().make(twoLevelStripes());
    OrderRig rig(answers({}), answers({}), answers({}), choices(true, false));
    EXPECT_TRUE(rig.scan(region).empty());
    EXPECT_EQ(rig.calls, GetParam().calls);
}

// Only the baseline: every fallback image is the same grey image the engines already saw.
const std::vector<std::string> kPlainOnly{"wechat", "zxing", "zbar"};
// The engines saw other pixels in the region itself: the unsharp mask is read,
// Otsu (the same image as the unsharp mask) is not.
const std::vector<std::string> kPlainAndOneStep{"wechat", "zxing", "zbar", "zxing", "zbar"};

INSTANTIATE_TEST_SUITE_P(
    Cases, BarcodeFallbackRepeats,
    testing::Values(RepeatedImageCase{"grey", [](const cv::Mat& grey) { return grey.clone(); },
                                      kPlainOnly},
                    RepeatedImageCase{"colourWithEqualChannels",
                                      [](const cv::Mat& grey) {
                                          cv::Mat colour;
                                          cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
                                          return colour;
                                      },
                                      kPlainOnly},
                    RepeatedImageCase{"fourChannels",
                                      [](const cv::Mat& grey) {
                                          cv::Mat colour;
                                          cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGRA);
                                          return colour;
                                      },
                                      kPlainOnly},
                    // Red 1 in the dark stripes: still 0 in grey, but not what every
                    // engine saw.
                    RepeatedImageCase{"colourWithUnequalChannels",
                                      [](const cv::Mat& grey) {
                                          cv::Mat colour;
                                          cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
                                          // The mask puts red 1 in the black stripes. The grey
                                          // form still holds 0 there, so the colour region differs
                                          // from what the steps produce.
                                          colour.setTo(cv::Scalar(0, 0, 1), grey == 0);
                                          return colour;
                                      },
                                      kPlainAndOneStep}),
    [](const testing::TestParamInfo<RepeatedImageCase>& info) { return info.param.name; });

TEST(BarcodeFallbackOrder, StopsAtTheFirstStepThatReadsAndMapsPoints) {
    int zxingCalls = 0;
    // ZXing reads on its second call: the fallback's first step (rotation).
    auto secondCall = [&zxingCalls](const cv::Mat&) {
        // The counter is captured by reference and lives for the whole scan. Call one is the
        // baseline and call two is the rotation step.
        return ++zxingCalls == 2 ? std::vector<std::string>{"ROTATED"} : std::vector<std::string>{};
    };
    const cv::Mat region = turnedLinear(BarcodeFormat::Code128, "X", 3, 120, 30);
    OrderRig rig(answers({}), secondCall, answers({}), choices(true, false));
    const auto found = scanWith(*rig.group, region);
    ASSERT_EQ(textsOf(found), std::vector<std::string>{"ROTATED"});
    // Five calls: the baseline three, then ZXing and ZBar of the rotation step. The step runs both
    // engines before the group stops, and no later step is asked.
    EXPECT_EQ(rig.calls.size(), 5u);
    // The double's points (10..20 on the rotated canvas) are mapped back:
    // they are no longer the canvas coordinates.
    EXPECT_NE(found[0].points[0], cv::Point(10, 10));
}

TEST(BarcodeFallbackOrder, NotRunWhenTheBaselineChainReads) {
    OrderRig rig(answers({}), answers({}), answers({"PLAIN"}), choices(true, false));
    EXPECT_EQ(rig.scan(linearRegion()), std::vector<std::string>{"PLAIN"});
    // A read in the baseline chain ends the scan after its three calls, with no fallback step.
    EXPECT_EQ(rig.calls.size(), 3u);
}

// Only a twelve-digit UPC-A, under the code that its own engine uses for UPC-A, becomes a
// thirteen-digit EAN-13. The change prepends 0 and moves to that engine's EAN-13 code. The return
// value says whether anything changed.
TEST(BarcodeUpcaAsEan13, OnlyTwelveDigitUpcaResultsChange) {
    const auto zxingUpca = static_cast<int32_t>(BarcodeFormat::UPCA);
    const auto zxingEan13 = static_cast<int32_t>(BarcodeFormat::EAN13);
    // The two libraries number their symbologies differently. result.engine decides which
    // numbering the symbology value is read in.
    const auto zbarUpca = static_cast<int32_t>(zbar::ZBAR_UPCA);
    const auto zbarEan13 = static_cast<int32_t>(zbar::ZBAR_EAN13);
    const struct {
        const char* why;
        int32_t engine, symbology;
        std::string text;
        bool changed;
        int32_t symbologyAfter;
        std::string textAfter;
    } cases[] = {
        {"ZXing UPC-A", kBarcodeEngineZXing, zxingUpca, "012345678905", true, zxingEan13,
         "0012345678905"},
        {"ZBar UPC-A", kBarcodeEngineZBar, zbarUpca, "036000291452", true, zbarEan13,
         "0036000291452"},
        {"EAN-13 stays", kBarcodeEngineZXing, zxingEan13, "4006381333931", false, zxingEan13,
         "4006381333931"},
        {"Code 128 of twelve digits stays", kBarcodeEngineZXing,
         static_cast<int32_t>(BarcodeFormat::Code128), "012345678905", false,
         static_cast<int32_t>(BarcodeFormat::Code128), "012345678905"},
        // The same number means another symbology in the other engine.
        {"ZBar's code for UPC-A from ZXing stays", kBarcodeEngineZXing, zbarUpca, "012345678905",
         false, zbarUpca, "012345678905"},
        {"WeChat stays", kBarcodeEngineWechat, 0, "012345678905", false, 0, "012345678905"},
        {"UPC-A with an add-on stays", kBarcodeEngineZXing, zxingUpca, "012345678905 12", false,
         zxingUpca, "012345678905 12"},
        {"UPC-A of eleven digits stays", kBarcodeEngineZBar, zbarUpca, "01234567890", false,
         zbarUpca, "01234567890"},
    };
    for (const auto& c : cases) {
        BarcodeResult result;
        result.engine = c.engine;
        result.symbology = c.symbology;
        result.text = c.text;
        EXPECT_EQ(BarcodeScannerGroup::reportUpcaAsEan13(result), c.changed) << c.why;
        EXPECT_EQ(result.symbology, c.symbologyAfter) << c.why;
        EXPECT_EQ(result.text, c.textAfter) << c.why;
    }
}

// An EAN-13 that starts with 0: zxing-cpp reads a UPC-A, ZBar the 13 digits.
class BarcodeUpcaAsEan13Engines : public testing::Test {
protected:
    static void SetUpTestSuite() { barcodetest::useWechatModels(false); }
    // Builds a fresh group of the real engines with stdout captured. With zbarFirst the order is
    // ZBar, WeChat, ZXing; otherwise WeChat, ZXing, ZBar. The options are set after the capture
    // ends.
    static std::unique_ptr<BarcodeScannerGroup> group(bool zbarFirst, BarcodeGroupOptions choices) {
        testing::internal::CaptureStdout();
        std::vector<std::unique_ptr<BarcodeScanner>> members;
        if (zbarFirst)
            members.push_back(std::make_unique<BarcodeScannerZBar>(nullptr, nullptr, false));
        members.push_back(std::make_unique<BarcodeScannerWechat>(nullptr, nullptr, false));
        members.push_back(std::make_unique<BarcodeScannerZXing>(nullptr, nullptr, false));
        if (!zbarFirst)
            members.push_back(std::make_unique<BarcodeScannerZBar>(nullptr, nullptr, false));
        auto made =
            std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false, std::move(members));
        testing::internal::GetCapturedStdout();
        made->setOptions(choices);
        return made;
    }
    // An EAN-13 whose first digit is 0, the case where the two engines disagree on the form.
    const cv::Mat region_ =
        barcodesamples::region(BarcodeFormat::EAN13, "0012345678905", {400, 200});
};

TEST_F(BarcodeUpcaAsEan13Engines, SameTextWhicheverEngineReadsFirst) {
    BarcodeScannerZXing zxing(nullptr, nullptr, false);
    BarcodeScannerZBar zbar(nullptr, nullptr, false);
    // Preconditions: ZXing alone reports the 12-digit UPC-A and ZBar the 13 digits. Without them
    // the group checks below would prove nothing.
    ASSERT_EQ(textsOf(scanWith(zxing, region_)), std::vector<std::string>{"012345678905"});
    ASSERT_EQ(textsOf(scanWith(zbar, region_)), std::vector<std::string>{"0012345678905"});

    // Off, the form depends on which engine reads first.
    EXPECT_EQ(textsOf(scanWith(*group(false, choices(false, false)), region_)),
              std::vector<std::string>{"012345678905"});
    // With ZBar first, its 13-digit text wins the merge, since the 12-digit form is similar enough
    // to be dropped.
    EXPECT_EQ(textsOf(scanWith(*group(true, choices(false, false)), region_)),
              std::vector<std::string>{"0012345678905"});

    // With the option on, all four combinations of member order and fast order give the 13 digits.
    // The symbology is also named EAN-13, not just the text changed.
    for (const bool zbarFirst : {false, true}) {
        for (const bool fastOrder : {false, true}) {
            BarcodeGroupOptions on = choices(false, fastOrder);
            on.upcaAsEan13 = true;
            const std::vector<BarcodeResult> found = scanWith(*group(zbarFirst, on), region_);
            ASSERT_EQ(textsOf(found), std::vector<std::string>{"0012345678905"})
                << "zbar first " << zbarFirst << ", fast order " << fastOrder;
            EXPECT_EQ(barcodeSymbologyName(found[0].engine, found[0].symbology), "EAN-13");
        }
    }
}

TEST(BarcodeUpcaAsEan13, ThresholdSweepResultsChangeToo) {
    // A ZXing double that reads a UPC-A only on binarised regions.
    class UpcaOnBinarised : public BarcodeScanner {
    public:
        UpcaOnBinarised() : BarcodeScanner(nullptr, nullptr, false) {}
        // Answers only one-channel images, which here come only from the threshold retry that
        // param 100 starts. The conversion is therefore checked on retry results.
        void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override {
            if (item.image.channels() != 1) return;
            BarcodeResult result;
            result.text = "012345678905";
            result.engine = kBarcodeEngineZXing;
            result.symbology = static_cast<int32_t>(BarcodeFormat::UPCA);
            out.push_back(result);
        }
    };
    for (const bool fastOrder : {false, true}) {
        std::vector<std::string> calls;
        std::vector<std::unique_ptr<BarcodeScanner>> members;
        members.push_back(std::make_unique<OrderDouble>("wechat", calls, answers({})));
        members.push_back(std::make_unique<UpcaOnBinarised>());
        members.push_back(std::make_unique<OrderDouble>("zbar", calls, answers({})));
        BarcodeScannerGroup group(nullptr, nullptr, false, std::move(members));
        BarcodeGroupOptions on = choices(false, fastOrder);
        on.upcaAsEan13 = true;
        group.setOptions(on);
        // The group must report the 13-digit form even though no plain-scan result ever carried
        // it.
        EXPECT_EQ(textsOf(scanWith(group, linearRegion(), 100)),
                  std::vector<std::string>{"0012345678905"});
    }
}

// With every choice off the group gives the baseline chain's texts: fixed
// here per region, with the engine whose result is kept (WeChat's before
// ZXing's before ZBar's) and that engine's own points.
TEST(BarcodeBaselineBehaviour, ChoicesOffGiveTheBaselineTexts) {
    // The classic detector and all options off, so the group runs only the baseline chain.
    barcodetest::useWechatModels(false);
    testing::internal::CaptureStdout();
    BarcodeScannerGroup group(nullptr, nullptr, false);
    BarcodeScannerWechat wechat(nullptr, nullptr, false);
    testing::internal::GetCapturedStdout();
    BarcodeScannerZXing zxing(nullptr, nullptr, false);
    BarcodeScannerZBar zbar(nullptr, nullptr, false);
    group.setOptions(BarcodeGroupOptions());

    using Expected = std::vector<std::pair<std::string, int32_t>>;
    const std::string qr = "TARNWICK-QR-0001", code128 = "TW-128-4711", ean13 = "4006381333931",
                      dataMatrix = "DM-0042-TARN", pdf417 = "PDF417 TARNWICK 42",
                      aztec = "AZTEC-TARN-77";
    const int32_t byWechat = kBarcodeEngineWechat, byZXing = kBarcodeEngineZXing,
                  byZBar = kBarcodeEngineZBar;
    // One row per region. An empty list means the group reads nothing there with every choice off,
    // and this is asserted as firmly as a read.
    const std::map<std::string, Expected> expectedByName = {
        {"qr_200x200", {{qr, byWechat}}},
        {"code128_200x200", {{code128, byZXing}}},
        {"ean13_200x200", {{ean13, byZXing}}},
        {"datamatrix_200x200", {{dataMatrix, byZXing}}},
        {"pdf417_200x200", {{pdf417, byZXing}}},
        {"qr_800x600", {{qr, byWechat}}},
        {"code128_800x600", {{code128, byZXing}}},
        {"ean13_800x600", {{ean13, byZXing}}},
        {"datamatrix_800x600", {{dataMatrix, byZXing}}},
        {"pdf417_800x600", {{pdf417, byZXing}}},
        {"qr_turn30", {{qr, byWechat}}},
        {"qr_module2_turn30", {{qr, byZXing}}},
        {"qr_noise", {{qr, byWechat}}},
        {"qr_noise_turn40", {{qr, byWechat}}},
        {"code128_turn30", {}},
        {"code128_module2_turn30", {}},
        {"code128_noise", {{code128, byZXing}}},
        {"code128_noise_turn40", {}},
        {"ean13_turn30", {{ean13, byZXing}}},
        {"ean13_module2_turn30", {{ean13, byZXing}}},
        {"ean13_noise", {{ean13, byZXing}}},
        {"ean13_noise_turn40", {{ean13, byZBar}}},
        {"datamatrix_turn30", {{dataMatrix, byZXing}}},
        {"datamatrix_module2_turn30", {}},
        {"datamatrix_noise", {{dataMatrix, byZXing}}},
        {"datamatrix_noise_turn40", {}},
        {"pdf417_turn30", {}},
        {"pdf417_module2_turn30", {}},
        {"pdf417_noise", {{pdf417, byZXing}}},
        {"pdf417_noise_turn40", {}},
        {"aztec_turn30", {}},
        {"aztec_module2_turn30", {}},
        {"aztec_noise", {{aztec, byZXing}}},
        {"aztec_noise_turn40", {}},
        {"pair", {{"PAIR-QR", byWechat}, {ean13, byZXing}}},
    };

    // Standard regions, plus the varied ones whose names contain turn30 or noise, plus a
    // side-by-side QR and EAN-13.
    std::vector<barcodesamples::Region> regions = barcodesamples::standardRegions();
    for (const barcodesamples::Region& r : barcodesamples::variedRegions())
        if (r.name.find("turn30") != std::string::npos || r.name.find("noise") != std::string::npos)
            regions.push_back(r);
    regions.push_back(
        {"pair", BarcodeFormat::None, "",
         barcodesamples::sideBySide({barcodesamples::symbol(BarcodeFormat::QRCode, "PAIR-QR", 5),
                                     barcodesamples::symbol(BarcodeFormat::EAN13, ean13, 3, 80)})});
    // The count check ties the table to the region list: a new region without a row fails here.
    ASSERT_EQ(regions.size(), expectedByName.size());

    for (const barcodesamples::Region& region : regions) {
        SCOPED_TRACE(region.name);
        const auto expected = expectedByName.find(region.name);
        ASSERT_NE(expected, expectedByName.end());
        const std::vector<BarcodeResult> grouped = scanWith(group, region.image);
        Expected found;
        for (const BarcodeResult& result : grouped) found.emplace_back(result.text, result.engine);
        // Both text and engine must match, in order, so a change in which engine's result is kept
        // fails even when the text stays the same.
        ASSERT_EQ(found, expected->second);
        // Each kept result must carry exactly the points its engine reports alone for the same
        // text. With choices off, the group gives back the engine's points as they are.
        for (const BarcodeResult& result : grouped) {
            // The engine is picked by result.engine. Any value other than the WeChat or ZXing
            // number is checked against ZBar.
            BarcodeScanner& engine =
                result.engine == byWechat  ? static_cast<BarcodeScanner&>(wechat)
                : result.engine == byZXing ? static_cast<BarcodeScanner&>(zxing)
                                           : static_cast<BarcodeScanner&>(zbar);
            const std::vector<BarcodeResult> alone = scanWith(engine, region.image);
            const auto same = std::find_if(alone.begin(), alone.end(), [&](const BarcodeResult& r) {
                return r.text == result.text;
            });
            ASSERT_NE(same, alone.end()) << result.text;
            EXPECT_EQ(result.points, same->points) << result.text;
        }
    }
}

}  // namespace
