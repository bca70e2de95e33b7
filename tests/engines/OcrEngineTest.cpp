/*
 * Tests the OCR engine wrapper by building an engine with a Collector as owner and
 * Collector::onResults as its callback, pushing images tagged with a frame number and box id, and
 * then waiting on the Collector until the callbacks arrive. The fixture installs the model files
 * before each test, because several tests delete them, and it resets the log target afterwards.
 * Two small ocr subclasses replace recognize with a fixed line or a thrower, so log escaping and
 * failure handling can be checked without models. The checks cover the text read, the ids and
 * image passed through, repeated and failing init, log content, and how destruction deals with
 * queued frames.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "Log.h"
#include "OcrModelFiles.h"
#include "TestSupport.h"
#include "TextLineRenderer.h"
#include "ocrpp.h"

namespace {

using namespace std::chrono_literals;

// SetUp installs the models into this directory, and some tests remove it to make init fail.
std::string modelDirectory() {
    return std::string(appDir()) + "/model";
}

// Collects the callbacks of one engine.
struct Collector {
    // One recorded callback; the image is kept as a cv::Mat header, so a test can compare its data
    // pointer with that of the pushed canvas.
    struct Call {
        cv::Mat image;
        uint64_t frameNumber;
        uint32_t boxId;
        std::vector<OcrResult> results;
    };

    // The owner is the Collector pointer given to the engine constructor. The call is recorded
    // under the lock and waiters are woken, so a test blocked in waitFor sees it; it always
    // returns 0.
    static int onResults(void* owner, const OCRImg& item, uint64_t frameNumber, uint32_t boxId,
                         const std::vector<OcrResult>& results) {
        auto* self = static_cast<Collector*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({item.image, frameNumber, boxId, results});
        self->changed.notify_all();
        return 0;
    }

    // Returns false on timeout, so ASSERT_TRUE fails instead of hanging. The predicate also covers
    // calls recorded before the wait starts.
    bool waitFor(std::size_t count, std::chrono::seconds timeout = 30s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return calls.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
};

class OcrEngine : public ::testing::Test {
protected:
    // Runs before every test, so a test that deleted models leaves none missing for the next.
    void SetUp() override { ASSERT_TRUE(ocrmodels::install(modelDirectory())); }

    // Each call makes a new temporary directory; the returned path is read after the test resets
    // the log with setLogFile(nullptr).
    std::string captureLogTo(const std::string& name) {
        const std::string path = testsupport::makeTempDir("log") + "/" + name;
        setLogFile(path.c_str());
        return path;
    }
    // Restores the log target even when an assertion ended the test early.
    void TearDown() override { setLogFile(nullptr); }
};

// Expects exactly one callback carrying ids 7 and 3 and the very buffer pushed, with one line
// whose text matches, a score of at least 0.6 and four corner points.
TEST_F(OcrEngine, ReadsARegionAndReportsItOnce) {
    Collector collector;
    ocrpp engine(&collector, &Collector::onResults);
    ASSERT_EQ(engine.init(), 0);
    textlines::LineStyle style;
    style.pixelSize = 36;
    const cv::Mat region = textlines::renderLine("LOT 2024-0917", style);
    const cv::Mat canvas = textlines::padOnCanvas(region);
    engine.push(canvas, 7, 3);
    ASSERT_TRUE(collector.waitFor(1));
    std::lock_guard<std::mutex> lock(collector.mutex);
    ASSERT_EQ(collector.calls.size(), 1u);
    const Collector::Call& call = collector.calls[0];
    EXPECT_EQ(call.frameNumber, 7u);
    EXPECT_EQ(call.boxId, 3u);
    EXPECT_EQ(call.image.data, canvas.data);
    ASSERT_EQ(call.results.size(), 1u);
    EXPECT_EQ(call.results[0].text, "LOT 2024-0917");
    EXPECT_GE(call.results[0].score, 0.6f);
    ASSERT_EQ(call.results[0].points.size(), 4u);
    const cv::Rect found = cv::boundingRect(call.results[0].points);
    const cv::Rect ink = textlines::inkBox(region, style);
    // The found box must cover more than 80% of the ink box, in integer arithmetic: an ink box of
    // 400 by 40 has area 16000, so the overlap must exceed 12800.
    EXPECT_GT((found & ink).area(), ink.area() * 8 / 10) << found << " vs " << ink;
}

// A black frame with one light patch, then an all-black frame: each must still produce exactly one
// callback, with no lines.
TEST_F(OcrEngine, RegionWithoutTextGivesOneCallbackWithNoLines) {
    Collector collector;
    ocrpp engine(&collector, &Collector::onResults);
    ASSERT_EQ(engine.init(), 0);
    cv::Mat canvas(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    canvas(cv::Rect(0, 0, 320, 90)).setTo(cv::Scalar::all(210));
    engine.push(canvas, 1, 1);
    // Same box id but a later frame number, so calls[1] can be told apart by frameNumber.
    engine.push(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0)), 2, 1);
    ASSERT_TRUE(collector.waitFor(2));
    std::lock_guard<std::mutex> lock(collector.mutex);
    ASSERT_EQ(collector.calls.size(), 2u);
    EXPECT_TRUE(collector.calls[0].results.empty());
    EXPECT_TRUE(collector.calls[1].results.empty());
    EXPECT_EQ(collector.calls[1].frameNumber, 2u);
}

TEST_F(OcrEngine, SecondInitReturnsZeroWithoutLoadingAgain) {
    Collector collector;
    ocrpp engine(&collector, &Collector::onResults);
    ASSERT_EQ(engine.init(), 0);
    // Were the models read again, their absence would fail the second call.
    std::filesystem::remove_all(modelDirectory());
    // The second init must succeed with the models gone, and the push below must still read text.
    EXPECT_EQ(engine.init(), 0);
    textlines::LineStyle style;
    engine.push(textlines::padOnCanvas(textlines::renderLine("SN 5-9981", style)), 1, 2);
    ASSERT_TRUE(collector.waitFor(1));
    std::lock_guard<std::mutex> lock(collector.mutex);
    ASSERT_EQ(collector.calls[0].results.size(), 1u);
    EXPECT_EQ(collector.calls[0].results[0].text, "SN 5-9981");
}

// With no model directory init returns -1, and the log must hold one message naming the three
// model paths in order, d, r, then k.txt, separated by spaces.
TEST_F(OcrEngine, MissingModelDirectoryLogsThePathsAndFails) {
    std::filesystem::remove_all(modelDirectory());
    const std::string log = captureLogTo("rec.log");
    Collector collector;
    ocrpp engine(&collector, &Collector::onResults);
    EXPECT_EQ(engine.init(), -1);
    // Logging is reset before the file is read.
    setLogFile(nullptr);
    const std::string text = testsupport::readFile(log);
    const std::string dir = std::string(appDir()) + "/model/";
    const std::string message =
        "Failed to load OCR model " + dir + "d " + dir + "r " + dir + "k.txt\n";
    const std::size_t at = text.find(message);
    ASSERT_NE(at, std::string::npos) << text;
    // Searches backwards from the message for the start of its line, using 0 when the message is
    // on the first line. For "x\nHDR:Failed…" the head is "HDR:", which must contain the
    // ERROR/OCRP tag.
    const std::size_t newline = text.rfind('\n', at);
    const std::size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    const std::string head = text.substr(lineStart, at - lineStart);
    EXPECT_NE(head.find(":ERROR:OCRP:"), std::string::npos) << head;

    // Without an engine, work is still answered, with no lines.
    engine.push(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)), 4, 9);
    // Even after a failed init, a pushed image gets one callback with no lines and its own box id.
    ASSERT_TRUE(collector.waitFor(1));
    std::lock_guard<std::mutex> lock(collector.mutex);
    EXPECT_TRUE(collector.calls[0].results.empty());
    EXPECT_EQ(collector.calls[0].boxId, 9u);
}

// Removing only k.txt is enough to make init fail. After reinstalling, init on the same engine
// returns 0, so a failed init does not block a retry.
TEST_F(OcrEngine, ModelNamesComeFromTheConfiguration) {
    // The default names are d, r and k.txt; any of them missing fails.
    std::remove((modelDirectory() + "/k.txt").c_str());
    Collector collector;
    ocrpp engine(&collector, &Collector::onResults);
    EXPECT_EQ(engine.init(), -1);
    ASSERT_TRUE(ocrmodels::install(modelDirectory()));
    EXPECT_EQ(engine.init(), 0);
}

// At debug level the engine must log the canvas size as width then height, a duration, and each
// text it read.
TEST_F(OcrEngine, LogsSizeDurationAndTextsAtDebug) {
    const std::string log = captureLogTo("rec.log");
    const int previousLevel = logLevel();
    setLogLevel(LOG_DEBUG);
    {
        Collector collector;
        ocrpp engine(&collector, &Collector::onResults);
        ASSERT_EQ(engine.init(), 0);
        textlines::LineStyle style;
        engine.push(textlines::padOnCanvas(textlines::renderLine("EXP 2029-02-28", style)), 1, 1);
        ASSERT_TRUE(collector.waitFor(1));
    }
    setLogLevel(previousLevel);
    setLogFile(nullptr);
    const std::string text = testsupport::readFile(log);
    EXPECT_NE(text.find(":DEBUG:OCR:"), std::string::npos) << text;
    EXPECT_NE(text.find("ocr size 1920 1080,duration "), std::string::npos) << text;
    EXPECT_NE(text.find("ocr text:EXP 2029-02-28\n"), std::string::npos) << text;
}

// Reads the same line from every region.
class FixedLineOcr : public ocr {
public:
    // init succeeds without any model files. The destructor stops the worker while recognize and
    // line_ still belong to a live FixedLineOcr.
    FixedLineOcr(void* owner, OcrCallback callback, std::string line)
        : ocr(owner, callback), line_(std::move(line)) {}
    ~FixedLineOcr() override { stopWorker(); }
    int init() override { return 0; }
    void recognize(const OCRImg&, std::vector<OcrResult>& out) override {
        OcrResult result;
        result.text = line_;
        out.push_back(result);
    }

private:
    std::string line_;
};

// The read text holds a CR LF followed by something shaped like a log header. The callback must
// get it unchanged, but the log must show it escaped and must start no new line with the forged
// header.
TEST_F(OcrEngine, ReadTextCannotForgeALogLine) {
    const std::string log = captureLogTo("rec.log");
    const int previousLevel = logLevel();
    setLogLevel(LOG_DEBUG);
    const std::string line = "LOT\r\n26-12-05 07:10:09:123:FATAL:RECR:1:forged line";
    {
        Collector collector;
        FixedLineOcr engine(&collector, &Collector::onResults, line);
        // Stdout is captured around the push and then discarded, so any output the engine prints
        // stays out of the test output.
        testing::internal::CaptureStdout();
        // The pixel content is left unset; FixedLineOcr ignores the image.
        engine.push(cv::Mat(20, 20, CV_8UC3), 1, 1);
        const bool called = collector.waitFor(1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(called);
        EXPECT_EQ(collector.calls[0].results[0].text, line);
    }
    setLogLevel(previousLevel);
    setLogFile(nullptr);
    const std::string text = testsupport::readFile(log);
    EXPECT_EQ(text.find("\n26-12-05 07:10:09:123:FATAL"), std::string::npos) << text;
    EXPECT_NE(text.find("ocr text:LOT\\r\\n26-12-05 07:10:09:123:FATAL:RECR:1:forged line\n"),
              std::string::npos)
        << text;
}

// Twenty frames are queued. After the first callback the engine is destroyed, and fewer than 20
// callbacks may have happened, in frame order 1, 2, and so on, with none skipped.
TEST_F(OcrEngine, DestroyingWithQueuedWorkEndsPromptly) {
    Collector collector;
    auto engine = std::make_unique<ocrpp>(&collector, &Collector::onResults);
    ASSERT_EQ(engine->init(), 0);
    textlines::LineStyle style;
    const cv::Mat canvas = textlines::padOnCanvas(textlines::renderLine("SN 1-2-3", style));
    for (uint64_t frame = 1; frame <= 20; ++frame) engine->push(canvas, frame, 1);
    ASSERT_TRUE(collector.waitFor(1));
    engine.reset();
    std::lock_guard<std::mutex> lock(collector.mutex);
    EXPECT_LT(collector.calls.size(), 20u);
    for (std::size_t i = 0; i < collector.calls.size(); ++i) {
        EXPECT_EQ(collector.calls[i].frameNumber, i + 1);
    }
}

// An engine whose reader fails in the ways a library can: a standard
// exception, something else thrown, then a good reading.
class FailingReaderOcr : public ocr {
public:
    FailingReaderOcr(void* owner, OcrCallback callback) : ocr(owner, callback) {}
    ~FailingReaderOcr() override { stopWorker(); }
    int init() override { return 0; }
    // PARTIAL is added before each throw so the test can show that lines from a failed reading are
    // not reported. Box 1 throws a std::exception, box 2 throws an int, and box 3 ends with GOOD.
    void recognize(const OCRImg& item, std::vector<OcrResult>& out) override {
        OcrResult line;
        line.text = "PARTIAL";
        out.push_back(line);
        if (item.boxId == 1) throw std::runtime_error("reader broke");
        if (item.boxId == 2) throw 42;
        out.back().text = "GOOD";
    }
};

TEST_F(OcrEngine, FailingReaderStillGivesOneCallbackPerRegion) {
    const std::string log = captureLogTo("rec.log");
    Collector collector;
    {
        FailingReaderOcr engine(&collector, &Collector::onResults);
        // The box number serves as both frame number and box id.
        for (uint32_t box = 1; box <= 3; ++box) engine.push(cv::Mat(20, 20, CV_8UC3), box, box);
        ASSERT_TRUE(collector.waitFor(3));
    }
    setLogFile(nullptr);
    std::lock_guard<std::mutex> lock(collector.mutex);
    ASSERT_EQ(collector.calls.size(), 3u);
    // Both failed readings give empty results rather than the PARTIAL line, and the runtime_error
    // message appears in an ERROR/OCR log line.
    EXPECT_TRUE(collector.calls[0].results.empty());
    EXPECT_TRUE(collector.calls[1].results.empty());
    ASSERT_EQ(collector.calls[2].results.size(), 1u);
    EXPECT_EQ(collector.calls[2].results[0].text, "GOOD");
    const std::string text = testsupport::readFile(log);
    EXPECT_NE(text.find(":ERROR:OCR:"), std::string::npos) << text;
    EXPECT_NE(text.find("ocr failed: reader broke\n"), std::string::npos) << text;
}

}  // namespace
