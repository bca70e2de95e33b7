/*
 * Exercises the Recognizer by driving it with test doubles. In most tests a Rig wires together a
 * manual frame source, a Sheet that collects the frame and result callbacks, and optionally a gate
 * that holds engine work until it is opened. A test starts the recognizer with params(), adds
 * triggers, and pushes frames through rig.source->deliver. It then blocks on rig.sheet.waitReports
 * before checking report names, box texts, and the pendingTriggers and framesInFlight counters.
 * Tests that need a part to fail build the Recognizer themselves with RecognizerFactories, then
 * check that start returns -1 and keeps neither the source nor the engines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "RecognizerDoubles.h"
#include "SceneMaker.h"
#include "TestSupport.h"

namespace {

using doubles::Report;
using doubles::Rig;

// Every test frame is 640 x 480, so a box starting at x = 700 lies wholly outside it.
const cv::Size kFrameSize(640, 480);

// A uniform BGR colour of (30, 60, 90) lets a test compare a reported pixel with this value after
// the caller has overwritten its own buffer.
cv::Mat plainFrame() {
    return cv::Mat(kFrameSize, CV_8UC3, cv::Scalar(30, 60, 90));
}

// Builds start parameters with OCR off and a folder capture named "frames"; the manual source
// records that name as opened. Mode 1 inspects only frames that find a pending trigger. Mode 0, as
// the continuous test shows, inspects one frame per second, and that frame also takes any waiting
// trigger.
RecParams params(std::vector<BoxConfig> boxes, int mode = 1) {
    RecParams p;
    p.mode = mode;
    p.captureType = CAPTURE_DIR;
    p.source = "frames";
    p.ocrEnabled = false;
    p.boxes = std::move(boxes);
    return p;
}

// A single barcode box, numbered 1, at x 10, y 10, 100 wide and 60 high, lies well inside the
// frame; in these tests its scanner reads "CODE".
std::vector<BoxConfig> oneBarcodeBox() {
    return {scene::box(1, BOX_BARCODE, {10, 10, 100, 60})};
}

// Output is captured around one delivery only, so a check on the returned text sees just the log
// lines that this frame caused.
std::string deliverCaptured(Rig& rig, const std::string& name) {
    testing::internal::CaptureStdout();
    rig.source->deliver(plainFrame(), name);
    return testing::internal::GetCapturedStdout();
}

// Seven frames reach the sheet. "before" is only shown, since no trigger is pending yet. f1 to f3
// each take one of the three triggers, and f4 to f6 are only shown, giving 1 + 6 = 7 frames and
// three reports.
TEST(Recognizer, TriggersAreConsumedOnePerAdmittedFrame) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    ASSERT_NE(rig.source, nullptr);
    EXPECT_EQ(rig.source->opened, "frames");

    rig.source->deliver(plainFrame(), "before");  // no trigger yet: shown only
    for (int i = 0; i < 3; ++i) rig.recognizer.trigger();
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 3u);
    for (int i = 1; i <= 6; ++i) rig.source->deliver(plainFrame(), "f" + std::to_string(i));

    // ASSERT stops the test if the three reports never arrive, so the counts below are read only
    // after the work has finished.
    ASSERT_TRUE(rig.sheet.waitReports(3));
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 0u);
    EXPECT_EQ(rig.sheet.frames(), 7);
    std::vector<std::string> names;
    for (const Report& r : rig.sheet.reports()) {
        names.push_back(r.name);
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.text(1), "CODE");
    }
    // Names are sorted before comparing, so the test does not rely on the order in which reports
    // come back.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f1", "f2", "f3"}));
}

// A trigger given before the first start is not counted, and neither is one given after
// stop(false).
TEST(Recognizer, TriggerIsIgnoredWhileStopped) {
    Rig rig;
    rig.recognizer.trigger();
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 0u);
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    rig.recognizer.trigger();
    rig.recognizer.stop(false);
    rig.recognizer.trigger();
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 0u);  // every start begins without triggers
}

// The "first image" line appears for the first frame delivered after start, and not for the
// second.
TEST(Recognizer, FirstImageIsLoggedOnce) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    EXPECT_NE(deliverCaptured(rig, "a").find("first image\n"), std::string::npos);
    EXPECT_EQ(deliverCaptured(rig, "b").find("first image"), std::string::npos);
}

// With mode 0, the "first" frame is inspected without any trigger. The ten "early" frames in the
// same second are only shown. "second", delivered after 1050 ms, is inspected, while "late", in
// that same new second, is not. Frames total 1 + 10 + 2 = 13.
TEST(Recognizer, ContinuousModeInspectsOneFramePerSecond) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox(), 0)), 0);
    const auto first = std::chrono::steady_clock::now();
    rig.source->deliver(plainFrame(), "first");
    ASSERT_TRUE(rig.sheet.waitReports(1));

    // A trigger given meanwhile waits for the next inspected frame.
    rig.recognizer.trigger();
    for (int i = 0; i < 10; ++i) rig.source->deliver(plainFrame(), "early");
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 1u);

    // The camera's pace, not a synchronisation: the next second begins.
    std::this_thread::sleep_until(first + std::chrono::milliseconds(1050));
    rig.source->deliver(plainFrame(), "second");
    rig.source->deliver(plainFrame(), "late");
    ASSERT_TRUE(rig.sheet.waitReports(2));
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 0u);

    const std::vector<Report> reports = rig.sheet.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "first");
    EXPECT_EQ(reports[1].name, "second");
    EXPECT_EQ(rig.sheet.frames(), 13);
}

// With this rig the gate holds every engine job until open() is called, so the triggered frames f1
// to f4 stay in flight. The fifth frame is refused with "Images overflow" and uses no trigger,
// leaving 6 - 4 = 2. Once the gate opens and four reports arrive, f6 takes one more, leaving 1.
TEST(Recognizer, FifthFrameOverflowsWhileFourAreInFlight) {
    Rig rig("", true);
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    for (int i = 0; i < 6; ++i) rig.recognizer.trigger();
    for (int i = 1; i <= 4; ++i) rig.source->deliver(plainFrame(), "f" + std::to_string(i));
    // Waits until at least one job has reached the gate, so framesInFlight is read while all four
    // are still held.
    ASSERT_TRUE(rig.gate->waitEntered(1));
    EXPECT_EQ(rig.recognizer.framesInFlight(), 4u);

    const std::string output = deliverCaptured(rig, "f5");
    EXPECT_NE(output.find("Images overflow\n"), std::string::npos) << output;
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 2u);  // left as it was

    rig.gate->open();
    ASSERT_TRUE(rig.sheet.waitReports(4));
    rig.source->deliver(plainFrame(), "f6");
    ASSERT_TRUE(rig.sheet.waitReports(5));
    EXPECT_EQ(rig.recognizer.pendingTriggers(), 1u);
    EXPECT_EQ(rig.sheet.reports().back().name, "f6");
}

// With only reference boxes there is nothing to read, so the triggered frame yields no report.
// setBoxes then changes the boxes while running, and the next triggered frame becomes the first
// and only report.
TEST(Recognizer, ProductOfReferenceBoxesOnlyReportsNothing) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params({scene::box(1, BOX_REFIMG, {0, 0, 100, 100}),
                                           scene::box(2, BOX_REFIMG, {10, 10, 50, 50})})),
              0);
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "ref only");
    // Nothing went to an engine: the job was dropped at once.
    EXPECT_EQ(rig.recognizer.framesInFlight(), 0u);

    rig.recognizer.setBoxes(oneBarcodeBox());
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "barcode");
    ASSERT_TRUE(rig.sheet.waitReports(1));
    EXPECT_EQ(rig.sheet.reports()[0].name, "barcode");
}

// Every configured box gets a result entry even when it reads nothing. Box 2 at x = 700 lies
// beyond the 640-wide frame, box 3 shrinks 100 x 60 by 0.001 to under one pixel, and box 4 is a
// reference box. Each keeps its type and has empty texts.
TEST(Recognizer, BoxOutsideTheFrameGivesAnEmptyResult) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params({scene::box(1, BOX_BARCODE, {10, 10, 100, 60}),
                                           scene::box(2, BOX_BARCODE, {700, 10, 50, 50}),
                                           scene::box(3, BOX_BARCODE, {20, 100, 100, 60}, 0.001f),
                                           scene::box(4, BOX_REFIMG, {0, 0, 60, 60})})),
              0);
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "f");
    ASSERT_TRUE(rig.sheet.waitReports(1));
    const Report report = rig.sheet.reports()[0];
    ASSERT_EQ(report.results.size(), 4u);
    EXPECT_EQ(report.text(1), "CODE");
    ASSERT_NE(report.box(2), nullptr);
    EXPECT_TRUE(report.box(2)->texts.empty());
    EXPECT_EQ(report.box(2)->boxType, BOX_BARCODE);
    // A scale that leaves no pixel reads nothing instead of failing.
    EXPECT_TRUE(report.box(3)->texts.empty());
    EXPECT_EQ(report.box(4)->boxType, BOX_REFIMG);
    EXPECT_TRUE(report.box(4)->texts.empty());
}

// The report still holds (30, 60, 90) at pixel (0, 0) although the delivered Mat was set to white
// right after delivery, so the report's pixels were taken before that overwrite.
TEST(Recognizer, ReportedFrameIsAPrivateCopy) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    rig.recognizer.trigger();
    cv::Mat frame = plainFrame();
    rig.source->deliver(frame, "f");
    frame.setTo(cv::Scalar::all(255));  // the source reuses its buffer
    ASSERT_TRUE(rig.sheet.waitReports(1));
    EXPECT_EQ(rig.sheet.reports()[0].frame.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 60, 90));
}

// stop(false) closes the source once but keeps the source, barcode group and OCR engine objects.
// The next start reopens that same source, so the changed capture type has no effect, and it keeps
// the OCR engine although ocrEnabled is now false. Only stop(true) releases all three.
TEST(Recognizer, StopWithoutReleaseKeepsSourceAndEngines) {
    Rig rig;
    RecParams p = params(oneBarcodeBox());
    p.ocrEnabled = true;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    ImgCapture* source = rig.recognizer.source();
    BarcodeScannerGroup* group = rig.recognizer.barcodeGroup();
    ocr* engine = rig.recognizer.ocrEngine();
    ASSERT_NE(engine, nullptr);

    rig.recognizer.stop(false);
    EXPECT_FALSE(rig.recognizer.running());
    EXPECT_EQ(rig.source->closeCount, 1);
    p.captureType = CAPTURE_OPENCV;  // ignored: the kept source is opened again
    p.ocrEnabled = false;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    EXPECT_EQ(rig.recognizer.source(), source);
    EXPECT_EQ(rig.recognizer.barcodeGroup(), group);
    EXPECT_EQ(rig.recognizer.ocrEngine(), engine);
    EXPECT_EQ(rig.source->openCount, 2);

    rig.recognizer.stop(true);
    EXPECT_EQ(rig.recognizer.source(), nullptr);
    EXPECT_EQ(rig.recognizer.barcodeGroup(), nullptr);
    EXPECT_EQ(rig.recognizer.ocrEngine(), nullptr);
}

// The job for "dropped" is still held at the gate when stop(false) is called, and framesInFlight
// falls to 0 at once. After the restart the gate opens, yet that job's result never reaches the
// sheet, so only "kept" is reported.
TEST(Recognizer, ResultsOfFramesDroppedByStopAreDiscarded) {
    Rig rig("", true);
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "dropped");
    ASSERT_TRUE(rig.gate->waitEntered(1));
    rig.recognizer.stop(false);
    EXPECT_EQ(rig.recognizer.framesInFlight(), 0u);

    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    rig.gate->open();
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "kept");
    ASSERT_TRUE(rig.sheet.waitReports(1));
    const std::vector<Report> reports = rig.sheet.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "kept");
}

// An OCR engine made by one start survives stop(false). After a restart with ocrEnabled false, OCR
// box 1 still reads "LINE" next to barcode box 2.
TEST(Recognizer, OcrEnabledOnceKeepsReadingOcrBoxes) {
    Rig rig;
    const std::vector<BoxConfig> boxes = {scene::box(1, BOX_OCR, {10, 10, 200, 40}),
                                          scene::box(2, BOX_BARCODE, {10, 100, 100, 60})};
    RecParams p = params(boxes);
    p.ocrEnabled = true;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    rig.recognizer.stop(false);
    p.ocrEnabled = false;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "f");
    ASSERT_TRUE(rig.sheet.waitReports(1));
    const Report report = rig.sheet.reports()[0];
    EXPECT_EQ(report.text(1), "LINE");
    EXPECT_EQ(report.box(1)->boxType, BOX_OCR);
    EXPECT_EQ(report.text(2), "CODE");
}

// With OCR never enabled no engine exists. The OCR box still appears in the report with its type
// and no texts, while the barcode box reads as usual.
TEST(Recognizer, OcrNeverEnabledGivesEmptyOcrResults) {
    Rig rig;
    ASSERT_EQ(rig.recognizer.start(params({scene::box(1, BOX_OCR, {10, 10, 200, 40}),
                                           scene::box(2, BOX_BARCODE, {10, 100, 100, 60})})),
              0);
    EXPECT_EQ(rig.recognizer.ocrEngine(), nullptr);
    rig.recognizer.trigger();
    rig.source->deliver(plainFrame(), "f");
    ASSERT_TRUE(rig.sheet.waitReports(1));
    const Report report = rig.sheet.reports()[0];
    ASSERT_NE(report.box(1), nullptr);
    EXPECT_EQ(report.box(1)->boxType, BOX_OCR);
    EXPECT_TRUE(report.box(1)->texts.empty());
    EXPECT_EQ(report.text(2), "CODE");
}

// Only the OCR factory is replaced. The engine it builds makes start return -1, and the recognizer
// ends up stopped, keeping neither an OCR engine nor a source.
TEST(Recognizer, FailedOcrInitialisationReleasesEverything) {
    doubles::Sheet sheet;
    Recognizer recognizer(&sheet, &doubles::Sheet::onFrame, &doubles::Sheet::onResult);
    RecognizerFactories factories;
    factories.ocrEngine = [](void* owner, OcrCallback callback) {
        return std::unique_ptr<ocr>(std::make_unique<doubles::FakeOcr>(owner, callback, -1));
    };
    recognizer.setFactories(std::move(factories));
    RecParams p = params(oneBarcodeBox());
    p.ocrEnabled = true;
    EXPECT_EQ(recognizer.start(p), -1);
    EXPECT_FALSE(recognizer.running());
    EXPECT_EQ(recognizer.ocrEngine(), nullptr);
    EXPECT_EQ(recognizer.source(), nullptr);
}

// No factories are set here, so the recognizer's own ones are used. Capture type 7 matches no
// known type, so start prints "Invalid capture type 7" and returns -1 with nothing kept.
TEST(Recognizer, UnknownCaptureTypeFailsAndReleases) {
    doubles::Sheet sheet;
    Recognizer recognizer(&sheet, &doubles::Sheet::onFrame, &doubles::Sheet::onResult);
    RecParams p = params(oneBarcodeBox());
    p.captureType = 7;
    testing::internal::CaptureStdout();
    const int code = recognizer.start(p);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, -1);
    EXPECT_NE(output.find("Invalid capture type 7\n"), std::string::npos) << output;
    EXPECT_FALSE(recognizer.running());
    EXPECT_EQ(recognizer.source(), nullptr);
    EXPECT_EQ(recognizer.barcodeGroup(), nullptr);
}

// The station's own folder sources, created from the capture type: the
// once-through walk and the looping one both feed the Recognizer.
class FolderCapture : public ::testing::TestWithParam<int> {};

// Only the barcode group is replaced, so the source is the recognizer's own folder source. For
// both folder capture types, one PNG in a temporary folder must come back as a report named by its
// full path.
TEST_P(FolderCapture, FeedsTheImagesOfTheFolder) {
    const std::string folder = testsupport::makeTempDir("frames");
    const std::string file = folder + "/frame.png";
    ASSERT_TRUE(cv::imwrite(file, plainFrame()));

    doubles::Sheet sheet;
    Recognizer recognizer(&sheet, &doubles::Sheet::onFrame, &doubles::Sheet::onResult);
    RecognizerFactories factories;
    factories.barcodeGroup = [](void* owner, BarcodeScanCallback callback) {
        return doubles::groupWith(owner, callback,
                                  std::make_unique<doubles::ConstantScanner>("CODE"));
    };
    recognizer.setFactories(std::move(factories));
    RecParams p = params(oneBarcodeBox(), 0);  // continuous: the first frame is inspected
    p.captureType = GetParam();
    p.source = folder;
    ASSERT_EQ(recognizer.start(p), 0);
    ASSERT_NE(recognizer.source(), nullptr);
    ASSERT_TRUE(sheet.waitReports(1));
    recognizer.stop(true);
    const Report report = sheet.reports()[0];
    EXPECT_EQ(report.name, file);
    EXPECT_EQ(report.text(1), "CODE");
}

INSTANTIATE_TEST_SUITE_P(Types, FolderCapture, ::testing::Values(CAPTURE_DIR, CAPTURE_DIR_LOOP));

// The replaced source refuses to open with code -1. start then prints that code, returns -1, and
// releases the source and the barcode group.
TEST(Recognizer, SourceThatCannotOpenFailsTheStart) {
    doubles::Sheet sheet;
    Recognizer recognizer(&sheet, &doubles::Sheet::onFrame, &doubles::Sheet::onResult);
    RecognizerFactories factories;
    factories.source = [](void* owner, FrameCallback callback, uint32_t rate) {
        auto source = std::make_unique<doubles::ManualSource>(owner, callback, rate);
        source->openCode = -1;
        return std::unique_ptr<ImgCapture>(std::move(source));
    };
    recognizer.setFactories(std::move(factories));
    testing::internal::CaptureStdout();
    const int code = recognizer.start(params(oneBarcodeBox()));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, -1);
    EXPECT_NE(output.find("open camera failed -1\n"), std::string::npos) << output;
    EXPECT_EQ(recognizer.source(), nullptr);
    EXPECT_EQ(recognizer.barcodeGroup(), nullptr);
}

// Values of 1 for fallback, engineOrder and upcaAsEan13 show up as true group options. A restart
// with fresh params sets them back to false, even though stop(false) keeps the same group object.
TEST(Recognizer, BarcodeChoicesReachTheGroup) {
    Rig rig;
    RecParams p = params(oneBarcodeBox());
    p.fallback = 1;
    p.engineOrder = 1;
    p.upcaAsEan13 = 1;
    ASSERT_EQ(rig.recognizer.start(p), 0);
    EXPECT_TRUE(rig.recognizer.barcodeGroup()->options().fallback);
    EXPECT_TRUE(rig.recognizer.barcodeGroup()->options().fastOrder);
    EXPECT_TRUE(rig.recognizer.barcodeGroup()->options().upcaAsEan13);
    rig.recognizer.stop(false);
    ASSERT_EQ(rig.recognizer.start(params(oneBarcodeBox())), 0);
    EXPECT_FALSE(rig.recognizer.barcodeGroup()->options().fallback);
    EXPECT_FALSE(rig.recognizer.barcodeGroup()->options().fastOrder);
    EXPECT_FALSE(rig.recognizer.barcodeGroup()->options().upcaAsEan13);
}

// cropBox gives a view, not a copy: its data starts at row 20, column 10 of the frame, which is
// the box's top-left corner.
TEST(Recognizer, CropBoxIsTheRegionRule) {
    const cv::Mat frame = plainFrame();
    const cv::Mat crop = Recognizer::cropBox(frame, scene::box(1, BOX_BARCODE, {10, 20, 100, 50}));
    EXPECT_EQ(crop.size(), cv::Size(100, 50));
    EXPECT_EQ(crop.data, frame.ptr(20, 10));
}

}  // namespace
