// The scanner base (work items, repeat removal, callback) and the three
// engine adapters on generated regions.

#include <gtest/gtest.h>
#include <zbar.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "BarcodeSamples.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "BarcodeTestSupport.h"
#include "Log.h"

namespace {

using ZXing::BarcodeFormat;

// Returns a fixed list of texts for every region.
class FixedScanner : public BarcodeScanner {
public:
    // Passes true as the base's third argument, like the other scanner fed through push here; the
    // engine adapters that the tests call only through scan pass false.
    FixedScanner(void* owner, BarcodeScanCallback callback, std::vector<std::string> texts)
        : BarcodeScanner(owner, callback, true), texts_(std::move(texts)) {}
    // Stops the worker before texts_ is destroyed: the worker thread calls scan, which reads
    // texts_, and the base destructor runs only after the derived members are gone.
    ~FixedScanner() override { stopWorker(); }
    // Ignores the image and appends every listed text in order, repeats included, so any removal
    // the test sees is done by the base after scan returns.
    void scan(const BarcodeImg&, std::vector<BarcodeResult>& out) override {
        for (const std::string& text : texts_) {
            BarcodeResult result;
            result.text = text;
            out.push_back(result);
        }
    }

private:
    std::vector<std::string> texts_;
};

// Collects what the scanner's callback receives; record runs on the worker thread and waitFor on
// the test thread, so both go through mutex and changed.
struct CallbackLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> texts;
    std::vector<uint64_t> frames;
    std::vector<uint32_t> boxes;

    // Has the callback's signature; owner is the CallbackLog pointer given to the scanner's
    // constructor. Each call appends one entry to texts, frames and boxes, so the three vectors
    // stay the same length and line up by index.
    static int record(void* owner, const BarcodeImg&, uint64_t frame, uint32_t box,
                      const std::vector<BarcodeResult>& results) {
        auto* log = static_cast<CallbackLog*>(owner);
        std::lock_guard<std::mutex> lock(log->mutex);
        std::vector<std::string> texts;
        for (const BarcodeResult& result : results) texts.push_back(result.text);
        log->texts.push_back(texts);
        log->frames.push_back(frame);
        log->boxes.push_back(box);
        // Notifies only after the entry is stored, so a waiter's predicate sees the new size.
        log->changed.notify_all();
        return 0;
    }

    // Returns false if fewer than calls callbacks arrived within 10 seconds, so a stuck worker
    // fails the test instead of hanging it.
    bool waitFor(std::size_t calls) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return texts.size() >= calls; });
    }
};

std::vector<std::string> textsOf(const std::vector<BarcodeResult>& results) {
    std::vector<std::string> texts;
    for (const BarcodeResult& result : results) texts.push_back(result.text);
    return texts;
}

// Wraps an image as a work item for direct scan calls; frame 1 and box 3 are fixed and no test
// here checks them, while param defaults to 0.
BarcodeImg itemOf(const cv::Mat& image, int32_t param = 0) {
    BarcodeImg item;
    item.image = image;
    item.frameNumber = 1;
    item.boxId = 3;
    item.param = param;
    return item;
}

// QR at 6 px per module and Code 128 at 3 px per module, 90 px high, 40 px apart on one BGR
// canvas, so a single scan must find two symbologies.
cv::Mat qrAndCode128() {
    return barcodesamples::sideBySide(
        {barcodesamples::symbol(BarcodeFormat::QRCode, "QR-SIDE-1", 6),
         barcodesamples::symbol(BarcodeFormat::Code128, "C128-SIDE-2", 3, 90)},
        40);
}

