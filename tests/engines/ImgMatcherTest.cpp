/*
 * Checks ImgMatcher and its ECC refinement on synthetic scenes. SceneMaker builds a 400 x 300 card
 * carrying a QR and a Code 128 symbol and places it on a textured 1280 x 720 background through a
 * known homography, whose corners give the ground truth. Table-driven tests first pin the static
 * rules: how many matches feed the homography, which outlines are plausible, the fast path's
 * shrink factor and feature filter, and the inlier threshold. Then match and matchFast run on
 * whole frames, and the worker is driven through push, with the Reports callbacks supplying the
 * reference and recording each located frame. The last groups measure corner error for fast
 * alignment, refineOutline and ImgMatcherEcc against the true pose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImgMatcher.h"
#include "ImgMatcherEcc.h"
#include "SceneMaker.h"

namespace {

// Card and frame sizes shared by the scene builders and by the expected corners.
const cv::Size kCardSize(400, 300);
const cv::Size kFrameSize(1280, 720);

const cv::Mat& card() {
    // Built once with seed 7 and reused by every test, so all see the same pixels; the QR sits at
    // 20, 20 in a 120 x 120 box and the Code 128 at 170, 200 in a 210 x 80 box.
    static const cv::Mat image =
        scene::makeCard(kCardSize, 7,
                        {{"TW-0001", ZXing::BarcodeFormat::QRCode, {20, 20, 120, 120}},
                         {"CODE128-42", ZXing::BarcodeFormat::Code128, {170, 200, 210, 80}}});
    return image;
}

const cv::Mat& background() {
    // Built once with seed 11 at frame size; tests clone it before drawing on it.
    static const cv::Mat image = scene::makeBackground(kFrameSize, 11);
    return image;
}

// --- rules of the matcher ---------------------------------------------------

struct CountCase {
    std::size_t matches;
    std::size_t used;
};

class HomographyMatchCount : public ::testing::TestWithParam<CountCase> {};

// Each row maps a match count to the number used: 12 to 15 use 12, 16 to 23 use 16, 24 to 31 use
// 24, and 32 or more use 32, so 23 matches use 16.
TEST_P(HomographyMatchCount, UsesTheBestNByMatchCount) {
    EXPECT_EQ(ImgMatcher::homographyMatchCount(GetParam().matches), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Table, HomographyMatchCount,
                         ::testing::Values(CountCase{12, 12}, CountCase{15, 12}, CountCase{16, 16},
                                           CountCase{23, 16}, CountCase{24, 24}, CountCase{31, 24},
                                           CountCase{32, 32}, CountCase{100, 32}));

// The corners in order, and whether plausibleOutline must accept them.
struct OutlineCase {
    const char* name;
    std::vector<cv::Point2f> corners;
    bool plausible;
};

class PlausibleOutline : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(PlausibleOutline, JudgesShapeAndArea) {
    // Reference of 100 x 100 pixels: accepted areas 2500 to 40000.
    EXPECT_EQ(ImgMatcher::plausibleOutline(GetParam().corners, 10000.0), GetParam().plausible)
        << GetParam().name;
}

// A NaN coordinate must make the outline implausible rather than pass the area and shape checks.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Against the area of 10000, 50 x 50 gives 2500 and 200 x 200 gives 40000, both accepted, so the
// bounds are inclusive; 49 x 50 gives 2450 and 201 x 200 gives 40200, both rejected. The turned
// square has two diagonals of 140 and an area of 9800.
INSTANTIATE_TEST_SUITE_P(
    Table, PlausibleOutline,
    ::testing::Values(
        OutlineCase{"same square", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true},
        // The reference's corners turn clockwise on screen; a camera never
        // sees the product mirrored.
        OutlineCase{"mirrored order", {{0, 0}, {0, 100}, {100, 100}, {100, 0}}, false},
        OutlineCase{"mirrored and moved", {{600, 100}, {500, 100}, {500, 200}, {600, 200}}, false},
        OutlineCase{"turned and moved", {{500, 100}, {570, 170}, {500, 240}, {430, 170}}, true},
        OutlineCase{"quarter area", {{0, 0}, {50, 0}, {50, 50}, {0, 50}}, true},
        OutlineCase{"four times", {{0, 0}, {200, 0}, {200, 200}, {0, 200}}, true},
        OutlineCase{"too small", {{0, 0}, {49, 0}, {49, 50}, {0, 50}}, false},
        OutlineCase{"too large", {{0, 0}, {201, 0}, {201, 200}, {0, 200}}, false},
        OutlineCase{"crossing itself", {{0, 0}, {100, 100}, {100, 0}, {0, 100}}, false},
        OutlineCase{"concave", {{0, 0}, {100, 0}, {30, 30}, {0, 100}}, false},
        OutlineCase{"collapsed to a line", {{0, 0}, {100, 0}, {200, 0}, {300, 0}}, false},
        OutlineCase{"not a number", {{0, 0}, {100, 0}, {100, kNan}, {0, 100}}, false},
        OutlineCase{"three corners", {{0, 0}, {100, 0}, {100, 100}}, false}));

// By these cases the shrink is 4 once the smaller side reaches 300 and 3 below that, in either
// orientation: 300 x 1000 gives 4 and 400 x 299 gives 3.
TEST(ImgMatcherRules, FastPathSearchesLargeReferencesAtAQuarter) {
    EXPECT_EQ(ImgMatcher::fastShrink({400, 300}), 4);
    EXPECT_EQ(ImgMatcher::fastShrink({300, 1000}), 4);
    EXPECT_EQ(ImgMatcher::fastShrink({400, 299}), 3);
    EXPECT_EQ(ImgMatcher::fastShrink({120, 90}), 3);
}

TEST(ImgMatcherRules, FastPathMatchesOnlyFeaturesTheReducedFrameCanShow) {
    // At a third of the resolution, features of 6 px and more are kept
    // (SIFT's smallest, 2 px, three times over) as long as enough remain for
    // a match; at a quarter, those of 8 px and more.
    std::vector<cv::KeyPoint> keypoints;
    // 30 keypoints alternating by index: even ones 6 px, odd ones 8 px.
    for (int i = 0; i < 30; ++i) keypoints.emplace_back(0.0f, 0.0f, i % 2 ? 8.0f : 6.0f);
    EXPECT_EQ(ImgMatcher::fastReferenceFeatures(keypoints, 3).size(), 30u);
    // At a quarter the 6 px features drop out, and all 15 kept indices are odd.
    const std::vector<std::size_t> kept = ImgMatcher::fastReferenceFeatures(keypoints, 4);
    ASSERT_EQ(kept.size(), 15u);
    for (std::size_t i : kept) EXPECT_EQ(i % 2, 1u);

    keypoints.resize(22);  // 11 large ones: too few, all are kept
    EXPECT_EQ(ImgMatcher::fastReferenceFeatures(keypoints, 4).size(), 22u);
}

// Both conditions apply. 8 of 12 passes and 7 of 12 fails on the count; 16 of 32 passes and 15 of
// 32 fails on the half; 0 of 0 fails.
TEST(ImgMatcherRules, InliersMustBeEightAndHalfOfTheMatchesUsed) {
    EXPECT_TRUE(ImgMatcher::enoughInliers(8, 12));
    EXPECT_FALSE(ImgMatcher::enoughInliers(7, 12));
    EXPECT_TRUE(ImgMatcher::enoughInliers(16, 32));
    EXPECT_FALSE(ImgMatcher::enoughInliers(15, 32));
    EXPECT_FALSE(ImgMatcher::enoughInliers(0, 0));
}

// --- baseline matching --------------------------------------------------------

TEST(ImgMatcherMatch, UnchangedReferenceIsFoundAtItsOffset) {
    // The card is pasted unscaled at 300, 200, so its corners are that offset plus 400 x 300,
    // clockwise from the top left, as in the expected list.
    cv::Mat frame = background().clone();
    card().copyTo(frame(cv::Rect(cv::Point(300, 200), kCardSize)));
    std::vector<cv::Point2f> corners;
    // match returns 1 when the card is found; the other tests show 0 with corners left empty when
    // it is not.
    ASSERT_EQ(ImgMatcher::match(frame, card(), corners), 1);
    const std::vector<cv::Point2f> expected = {{300, 200}, {700, 200}, {700, 500}, {300, 500}};
    EXPECT_LT(scene::cornerError(corners, expected), 1.0);
}

TEST(ImgMatcherMatch, BlankFrameHasTooFewMatches) {
    // A uniform grey frame gives no features, so matching stops at the count check and prints that
    // fewer than 12 matches were found.
    const cv::Mat blank(kFrameSize, CV_8UC3, cv::Scalar::all(128));
    std::vector<cv::Point2f> corners;
    testing::internal::CaptureStdout();
    const int located = ImgMatcher::match(blank, card(), corners);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(located, 0);
    EXPECT_TRUE(corners.empty());
    EXPECT_NE(output.find("matches.size() less than 12\n"), std::string::npos) << output;
}

TEST(ImgMatcherMatch, FrameWithoutTheCardIsRejectedInBothModes) {
    // matchFast needs an instance; it has no owner or callbacks because no worker is used.
    ImgMatcher fast(nullptr, nullptr, nullptr, ALIGN_FAST);
    for (int mode : {ALIGN_FULL, ALIGN_FAST}) {
        std::vector<cv::Point2f> corners;
        testing::internal::CaptureStdout();
        // On the background alone, both paths fail at the outline check, which prints implausible
        // homography.
        const int located = mode == ALIGN_FAST ? fast.matchFast(background(), card(), corners)
                                               : ImgMatcher::match(background(), card(), corners);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(located, 0) << "mode " << mode;
        EXPECT_TRUE(corners.empty()) << "mode " << mode;
        EXPECT_NE(output.find("implausible homography\n"), std::string::npos) << output;
    }
}

// Round blobs of several sizes, apart from each other: a blob's features
// read the same in a mirror, so a mirrored card matches the card blob for blob.
cv::Mat blobCard() {
    // 36 blobs drawn with fixed seed 5, centres at least 24 px from every edge and more than 46 px
    // apart. Radii of 10 to 19 never reach a neighbour, since 19 plus 19 is below 46, and grey
    // levels of 0 to 119 stand out from the 235 ground.
    cv::Mat image(kCardSize, CV_8UC3, cv::Scalar::all(235));
    cv::RNG rng(5);
    std::vector<cv::Point> centres;
    while (centres.size() < 36) {
        const cv::Point c(rng.uniform(24, kCardSize.width - 24),
                          rng.uniform(24, kCardSize.height - 24));
        bool apart = true;
        // Rejects a centre within 46 px of any earlier one; the loop ends only once 36 have been
        // placed.
        for (const cv::Point& other : centres) apart = apart && cv::norm(c - other) > 46.0;
        if (!apart) continue;
        centres.push_back(c);
        const int radius = rng.uniform(10, 20);
        cv::circle(image, c, radius, cv::Scalar::all(rng.uniform(0, 120)), cv::FILLED, cv::LINE_AA);
    }
    return image;
}

TEST(ImgMatcherMatch, MirroredCardIsRejectedInBothModes) {
    const cv::Mat card = blobCard();
    cv::Mat mirrored;
    // Flipping about the vertical axis mirrors the card left to right.
    cv::flip(card, mirrored, 1);
    cv::Mat frame = background().clone();
    mirrored.copyTo(frame(cv::Rect(cv::Point(420, 210), kCardSize)));
    cv::Mat upright = background().clone();
    // A control frame with the same card unmirrored at the same place.
    card.copyTo(upright(cv::Rect(cv::Point(420, 210), kCardSize)));

    ImgMatcher fast(nullptr, nullptr, nullptr, ALIGN_FAST);
    for (int mode : {ALIGN_FULL, ALIGN_FAST}) {
        std::vector<cv::Point2f> corners;
        testing::internal::CaptureStdout();
        // The same card unmirrored is found: the blobs alone are enough.
        const int found = mode == ALIGN_FAST ? fast.matchFast(upright, card, corners)
                                             : ImgMatcher::match(upright, card, corners);
        // Cleared so the emptiness check below speaks only of the mirrored frame.
        corners.clear();
        const int located = mode == ALIGN_FAST ? fast.matchFast(frame, card, corners)
                                               : ImgMatcher::match(frame, card, corners);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(found, 1) << "mode " << mode;
        EXPECT_EQ(located, 0) << "mode " << mode;
        EXPECT_TRUE(corners.empty()) << "mode " << mode;
        // The mirror is caught at the outline check, since mirrored corners turn the other way, as
        // the plausibleOutline table shows.
        EXPECT_NE(output.find("implausible homography\n"), std::string::npos) << output;
    }
}

// --- the worker ---------------------------------------------------------------

struct Reports {
    // Bridges the worker's callbacks to the test: provide hands out the reference and aligned
    // records reports, both under mutex because they run on the worker thread.
    std::mutex mutex;
    std::condition_variable changed;
    cv::Mat reference;
    std::vector<uint64_t> numbers;
    std::vector<std::string> names;
    std::vector<std::vector<cv::Point2f>> corners;
    uint64_t failOn = 0;  // the handler throws for this frame number

    static void provide(void* owner, cv::Mat& out) {
        auto* self = static_cast<Reports*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Hands out a clone, so the worker never shares the test's reference; an empty reference
        // leaves out untouched.
        if (!self->reference.empty()) out = self->reference.clone();
    }
    static void aligned(void* owner, const cv::Mat&, const char* name, uint64_t number,
                        const std::vector<cv::Point2f>& located) {
        auto* self = static_cast<Reports*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Throws before recording, so a failed frame never appears in numbers.
        if (number == self->failOn) throw std::runtime_error("handler failed");
        self->numbers.push_back(number);
        self->names.push_back(name);
        self->corners.push_back(located);
        self->changed.notify_all();
    }
    // Waits up to 60 seconds for one frame number rather than a count, since frames without the
    // card are never reported.
    bool waitFor(uint64_t number) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
        });
    }
};

cv::Mat posedFrame(double angle, cv::Point2d centre, cv::Mat* homography = nullptr) {
    // The pose maps the card into the frame at the given centre and angle; it is handed back so
    // tests can compute the true corners.
    const cv::Mat pose = scene::pose(kCardSize, centre, angle);
    if (homography) *homography = pose;
    return scene::placeCard(background(), card(), pose);
}

TEST(ImgMatcherWorker, ReportsOnlyFramesWithTheReference) {
    Reports reports;
    reports.reference = card();
    ImgMatcher matcher(&reports, &Reports::provide, &Reports::aligned);
    cv::Mat pose;
    // A 12 degree turn with the centre off the pixel grid.
    const cv::Mat withCard = posedFrame(12.0, {640.4, 360.6}, &pose);
    testing::internal::CaptureStdout();
    matcher.push(withCard, "one", 1);
    matcher.push(background(), "two", 2);
    matcher.push(withCard, "three", 3);
    // Waiting for frame 3 and then expecting exactly 1 and 3 shows that frame 2 was handled
    // without a report.
    const bool reported = reports.waitFor(3);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported);
    std::lock_guard<std::mutex> lock(reports.mutex);
    EXPECT_EQ(reports.numbers, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(reports.names, (std::vector<std::string>{"one", "three"}));
    // The default mode must land within 1.5 px of the true corners.
    EXPECT_LT(scene::cornerError(reports.corners[0], scene::placedCorners(kCardSize, pose)), 1.5);
}

TEST(ImgMatcherWorker, BaselineModeReportsTheCornersOfTheBaselineMatch) {
    Reports reports;
    reports.reference = card();
    ImgMatcher matcher(&reports, &Reports::provide, &Reports::aligned, ALIGN_FULL);
    const cv::Mat frame = posedFrame(-18.0, {700.2, 330.9});
    std::vector<cv::Point2f> direct;
    ASSERT_EQ(ImgMatcher::match(frame, card(), direct), 1);
    matcher.push(frame, "f", 5);
    ASSERT_TRUE(reports.waitFor(5));
    std::lock_guard<std::mutex> lock(reports.mutex);
    // In full mode the worker reports exactly the corners that match gives for the same frame.
    EXPECT_EQ(reports.corners[0], direct);
}

TEST(ImgMatcherWorker, FailuresEndOnlyTheirFrame) {
    Reports reports;
    reports.reference = card();
    // The handler throws for frame 1, so frame 1 appears only in the worker's log output.
    reports.failOn = 1;
    ImgMatcher matcher(&reports, &Reports::provide, &Reports::aligned, ALIGN_FAST);
    const cv::Mat frame = posedFrame(6.0, {640.5, 360.5});
    // SIFT cannot read pixels of five channels.
    cv::Mat unreadable(kFrameSize, CV_64FC(5));
    // Filling through a one-channel view reaches all five channels, which a four-element
    // cv::Scalar cannot.
    unreadable.reshape(1).setTo(1.0);
    testing::internal::CaptureStdout();
    matcher.push(frame, "handler throws", 1);
    matcher.push(unreadable, "unreadable", 2);
    matcher.push(frame, "fine", 3);
    const bool reported = reports.waitFor(3);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported);
    EXPECT_NE(output.find("handler failed"), std::string::npos) << output;
    EXPECT_NE(output.find("match failed"), std::string::npos) << output;
    std::lock_guard<std::mutex> lock(reports.mutex);
    // Frame 1 failed in the handler and frame 2 in matching, both logged, yet frame 3 is still
    // reported, so a failure costs only its own frame.
    EXPECT_EQ(reports.numbers, (std::vector<uint64_t>{3}));
}

TEST(ImgMatcherWorker, EmptyReferenceDropsTheFrameSilently) {
    Reports reports;  // no reference
    ImgMatcher matcher(&reports, &Reports::provide, &Reports::aligned);
    testing::internal::CaptureStdout();
    matcher.push(posedFrame(0.0, {640, 360}), "a", 1);
    matcher.stopWorker();  // finishes the item in hand
    const std::string output = testing::internal::GetCapturedStdout();
    // Read without the lock because the worker has stopped; the absence of matching messages shows
    // the frame was dropped before matching began.
    EXPECT_TRUE(reports.numbers.empty());
    EXPECT_EQ(output.find("matches.size()"), std::string::npos);
    EXPECT_EQ(output.find("homography"), std::string::npos);
}

// --- fast alignment -------------------------------------------------------------

struct PoseCase {
    double angle;
    double x;
    double y;
};

class FastAlignment : public ::testing::TestWithParam<PoseCase> {};

// Fast alignment must reach a corner error under 0.05 px against the placed corners.
TEST_P(FastAlignment, LocatesTheCardWithinATwentiethOfAPixel) {
    const PoseCase& p = GetParam();
    cv::Mat pose;
    const cv::Mat frame = posedFrame(p.angle, {p.x, p.y}, &pose);
    const std::vector<cv::Point2f> truth = scene::placedCorners(kCardSize, pose);
    ImgMatcher matcher(nullptr, nullptr, nullptr, ALIGN_FAST);
    std::vector<cv::Point2f> corners;
    ASSERT_EQ(matcher.matchFast(frame, card(), corners), 1);
    EXPECT_LT(scene::cornerError(corners, truth), 0.05);
}

// Turns of up to 25 degrees either way, with centres off the pixel grid.
INSTANTIATE_TEST_SUITE_P(Poses, FastAlignment,
                         ::testing::Values(PoseCase{0.0, 640.0, 360.0},
                                           PoseCase{25.0, 600.3, 380.7},
                                           PoseCase{-25.0, 700.6, 340.2},
                                           PoseCase{9.5, 450.5, 300.5}));

cv::Mat grey(const cv::Mat& image) {
    cv::Mat out;
    cv::cvtColor(image, out, cv::COLOR_BGR2GRAY);
    return out;
}

struct RefineCase {
    const char* name;
    double shift;   // how far the coarse outline lies off the truth, pixels
    bool textured;  // false: the frame is blank, ECC cannot work
    bool refined;
};

class RefineOutline : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineOutline, KeepsTheCoarseOutlineUnlessECCImprovesItModestly) {
    const RefineCase& c = GetParam();
    cv::Mat pose;
    const cv::Mat frame = c.textured ? posedFrame(11.0, {640.3, 360.8}, &pose)
                                     : cv::Mat(kFrameSize, CV_8UC3, cv::Scalar::all(90));
    // The blank frame has no pose of its own, so the same pose is built to derive the coarse
    // corners.
    if (!c.textured) pose = scene::pose(kCardSize, {640.3, 360.8}, 11.0);
    const cv::Mat coarse =
        (cv::Mat_<double>(3, 3) << 1, 0, c.shift, 0, 1, c.shift * 0.5, 0, 0, 1) * pose;
    const std::vector<cv::Point2f> coarseCorners = scene::placedCorners(kCardSize, coarse);
    std::vector<cv::Point2f> corners;
    const bool refined =
        ImgMatcher::refineOutline(grey(card()), grey(frame), coarse, coarseCorners, corners);
    EXPECT_EQ(refined, c.refined) << c.name;
    if (c.refined) {
        EXPECT_LT(scene::cornerError(corners, scene::placedCorners(kCardSize, pose)), 0.05)
            << c.name;
    } else {
        EXPECT_EQ(corners, coarseCorners) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefineOutline,
                         ::testing::Values(RefineCase{"close", 2.5, true, true},
                                           RefineCase{"far off", 40.0, true, false},
                                           RefineCase{"blank frame", 2.5, false, false}));

// The refinement on its own: the card placed with a known pose, the start a
// few pixels off, the frame's contrast and brightness changed, part of the
// card outside the frame.
struct EccCase {
    const char* name;
    double offset;  // how far the start lies off the truth, pixels
    double gain;    // frame = gain * scene + lift
    double lift;
    cv::Point2d centre;  // the card's centre in the 1280 x 720 frame
    bool converges;
};

class EccRefinement : public ::testing::TestWithParam<EccCase> {};

TEST_P(EccRefinement, FindsThePoseWithinATwentiethOfAPixel) {
    const EccCase& c = GetParam();
    // The card turned 13 degrees about the case's centre.
    const cv::Mat pose = scene::pose(kCardSize, c.centre, 13.0);
    cv::Mat frame = grey(scene::placeCard(background(), card(), pose));
    // Applies gain and lift in place, saturating to 8 bits; gain 0 with lift 90 leaves a uniform
    // 90 with no contrast.
    frame.convertTo(frame, CV_8U, c.gain, c.lift);
    const ImgMatcherEcc ecc(grey(card()), 8.0f, 5);
    // A start that is shifted, turned a little and slightly perspective.
    const cv::Mat error = (cv::Mat_<double>(3, 3) << 1.003, -0.004, c.offset, 0.002, 0.997,
                           -0.7 * c.offset, 2e-6, -1e-6, 1.0);
    // The start is the error matrix applied after the true pose; refine updates homography in
    // place.
    cv::Mat homography = error * pose;
    const std::vector<cv::Point2f> truth = scene::placedCorners(kCardSize, pose);
    const bool converged = ecc.refine(frame, homography, 50, 1e-6);
    // Only converging cases are checked for accuracy; the no-contrast case must report failure.
    ASSERT_EQ(converged, c.converges) << c.name;
    if (converged) {
        EXPECT_LT(scene::cornerError(scene::placedCorners(kCardSize, homography), truth), 0.05)
            << c.name;
    }
}

// The fourth case puts the centre 79.5 px from the right edge of the 1280 px frame, so part of the
// card falls outside it; the last has gain 0, so the frame is flat.
INSTANTIATE_TEST_SUITE_P(
    Cases, EccRefinement,
    ::testing::Values(EccCase{"one pixel", 1.0, 1.0, 0.0, {640.3, 360.8}, true},
                      EccCase{"six pixels", 6.0, 1.0, 0.0, {640.3, 360.8}, true},
                      EccCase{"darker, less contrast", 3.0, 0.6, 20.0, {640.3, 360.8}, true},
                      EccCase{"a third outside the frame", 2.0, 1.0, 0.0, {1200.5, 360.8}, true},
                      EccCase{"no contrast", 2.0, 0.0, 90.0, {640.3, 360.8}, false}));

TEST(EccRefinement, NeedsAnEightBitGreyReferenceAndWindow) {
    // A three-channel reference and a 16 x 16 grey crop each give an empty refiner.
    EXPECT_TRUE(ImgMatcherEcc(card(), 8.0f, 5).empty());  // three channels
    EXPECT_TRUE(ImgMatcherEcc(grey(card())(cv::Rect(0, 0, 16, 16)), 8.0f, 5).empty());
    const ImgMatcherEcc ecc(grey(card()), 8.0f, 5);
    ASSERT_FALSE(ecc.empty());
    cv::Mat homography = cv::Mat::eye(3, 3, CV_64F);
    // A three-channel frame is refused, and the homography is left exactly as it was, the
    // identity.
    EXPECT_FALSE(ecc.refine(card(), homography, 50, 1e-6));
    EXPECT_EQ(cv::norm(homography, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
}

// One matcher is reused: after matching the first card, it must still locate a different card
// (seed 99, no symbols) precisely, so whatever it keeps about the reference has to follow the new
// one.
TEST(FastAlignmentCache, FollowsAChangedReference) {
    ImgMatcher matcher(nullptr, nullptr, nullptr, ALIGN_FAST);
    const cv::Mat other = scene::makeCard(kCardSize, 99, {});
    std::vector<cv::Point2f> corners;
    ASSERT_EQ(matcher.matchFast(posedFrame(5.0, {640, 360}), card(), corners), 1);

    const cv::Mat pose = scene::pose(kCardSize, {500.5, 400.5}, -10.0);
    const cv::Mat frame = scene::placeCard(background(), other, pose);
    corners.clear();
    ASSERT_EQ(matcher.matchFast(frame, other, corners), 1);
    EXPECT_LT(scene::cornerError(corners, scene::placedCorners(kCardSize, pose)), 0.05);
}

}  // namespace
