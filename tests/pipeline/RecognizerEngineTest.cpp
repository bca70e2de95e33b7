// The Recognizer with its real engines: the scanner group, the OCR engine and
// the reference matcher, on generated frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Log.h"
#include "OcrModelFiles.h"
#include "RecognizerDoubles.h"
#include "SceneMaker.h"
#include "TextLineRenderer.h"

namespace {

using scene::card;
using scene::codes;
using scene::kCardOrigin;
using scene::kCardSize;

using doubles::Report;

const cv::Size kFrameSize(1280, 720);

const cv::Mat& background() {
    static const cv::Mat image = scene::makeBackground(kFrameSize, 31);
    return image;
}

// The real scanner group and OCR engine; frames from a hand-fed source.
struct RealRig {
    doubles::Sheet sheet;
    Recognizer recognizer{&sheet, &doubles::Sheet::onFrame, &doubles::Sheet::onResult};
    doubles::ManualSource* source = nullptr;

    RealRig() {
        RecognizerFactories factories;
        factories.source = [this](void* owner, FrameCallback callback, uint32_t rate) {
            auto created = std::make_unique<doubles::ManualSource>(owner, callback, rate);
            source = created.get();
            return std::unique_ptr<ImgCapture>(std::move(created));
        };
        recognizer.setFactories(std::move(factories));
    }
};

RecParams alignedProduct(int align) {
    RecParams p;
    p.mode = 1;
    p.captureType = CAPTURE_DIR;
    p.ocrEnabled = false;
    p.align = align;
    p.reference = card();
    p.boxes = {scene::box(1, BOX_REFIMG, {kCardOrigin, kCardSize}),
               scene::box(2, BOX_BARCODE, scene::shifted(codes()[0].area, kCardOrigin)),
               scene::box(3, BOX_BARCODE, scene::shifted(codes()[1].area, kCardOrigin))};
    return p;
}

class AlignedRecognizer : public ::testing::TestWithParam<int> {};

TEST_P(AlignedRecognizer, ReadsTheBoxesOfAMovedAndTurnedProduct) {
    RealRig rig;
    ASSERT_EQ(rig.recognizer.start(alignedProduct(GetParam())), 0);
    const cv::Mat moved =
        scene::placeCard(background(), card(), scene::pose(kCardSize, {820.5, 400.2}, 21.0));

    testing::internal::CaptureStdout();
    rig.recognizer.trigger();
    rig.source->deliver(background(), "empty");  // no product: located nowhere
    rig.recognizer.trigger();
    rig.source->deliver(moved, "moved");
    const bool reported = rig.sheet.waitReports(1);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported);
    ASSERT_NE(rig.recognizer.matcher(), nullptr);
    EXPECT_EQ(rig.recognizer.matcher()->alignMode(), GetParam());
    EXPECT_NE(output.find("implausible homography\n"), std::string::npos);

    const std::vector<Report> reports = rig.sheet.reports();
    ASSERT_EQ(reports.size(), 1u);  // the empty frame gave no aligned frame and no report
    EXPECT_EQ(reports[0].name, "moved");
    ASSERT_EQ(reports[0].results.size(), 3u);
    EXPECT_EQ(reports[0].text(2), "TW-0001");
    EXPECT_EQ(reports[0].text(3), "CODE128-42");
    EXPECT_TRUE(reports[0].box(1)->texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, AlignedRecognizer, ::testing::Values(0, 1));

TEST(AlignedRecognizer, FrameWithoutTheProductIsNeverReported) {
    RealRig rig;
    ASSERT_EQ(rig.recognizer.start(alignedProduct(0)), 0);
    testing::internal::CaptureStdout();
    rig.recognizer.trigger();
    rig.source->deliver(background(), "empty");
    // The matcher's worker is stopped after it has finished the frame in hand.
    rig.recognizer.stop(true);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rig.sheet.reports().empty());
}