// Two pushes with frames 7 and 8 and boxes 4 and 5: the fixed list A1, B2, A1, A2, B2 comes back
// as A1, B2, A2, keeping first occurrences in their order, and the frame and box of each push
// reach its callback unchanged.
TEST(BarcodeScannerProcess, RepeatsRemovedAndOneCallbackPerRegion) {
    CallbackLog log;
    FixedScanner scanner(&log, &CallbackLog::record, {"A1", "B2", "A1", "A2", "B2"});
    // The arguments after the image are frame number, box id and param, as the frames expected
    // below and FailingScanner's use of boxId and param bear out.
    scanner.push(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(255)), 7, 4, 0);
    scanner.push(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(255)), 8, 5, 0);
    ASSERT_TRUE(log.waitFor(2));
    // Texts that differ in one byte are both kept; exact repeats go.
    EXPECT_EQ(log.texts[0], (std::vector<std::string>{"A1", "B2", "A2"}));
    EXPECT_EQ(log.frames, (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(log.boxes, (std::vector<uint32_t>{4, 5}));
}

// An empty image still produces exactly one callback, with no results.
TEST(BarcodeScannerProcess, EmptyRegionStillCallsBack) {
    CallbackLog log;
    FixedScanner scanner(&log, &CallbackLog::record, {});
    scanner.push(cv::Mat(), 1, 1, 0);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_TRUE(log.texts[0].empty());
}

// Reads "PART" from every region, then fails on the regions marked by box
// id 1: with a standard exception, or with something else.
class FailingScanner : public BarcodeScanner {
public:
    FailingScanner(void* owner, BarcodeScanCallback callback)
        : BarcodeScanner(owner, callback, true) {}
    ~FailingScanner() override { stopWorker(); }
    // Appends PART before throwing, so the test can check that results gathered before a failure
    // still reach the callback.
    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override {
        BarcodeResult result;
        result.text = "PART";
        out.push_back(result);
        if (item.boxId != 1) return;
        // param 0 throws a std::exception subclass and any other param throws an int, so the
        // worker meets both a standard exception and a value of another type.
        if (item.param == 0) throw std::runtime_error("engine failure");
        throw 42;
    }
};

// Frame 1 throws runtime_error, frame 2 throws 42 and frame 3 (box 2) succeeds; all three
// callbacks arrive in push order, each with PART, so a throw neither drops its region's partial
// results nor stops the worker.
TEST(BarcodeScannerProcess, FailingScanStillCallsBackAndTheWorkerGoesOn) {
    CallbackLog log;
    FailingScanner scanner(&log, &CallbackLog::record);
    // Pixels are left uninitialised; FailingScanner never reads them.
    scanner.push(cv::Mat(10, 10, CV_8UC3), 1, 1, 0);
    scanner.push(cv::Mat(10, 10, CV_8UC3), 2, 1, 1);
    scanner.push(cv::Mat(10, 10, CV_8UC3), 3, 2, 0);
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.frames, (std::vector<uint64_t>{1, 2, 3}));
    for (const auto& texts : log.texts) EXPECT_EQ(texts, std::vector<std::string>{"PART"});
}

