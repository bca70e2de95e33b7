/*
 * Checks the region preparation rules one by one. cropBox takes the bounding rectangle of a box's
 * points, clamps it to the frame and returns a view into the frame. prepareOcrRegion turns the
 * crop by the box's param, scales it, shrinks it to fit the frame and pastes it at the top-left of
 * a black canvas of frame size. prepareBarcodeRegion scales the crop with no frame limit but
 * within kMaxBarcodePixels. The alignment functions pick the last reference box and map four
 * located corners onto it, warping either the whole frame or only the rectangle that covers all
 * boxes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "RegionPrep.h"
#include "SceneMaker.h"

namespace {

// Sets the points directly rather than through scene::box, so a test can give any number of
// points, including zero, one, two, or points on one line; the box number is always 1.
BoxConfig boxWithPoints(std::vector<cv::Point> points, BoxType type = BOX_BARCODE,
                        float scale = 1.0f, int param = 0) {
    BoxConfig box;
    box.number = 1;
    box.type = type;
    box.scale = scale;
    box.param = param;
    box.points = std::move(points);
    return box;
}

// --- crop rule -----------------------------------------------------------------

struct CropCase {
    const char* name;
    std::vector<cv::Point> points;
    cv::Rect expected;  // empty: no crop
};

class CropRule : public ::testing::TestWithParam<CropCase> {};

// The rectangle runs from the smallest to the largest x and y without adding one, so points at x
// 10 and 110 give a width of 100.
TEST_P(CropRule, CutsTheClampedBoundingRectangle) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat crop = RegionPrep::cropBox(frame, boxWithPoints(GetParam().points));
    const cv::Rect& expected = GetParam().expected;
    if (expected.empty()) {
        EXPECT_TRUE(crop.empty()) << GetParam().name;
        return;
    }
    ASSERT_FALSE(crop.empty()) << GetParam().name;
    EXPECT_EQ(crop.size(), expected.size()) << GetParam().name;
    // A view into the frame, not a copy.
    EXPECT_EQ(crop.data, frame.ptr(expected.y, expected.x)) << GetParam().name;
}

// Clamping happens before the size is taken. "beyond right and bottom" spans x 600 to 700 and y
// 400 to 520; cut at 640 and 480, that gives 40 x 80. A region with no width, fewer than two
// points, or lying fully outside the frame gives an empty Mat.
INSTANTIATE_TEST_SUITE_P(
    Cases, CropRule,
    ::testing::Values(
        CropCase{"inside", {{10, 20}, {110, 20}, {110, 70}, {10, 70}}, {10, 20, 100, 50}},
        CropCase{"two points, negative start", {{-5, -5}, {50, 50}}, {0, 0, 50, 50}},
        CropCase{"beyond right and bottom", {{600, 400}, {700, 520}}, {600, 400, 40, 80}},
        CropCase{"unordered points", {{110, 70}, {10, 20}}, {10, 20, 100, 50}},
        CropCase{"right of the frame", {{700, 10}, {800, 10}, {800, 60}, {700, 60}}, {}},
        CropCase{"no points", {}, {}}, CropCase{"no width", {{30, 10}, {30, 90}}, {}},
        CropCase{"single point", {{30, 10}}, {}},
        CropCase{"above the frame", {{10, -50}, {60, -10}}, {}}));

// --- OCR preparation ---------------------------------------------------------------

// A region of w x h with a white dot in its top-left corner, in a 640 x 480 frame.
struct OcrFixture {
    cv::Mat frame;
    cv::Mat crop;
    BoxConfig box;
    // The box spans (0, 0) to (w, h), so the crop is the w x h corner of the frame. Because the
    // crop is a view, the white dot written into it also lands in the frame.
    OcrFixture(int w, int h, int param, float scale, cv::Size frameSize = {640, 480}) {
        frame = cv::Mat(frameSize, CV_8UC3, cv::Scalar(40, 80, 120));
        box = boxWithPoints({{0, 0}, {w, h}}, BOX_OCR, scale, param);
        crop = RegionPrep::cropBox(frame, box);
        crop.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
    }
};

struct OcrCase {
    const char* name;
    int width;
    int height;
    int param;
    float scale;
    cv::Size region;     // expected size of the pasted region
    cv::Point whiteDot;  // where the crop's top-left pixel lands (unscaled cases)
};

class OcrPreparation : public ::testing::TestWithParam<OcrCase> {};

// The canvas must match the frame's size and type. The frame colour (40, 80, 120) is not black, so
// the grey copy is zero only where nothing was pasted, and boundingRect of it is the pasted
// region.
TEST_P(OcrPreparation, TurnsScalesAndPastesIntoAFrameSizedCanvas) {
    const OcrCase& c = GetParam();
    OcrFixture f(c.width, c.height, c.param, c.scale);
    const cv::Mat canvas = RegionPrep::prepareOcrRegion(f.frame, f.box, f.crop);
    ASSERT_EQ(canvas.size(), f.frame.size()) << c.name;
    ASSERT_EQ(canvas.type(), CV_8UC3);
    // The region fills exactly its rectangle at the top-left; the rest is black.
    cv::Mat grey;
    cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::boundingRect(grey), cv::Rect(cv::Point(0, 0), c.region)) << c.name;
    // Scaled cases set whiteDot.x to -1 because resizing blends the dot with its neighbours; only
    // unscaled cases check its position.
    if (c.whiteDot.x >= 0) {
        EXPECT_EQ(canvas.at<cv::Vec3b>(c.whiteDot), cv::Vec3b(255, 255, 255)) << c.name;
    }
}

// A param of 90 turns clockwise: the crop's top-left pixel goes to (39, 0) of the 40 x 200 result.
// 180 sends it to (199, 39), and 270 sends it to (0, 199). Any other angle, such as 45, leaves the
// region unturned.
INSTANTIATE_TEST_SUITE_P(
    Cases, OcrPreparation,
    ::testing::Values(OcrCase{"unchanged", 200, 40, 0, 1.0f, {200, 40}, {0, 0}},
                      OcrCase{"other angle", 200, 40, 45, 1.0f, {200, 40}, {0, 0}},
                      OcrCase{"90 clockwise", 200, 40, 90, 1.0f, {40, 200}, {39, 0}},
                      OcrCase{"180", 200, 40, 180, 1.0f, {200, 40}, {199, 39}},
                      OcrCase{"270", 200, 40, 270, 1.0f, {40, 200}, {0, 199}},
                      OcrCase{"half", 200, 40, 0, 0.5f, {100, 20}, {-1, -1}},
                      // 3 x 300 = 900 > 640: enlarged only until the width is reached.
                      OcrCase{"tripled, capped by width", 300, 100, 0, 3.0f, {640, 213}, {-1, -1}},
                      // 3 x 100 = 300 > 480 is false but 3 x 200 = 600 > 480: height decides.
                      OcrCase{"tripled, capped by height", 100, 200, 0, 3.0f, {240, 480}, {-1, -1}},
                      // Turned 600 x 100 is 100 x 600, taller than the frame: shrunk to fit.
                      OcrCase{"turned too tall", 600, 100, 90, 1.0f, {80, 480}, {-1, -1}},
                      OcrCase{"turned too tall, 270", 600, 100, 270, 1.0f, {80, 480}, {-1, -1}},
                      // Products beyond the int range fit the frame like any other.
                      OcrCase{"huge scale", 300, 100, 0, 1e9f, {640, 213}, {-1, -1}},
                      OcrCase{"infinite scale", 300, 100, 0, INFINITY, {640, 213}, {-1, -1}}));

// A scale of 0.001 takes 200 x 40 below one pixel, and a negative scale gives no size at all; both
// yield an empty Mat instead of a canvas.
TEST(OcrPreparation, ScaleLeavingNoPixelGivesNothing) {
    OcrFixture f(200, 40, 0, 0.001f);
    EXPECT_TRUE(RegionPrep::prepareOcrRegion(f.frame, f.box, f.crop).empty());
    OcrFixture negative(200, 40, 0, -1.0f);
    EXPECT_TRUE(RegionPrep::prepareOcrRegion(negative.frame, negative.box, negative.crop).empty());
}

// Turning by 90 and doubling must not write back into the frame, which the crop views; every pixel
// stays as it was.
TEST(OcrPreparation, LeavesTheFrameUntouched) {
    OcrFixture f(200, 40, 90, 2.0f);
    const cv::Mat before = f.frame.clone();
    RegionPrep::prepareOcrRegion(f.frame, f.box, f.crop);
    EXPECT_EQ(cv::norm(before, f.frame, cv::NORM_INF), 0.0);
}

// --- barcode preparation -----------------------------------------------------------

TEST(BarcodePreparation, HalfScaleOf101By51Gives50By25) {
    // The halves are dropped: 101 x 0.5 = 50.5 gives 50, and 51 x 0.5 = 25.5 gives 25.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(9));
    const BoxConfig box = boxWithPoints({{10, 10}, {111, 61}}, BOX_BARCODE, 0.5f);
    const cv::Mat crop = RegionPrep::cropBox(frame, box);
    ASSERT_EQ(crop.size(), cv::Size(101, 51));
    EXPECT_EQ(RegionPrep::prepareBarcodeRegion(box, crop).size(), cv::Size(50, 25));
}

// A scale of 1 returns the crop itself with the same data, and the param of 120 turns nothing for
// a barcode box. A scale of 4 gives 360 x 320, larger than the 100 x 100 frame, and 0.005 leaves
// under one pixel, so the result is empty.
TEST(BarcodePreparation, UnitScaleKeepsTheCropAndLargeScalesAreNotCapped) {
    cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(9));
    BoxConfig box = boxWithPoints({{0, 0}, {90, 80}}, BOX_BARCODE, 1.0f, 120);
    const cv::Mat crop = RegionPrep::cropBox(frame, box);
    EXPECT_EQ(RegionPrep::prepareBarcodeRegion(box, crop).data, crop.data);
    box.scale = 4.0f;
    EXPECT_EQ(RegionPrep::prepareBarcodeRegion(box, crop).size(), cv::Size(360, 320));
    box.scale = 0.005f;
    EXPECT_TRUE(RegionPrep::prepareBarcodeRegion(box, crop).empty());
}

struct BudgetCase {
    const char* name;
    cv::Size crop;
    float scale;
};

class BarcodeBudget : public ::testing::TestWithParam<BudgetCase> {};

// The crop here is the whole single-channel frame. Whatever the scale, the region stays within
// kMaxBarcodePixels but uses more than 99 percent of it. It also keeps the crop's width-to-height
// ratio within 0.1 percent, even for a 1000 x 1 crop.
TEST_P(BarcodeBudget, HugeScalesStayWithinThePixelBudgetKeepingProportions) {
    const BudgetCase& c = GetParam();
    cv::Mat frame(c.crop, CV_8UC1, cv::Scalar::all(9));
    const BoxConfig box =
        boxWithPoints({{0, 0}, {c.crop.width, c.crop.height}}, BOX_BARCODE, c.scale);
    cv::Mat region;
    ASSERT_NO_THROW(region = RegionPrep::prepareBarcodeRegion(box, frame)) << c.name;
    ASSERT_FALSE(region.empty()) << c.name;
    const double pixels = static_cast<double>(region.total());
    EXPECT_LE(pixels, RegionPrep::kMaxBarcodePixels) << c.name;
    EXPECT_GT(pixels, 0.99 * RegionPrep::kMaxBarcodePixels) << c.name;
    const double aspect = static_cast<double>(c.crop.width) / c.crop.height;
    EXPECT_NEAR(static_cast<double>(region.cols) / region.rows, aspect, aspect * 1e-3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BarcodeBudget,
                         ::testing::Values(BudgetCase{"scale 100000", {120, 60}, 100000.0f},
                                           BudgetCase{"beyond int", {300, 100}, 1e9f},
                                           BudgetCase{"infinite", {90, 90}, INFINITY},
                                           BudgetCase{"one row", {1000, 1}, 1e5f}));

// 1920 x 1080 at scale 4 is 7680 x 4320, or 33,177,600 pixels, and comes back at that size, so the
// budget allows at least that many.
TEST(BarcodePreparation, WholeFullHdFrameAtTheLargestPanelScaleIsNotCapped) {
    cv::Mat frame(1080, 1920, CV_8UC1, cv::Scalar::all(9));
    const BoxConfig box = boxWithPoints({{0, 0}, {1920, 1080}}, BOX_BARCODE, 4.0f);
    EXPECT_EQ(RegionPrep::prepareBarcodeRegion(box, frame).size(), cv::Size(7680, 4320));
}

// Zero, negative, NaN and negative infinite scales each give an empty region, not an exception.
TEST(BarcodePreparation, UnusableScalesGiveNothing) {
    cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(9));
    for (float scale : {0.0f, -2.0f, NAN, -INFINITY}) {
        const BoxConfig box = boxWithPoints({{0, 0}, {90, 80}}, BOX_BARCODE, scale);
        EXPECT_TRUE(RegionPrep::prepareBarcodeRegion(box, RegionPrep::cropBox(frame, box)).empty())
            << scale;
    }
}

// --- alignment target ---------------------------------------------------------------

TEST(Alignment, LastReferenceBoxIsTheTarget) {
    const std::vector<BoxConfig> boxes = {
        scene::box(1, BOX_REFIMG, {0, 0, 100, 100}), scene::box(2, BOX_BARCODE, {0, 0, 10, 10}),
        scene::box(3, BOX_REFIMG, {50, 60, 200, 100}), scene::box(4, BOX_OCR, {0, 0, 10, 10})};
    // The result is the position in the list, 2, not the box number 3; with no reference box it is
    // -1.
    EXPECT_EQ(RegionPrep::lastReferenceBox(boxes), 2);
    EXPECT_EQ(RegionPrep::lastReferenceBox({boxes[1], boxes[3]}), -1);

    // The located corners map onto that box's first three points.
    const std::vector<cv::Point2f> located = {{10, 10}, {210, 10}, {210, 110}, {10, 110}};
    // The first located corner (10, 10) maps to the box's origin (50, 60). The third, (210, 110),
    // maps to (250, 160), the origin plus the box's 200 x 100 size.
    const cv::Mat transform = RegionPrep::alignmentTransform(located, boxes[2]);
    ASSERT_FALSE(transform.empty());
    std::vector<cv::Point2f> mapped;
    cv::transform(located, mapped, transform);
    EXPECT_NEAR(mapped[0].x, 50, 1e-3);
    EXPECT_NEAR(mapped[0].y, 60, 1e-3);
    EXPECT_NEAR(mapped[2].x, 250, 1e-3);
    EXPECT_NEAR(mapped[2].y, 160, 1e-3);
}

TEST(Alignment, UnusableReferenceBoxGivesNoFrame) {
    cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(1));
    const std::vector<cv::Point2f> located = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
    cv::Mat aligned;
    // A list whose only box is a barcode box has no reference box to align to.
    EXPECT_FALSE(RegionPrep::alignToReference(frame, {scene::box(1, BOX_BARCODE, {0, 0, 5, 5})},
                                              located, aligned));
    // Two points cannot define the target triangle.
    EXPECT_FALSE(RegionPrep::alignToReference(
        frame, {boxWithPoints({{0, 0}, {40, 40}}, BOX_REFIMG)}, located, aligned));
    // Neither can three points on one line.
    EXPECT_FALSE(RegionPrep::alignToReference(
        frame, {boxWithPoints({{0, 0}, {20, 0}, {40, 0}}, BOX_REFIMG)}, located, aligned));
    // None of the three failed calls wrote to the output Mat.
    EXPECT_TRUE(aligned.empty());
}

// Warping only the covering rectangle must give nearly the same pixels there as warping the whole
// frame. The boxes reach from x 100 to 330 and from y 100 to 290, and both ends count, so the
// cover is 231 x 191.
TEST(Alignment, CoveredWarpMatchesTheFullWarpInsideTheBoxes) {
    const cv::Mat frame = scene::makeBackground({640, 480}, 3);
    const std::vector<BoxConfig> boxes = {scene::box(1, BOX_REFIMG, {100, 100, 200, 150}),
                                          scene::box(2, BOX_BARCODE, {120, 130, 60, 40}),
                                          scene::box(3, BOX_OCR, {250, 260, 80, 30})};
    const std::vector<cv::Point2f> located = {
        {110.5f, 90.2f}, {305.1f, 120.7f}, {280.4f, 268.9f}, {86.0f, 240.0f}};
    cv::Mat full;
    cv::Mat covered;
    ASSERT_TRUE(RegionPrep::alignToReference(frame, boxes, located, full));
    ASSERT_TRUE(RegionPrep::alignCoveredBoxes(frame, boxes, located, covered));
    ASSERT_EQ(covered.size(), frame.size());
    const cv::Rect cover = RegionPrep::coveringRect(boxes, frame.size());
    EXPECT_EQ(cover, cv::Rect(100, 100, 231, 191));
    // Both warps sample the same source positions up to the warp's 1/32 pixel
    // fixed-point grid, so only sharp edges may differ a little.
    const double meanDifference =
        cv::norm(full(cover), covered(cover), cv::NORM_L1) / (cover.area() * 3.0);
    EXPECT_LT(meanDifference, 0.1);
    EXPECT_LE(cv::norm(full(cover), covered(cover), cv::NORM_INF), 16.0);
    // Outside the covered rectangle nothing was warped.
    EXPECT_EQ(cv::countNonZero(covered(cv::Rect(0, 0, 640, 100)).reshape(1)), 0);
}

}  // namespace