// The aligned frame is dispatched on the matcher's thread: a box scale from a
// damaged configuration must not end that thread (and the process with it).
TEST(AlignedRecognizer, HugeBoxScaleOnTheMatchersThreadIsRead) {
    doubles::Rig rig;
    RecParams p = alignedProduct(ALIGN_FAST);
    p.boxes[1].scale = 100000.0f;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    const cv::Mat moved =
        scene::placeCard(background(), card(), scene::pose(kCardSize, {700.5, 380.2}, -9.0));
    rig.recognizer.trigger();
    testing::internal::CaptureStdout();
    rig.source->deliver(moved, "moved");
    const bool reported = rig.sheet.waitReports(1);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported);
    const Report report = rig.sheet.reports()[0];
    EXPECT_EQ(report.text(2), "CODE");
    EXPECT_EQ(report.text(3), "CODE");
}

TEST(AlignedRecognizer, FramesWaitingForTheMatcherCountAsInFlight) {
    doubles::Rig rig("", true);
    RecParams p = alignedProduct(0);
    ASSERT_EQ(rig.recognizer.start(p), 0);
    const cv::Mat moved =
        scene::placeCard(background(), card(), scene::pose(kCardSize, {700.5, 380.2}, -9.0));
    for (int i = 0; i < 6; ++i) rig.recognizer.trigger();
    // Whatever the matcher has finished waits at the closed gate, and at most
    // the frame in the matcher's hands is not counted: by the sixth frame at
    // the latest one overflows, long before the matcher has worked through
    // the frames queued to it.
    testing::internal::CaptureStdout();
    for (int i = 1; i <= 6; ++i) rig.source->deliver(moved, "f" + std::to_string(i));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Images overflow\n"), std::string::npos) << output;
    EXPECT_GE(rig.recognizer.pendingTriggers(), 1u);
    rig.gate->open();
}

TEST(AlignedRecognizer, FrameInTheMatchersHandsCountsAsInFlight) {
    doubles::Rig rig("", true);
    ASSERT_EQ(rig.recognizer.start(alignedProduct(ALIGN_FAST)), 0);
    const cv::Mat moved =
        scene::placeCard(background(), card(), scene::pose(kCardSize, {700.5, 380.2}, -9.0));
    for (int i = 0; i < 6; ++i) rig.recognizer.trigger();
    // Each frame is delivered once the matcher has taken the one before into
    // its hands; the closed gate keeps every dispatched frame in the table.
    // Four frames are held at any time, whether by the matcher or by the
    // table, so the fifth and sixth overflow.
    testing::internal::CaptureStdout();
    for (int i = 1; i <= 6; ++i) {
        if (i > 1) {
            ASSERT_TRUE(doubles::eventually([&] {
                ImgMatcher* matcher = rig.recognizer.matcher();
                return matcher && matcher->pendingCount() == 0;
            }));
        }
        rig.source->deliver(moved, "f" + std::to_string(i));
        EXPECT_LE(rig.recognizer.framesInFlight(), Recognizer::kMaxFramesInFlight);
    }
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 2u) << output;
    ASSERT_TRUE(doubles::eventually([&] { return rig.recognizer.framesInFlight() == 4; }));

    rig.gate->open();
    ASSERT_TRUE(rig.sheet.waitReports(4));
    std::vector<std::string> names;
    for (const Report& report : rig.sheet.reports()) names.push_back(report.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
}

TEST(RecognizerOcr, EnabledOnceThenDisabledStillReadsText) {
    ASSERT_TRUE(ocrmodels::install(std::string(appDir()) + "/model"));
    RealRig rig;
    cv::Mat frame(kFrameSize, CV_8UC3, cv::Scalar(225, 225, 225));
    textlines::LineStyle style;
    const cv::Mat line = textlines::renderLine("LOT 4711", style);
    const cv::Rect where(cv::Point(100, 200), line.size());
    line.copyTo(frame(where));

    RecParams p;
    p.captureType = CAPTURE_DIR;
    p.ocrEnabled = true;
    p.boxes = {scene::box(1, BOX_OCR, where)};
    ASSERT_EQ(rig.recognizer.start(p), 0);
    rig.recognizer.stop(false);
    p.ocrEnabled = false;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    rig.recognizer.trigger();
    rig.source->deliver(frame, "text");
    ASSERT_TRUE(rig.sheet.waitReports(1));
    const Report report = rig.sheet.reports()[0];
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].boxType, BOX_OCR);
    EXPECT_EQ(report.text(1), "LOT 4711");
}

}  // namespace