TEST(BarcodeScannerProcess, LogsSizeDurationAndEachText) {
    // Routes the log to a file under the application directory at debug level; the previous level
    // is saved so it can be restored afterwards.
    const std::string logPath = testsupport::appDirectory() + "/process-rec.log";
    const int level = logLevel();
    setLogLevel(LOG_DEBUG);
    setLogFile(logPath.c_str());
    CallbackLog log;
    {
        // The scanner lives in its own block so its destructor stops the worker, ending its log
        // writes, before the log file is closed and read.
        FixedScanner scanner(&log, &CallbackLog::record, {"T1", "T1"});
        // Swallows whatever the push prints to stdout; the captured text is fetched before the
        // assert so capture always ends.
        testing::internal::CaptureStdout();
        scanner.push(cv::Mat(12, 34, CV_8UC3, cv::Scalar::all(255)), 1, 1, 0);
        const bool called = log.waitFor(1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(called);
    }
    setLogFile(nullptr);
    setLogLevel(level);
    const std::string written = testsupport::readFile(logPath);
    EXPECT_NE(written.find(":DEBUG:BARC:"), std::string::npos) << written;
    // The Mat has 12 rows and 34 columns, so the size line gives width then height: 34 12.
    EXPECT_NE(written.find("barcode size 34 12,duration "), std::string::npos) << written;
    // Both texts are logged before the repeat is dropped.
    const std::size_t first = written.find("barcode text:T1\n");
    ASSERT_NE(first, std::string::npos) << written;
    // Starting the search after the first hit makes this match a second, distinct line.
    EXPECT_NE(written.find("barcode text:T1\n", first + 1), std::string::npos) << written;
}

TEST(BarcodeScannerProcess, DecodedTextCannotForgeALogLine) {
    const std::string logPath = testsupport::appDirectory() + "/forged-rec.log";
    const int level = logLevel();
    setLogLevel(LOG_DEBUG);
    setLogFile(logPath.c_str());
    // A text holding a newline followed by something shaped like a log line header; written raw,
    // it would start a line of its own.
    const std::string forged = "ABC\n26-12-05 07:10:09:123:FATAL:RECR:1:forged line";
    CallbackLog log;
    {
        // The second text carries a raw escape byte and a carriage return.
        FixedScanner scanner(&log, &CallbackLog::record, {forged, "CLEAR\x1b[2J\rX"});
        testing::internal::CaptureStdout();
        scanner.push(cv::Mat(12, 34, CV_8UC3, cv::Scalar::all(255)), 1, 1, 0);
        const bool called = log.waitFor(1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(called);
    }
    setLogFile(nullptr);
    setLogLevel(level);
    const std::string written = testsupport::readFile(logPath);
    // No line in the file may begin with the forged header, so the newline must not reach the file
    // raw.
    EXPECT_EQ(written.find("\n26-12-05 07:10:09:123:FATAL"), std::string::npos) << written;
    // The newline is written as a backslash followed by n, keeping the whole decoded text on its
    // own barcode text line.
    EXPECT_NE(written.find("barcode text:ABC\\n26-12-05 07:10:09:123:FATAL:RECR:1:forged line\n"),
              std::string::npos)
        << written;
    // The escape byte appears as the text \x1b and the carriage return as \r.
    EXPECT_NE(written.find("barcode text:CLEAR\\x1b[2J\\rX\n"), std::string::npos) << written;
    // No raw escape byte may appear anywhere in the file.
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    // The callback still gets the texts as they were read.
    EXPECT_EQ(log.texts[0], (std::vector<std::string>{forged, "CLEAR\x1b[2J\rX"}));
}

// removeExactRepeats compares texts only: results 0 and 2 share X but come from different engines,
// and the later one goes while the first keeps its engine. X followed by a zero byte is two bytes
// long and differs from X, so it stays; four results become X, Y and that text.
TEST(BarcodeScannerProcess, RepeatRemovalKeepsFirstOccurrenceOrder) {
    std::vector<BarcodeResult> results(4);
    results[0].text = "X";
    results[0].engine = kBarcodeEngineWechat;
    results[1].text = "Y";
    results[2].text = "X";
    results[2].engine = kBarcodeEngineZBar;
    results[3].text = std::string("X\0", 2);
    BarcodeScanner::removeExactRepeats(results);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].engine, kBarcodeEngineWechat);
    EXPECT_EQ(results[2].text, std::string("X\0", 2));
}

TEST(BarcodeScannerZXing, QrAndCode128InOneColourRegion) {
    // Null owner and callback with false: the tests call scan directly and expect no callback.
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(qrAndCode128()), out);
    ASSERT_EQ(out.size(), 2u);
    std::vector<std::string> texts = textsOf(out);
    // Sorted because the test does not fix the order of the two results.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"C128-SIDE-2", "QR-SIDE-1"}));
    for (const BarcodeResult& result : out) {
        EXPECT_EQ(result.engine, kBarcodeEngineZXing);
        EXPECT_EQ(result.points.size(), 4u);
        // The ZXing adapter reports quality as -1, and symbology carries the ZXing BarcodeFormat
        // value as an integer.
        EXPECT_FLOAT_EQ(result.quality, -1.0f);
        const auto format = static_cast<BarcodeFormat>(result.symbology);
        EXPECT_TRUE(format == BarcodeFormat::QRCode || format == BarcodeFormat::Code128);
    }
}

// scan must append to out, not clear it: the earlier entry stays first and the new result follows
// it.
TEST(BarcodeScannerZXing, AppendsWithoutTouchingEarlierResults) {
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out(1);
    out[0].text = "earlier";
    scanner.scan(itemOf(barcodesamples::symbol(BarcodeFormat::QRCode, "LATER", 5)), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "earlier");
    EXPECT_EQ(out[1].text, "LATER");
}

TEST(BarcodeScannerZXing, GreyAndFourChannelImagesAccepted) {
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    const cv::Mat grey = barcodesamples::symbol(BarcodeFormat::DataMatrix, "GREY-DM", 6);
    cv::Mat bgra;
    // A four-channel copy of the same grey symbol; both layouts must give exactly one result.
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    for (const cv::Mat& image : {grey, bgra}) {
        std::vector<BarcodeResult> out;
        scanner.scan(itemOf(image), out);
        ASSERT_EQ(out.size(), 1u) << image.channels() << " channels";
        EXPECT_EQ(out[0].text, "GREY-DM");
    }
}

TEST(BarcodeScannerZXing, WrongDepthOrChannelsLoggedAndSkipped) {
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    const cv::Mat grey = barcodesamples::symbol(BarcodeFormat::QRCode, "DEPTH", 5);
    cv::Mat wide, twoChannels;
    // The 16-bit copy is scaled by 256 to keep the contrast. OpenCV's depth code is 2 for 16-bit
    // unsigned and 0 for 8-bit unsigned, which the two expected log lines name.
    grey.convertTo(wide, CV_16U, 256.0);
    cv::merge(std::vector<cv::Mat>{grey, grey}, twoChannels);
    const struct {
        cv::Mat image;
        std::string line;
    } cases[] = {{wide, "Invalid image depth 2 or channels 1"},
                 {twoChannels, "Invalid image depth 0 or channels 2"}};
    for (const auto& c : cases) {
        std::vector<BarcodeResult> out;
        // Each rejection is logged to stdout with the zxing tag and adds nothing to out.
        testing::internal::CaptureStdout();
        scanner.scan(itemOf(c.image), out);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.empty());
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_NE(printed.find(":zxing:"), std::string::npos) << printed;
    }
}

TEST(BarcodeScannerZXing, SubMatrixViewDecoded) {
    // A blank 200 px block, then the QR symbol, so the symbol lies in the right part of the
    // canvas.
    const cv::Mat wide = barcodesamples::sideBySide(
        {cv::Mat(200, 200, CV_8UC1, cv::Scalar(255)),
         barcodesamples::symbol(BarcodeFormat::QRCode, "INNER-VIEW", 5)});
    // The right half only: rows of the view are not back to back.
    const cv::Mat view = wide(cv::Rect(230, 0, wide.cols - 230, wide.rows));
    // Guards the premise: a narrower column range of a Mat leaves gaps between rows, so decoding
    // it exercises an image whose row step exceeds its width.
    ASSERT_FALSE(view.isContinuous());
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(view), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "INNER-VIEW");
}

TEST(BarcodeScannerZXing, LightSymbolOnDarkGroundRead) {
    cv::Mat inverted;
    // Inverting gives light modules on a dark ground, which must still decode.
    cv::bitwise_not(barcodesamples::symbol(BarcodeFormat::QRCode, "INVERTED", 5), inverted);
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(inverted), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "INVERTED");
}

TEST(BarcodeScannerZXing, LargeRegionReadOnceThroughDownscale) {
    // A 1600 px wide region runs the downscaled pass too; the symbol found on
    // both levels is reported once, in full-size coordinates.
    const cv::Mat region =
        barcodesamples::regionWithModule(BarcodeFormat::Code128, "BIG-128", 8, cv::Size(1600, 500));
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(region), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "BIG-128");
    const cv::Rect box = cv::boundingRect(out[0].points);
    // A width over 600 px shows that the outline is in full-size coordinates, not those of the
    // downscaled pass.
    EXPECT_GT(box.width, 600);
}

// a's outline is a flat line at y 50 with no height, yet b's box from y 40 to 60 overlaps it, so
// the two count as the same symbol. An outline at y 300 to 320 does not overlap, and a change of
// one character or of format alone also makes them different.
TEST(BarcodeScannerZXing, SameSymbolNeedsFormatTextAndOverlap) {
    BarcodeResult a;
    a.text = "123456";
    a.symbology = static_cast<int32_t>(BarcodeFormat::Code128);
    a.points = {{10, 50}, {200, 50}, {200, 50}, {10, 50}};
    BarcodeResult b = a;
    b.points = {{30, 40}, {210, 40}, {210, 60}, {30, 60}};
    EXPECT_TRUE(BarcodeScannerZXing::sameSymbol(a, b));
    BarcodeResult elsewhere = a;
    elsewhere.points = {{10, 300}, {200, 300}, {200, 320}, {10, 320}};
    EXPECT_FALSE(BarcodeScannerZXing::sameSymbol(a, elsewhere));
    BarcodeResult otherText = b;
    otherText.text = "123457";
    EXPECT_FALSE(BarcodeScannerZXing::sameSymbol(a, otherText));
    BarcodeResult otherFormat = b;
    otherFormat.symbology = static_cast<int32_t>(BarcodeFormat::Code39);
    EXPECT_FALSE(BarcodeScannerZXing::sameSymbol(a, otherFormat));
}

TEST(BarcodeScannerZBar, Code128WithTypeQualityAndOutline) {
    BarcodeScannerZBar scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    // region scales the symbol to about 70 percent of a 400 x 200 canvas, its default fill.
    scanner.scan(itemOf(barcodesamples::region(BarcodeFormat::Code128, "ZB-128", {400, 200})), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "ZB-128");
    EXPECT_EQ(out[0].engine, kBarcodeEngineZBar);
    // For ZBar, symbology holds ZBar's own symbol type rather than a ZXing format, and quality is
    // positive.
    EXPECT_EQ(out[0].symbology, static_cast<int32_t>(zbar::ZBAR_CODE128));
    EXPECT_GT(out[0].quality, 0.0f);
    EXPECT_FALSE(out[0].points.empty());
}

TEST(BarcodeScannerZBar, BinarisedGreyAndSubMatrixScanned) {
    const cv::Mat colour =
        barcodesamples::region(BarcodeFormat::EAN13, "4006381333931", {400, 200});
    cv::Mat grey, binary;
    // A thresholded grey image, and a view of the grey image starting 10 rows in and 20 rows
    // shorter, must both read as EAN-13.
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, binary, 128, 255, cv::THRESH_BINARY);
    const cv::Mat view = grey(cv::Rect(0, 10, grey.cols, grey.rows - 20));
    BarcodeScannerZBar scanner(nullptr, nullptr, false);
    for (const cv::Mat& image : {binary, view}) {
        std::vector<BarcodeResult> out;
        scanner.scan(itemOf(image), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, "4006381333931");
        EXPECT_EQ(out[0].symbology, static_cast<int32_t>(zbar::ZBAR_EAN13));
    }
}

TEST(BarcodeScannerZBar, DataWithZeroByteKeptWhole) {
    // Five bytes with a zero in the middle; the result must keep all five, not stop at the zero.
    const std::string text("AB\0CD", 5);
    BarcodeScannerZBar scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(barcodesamples::regionWithModule(BarcodeFormat::Code128, text, 3,
                                                         cv::Size(400, 200))),
                 out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, text);
}

// Empty, 16-bit one-channel and 8-bit two-channel images each add nothing; out is shared by the
// three calls, so an empty out at the end covers all of them.
TEST(BarcodeScannerZBar, UnsupportedImagesAddNothing) {
    BarcodeScannerZBar scanner(nullptr, nullptr, false);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(cv::Mat()), out);
    scanner.scan(itemOf(cv::Mat(50, 50, CV_16UC1, cv::Scalar(0))), out);
    scanner.scan(itemOf(cv::Mat(50, 50, CV_8UC2, cv::Scalar(0, 0))), out);
    EXPECT_TRUE(out.empty());
}

TEST(BarcodeScannerWechat, CornersTruncatedTowardZero) {
    // Rows are x, y pairs. Truncation goes toward zero: 10.9 gives 10, -0.5 gives 0, 3.99 gives 3
    // and -1.7 gives -1, where flooring would give -1 and -2.
    const cv::Mat corners =
        (cv::Mat_<float>(4, 2) << 10.9f, -0.5f, 20.2f, 3.99f, -1.7f, 7.0f, 0.0f, 100.5f);
    EXPECT_EQ(BarcodeScannerWechat::cornersFromMatrix(corners),
              (std::vector<cv::Point>{{10, 0}, {20, 3}, {-1, 7}, {0, 100}}));
}

// Every WeChat case runs with the CNN models and with the classic detector.
class BarcodeScannerWechatModels : public testing::TestWithParam<bool> {
protected:
    // Copies the model files into the application's model folder when the parameter is true and
    // removes them when it is false; skips when models are wanted but the shared data lacks them.
    void SetUp() override {
        if (!barcodetest::useWechatModels(GetParam()))
            GTEST_SKIP() << "WeChat QR model files not in the shared data folder";
    }
    // Removes any copied models so later tests start without them.
    void TearDown() override { barcodetest::useWechatModels(false); }
};

TEST_P(BarcodeScannerWechatModels, TwoQrCodesGiveTwoResults) {
    // The constructor's output is captured: without models it prints Initialization failed, and
    // with them it prints no such line.
    testing::internal::CaptureStdout();
    BarcodeScannerWechat scanner(nullptr, nullptr, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanner.usesModels(), GetParam());
    // A detector is present in both modes; usesModels tells which one was loaded.
    EXPECT_TRUE(scanner.hasDetector());
    EXPECT_EQ(printed.find("Initialization failed: ") != std::string::npos, !GetParam()) << printed;

    // Two QR codes 60 px apart on one canvas.
    const cv::Mat region =
        barcodesamples::sideBySide({barcodesamples::symbol(BarcodeFormat::QRCode, "WECHAT-ONE", 6),
                                    barcodesamples::symbol(BarcodeFormat::QRCode, "WECHAT-TWO", 6)},
                                   60);
    std::vector<BarcodeResult> out;
    scanner.scan(itemOf(region), out);
    std::vector<std::string> texts = textsOf(out);
    std::sort(texts.begin(), texts.end());
    if (GetParam()) {
        EXPECT_EQ(texts, (std::vector<std::string>{"WECHAT-ONE", "WECHAT-TWO"}));
    } else {
        // The classic detector stops at the first symbol it decodes.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0] == "WECHAT-ONE" || texts[0] == "WECHAT-TWO") << texts[0];
    }
    for (const BarcodeResult& result : out) {
        EXPECT_EQ(result.engine, kBarcodeEngineWechat);
        // Every result here carries symbology 0, quality -1 and four corners.
        EXPECT_EQ(result.symbology, 0);
        EXPECT_EQ(result.points.size(), 4u);
        EXPECT_FLOAT_EQ(result.quality, -1.0f);
    }
}

TEST_P(BarcodeScannerWechatModels, LinearCodeAndBlankRegionGiveNothing) {
    testing::internal::CaptureStdout();
    BarcodeScannerWechat scanner(nullptr, nullptr, false);
    testing::internal::GetCapturedStdout();
    std::vector<BarcodeResult> out;
    // A Code 128 region, a white canvas and an empty image all give nothing; the shared out proves
    // it for all three.
    scanner.scan(itemOf(barcodesamples::region(BarcodeFormat::Code128, "ONLY-128", {400, 200})),
                 out);
    scanner.scan(itemOf(cv::Mat(200, 200, CV_8UC3, cv::Scalar::all(255))), out);
    scanner.scan(itemOf(cv::Mat()), out);
    EXPECT_TRUE(out.empty());
}

// A one-channel image must be accepted in both modes.
TEST_P(BarcodeScannerWechatModels, GreyRegionRead) {
    testing::internal::CaptureStdout();
    BarcodeScannerWechat scanner(nullptr, nullptr, false);
    testing::internal::GetCapturedStdout();
    std::vector<BarcodeResult> out;
    const cv::Mat grey = barcodesamples::symbol(BarcodeFormat::QRCode, "GREY-QR", 5);
    scanner.scan(itemOf(grey), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "GREY-QR");
}

// Names each case WithModels or ClassicDetector instead of an index.
INSTANTIATE_TEST_SUITE_P(, BarcodeScannerWechatModels, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithModels")
                                               : std::string("ClassicDetector");
                         });

}  // namespace
