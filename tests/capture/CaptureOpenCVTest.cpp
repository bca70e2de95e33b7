/*
 * Tests ImgCaptureOpenCV on generated PNG image sequences and on cameras or files that cannot be
 * opened, with a FrameRecorder as the callback's owner. Each capture test writes numbered frames
 * to a fresh temporary directory and opens the source on the pattern. It then waits on the
 * recorder for a frame count, closes the source, and checks numbering, names, the delivering
 * thread, pacing, CPU load or log lines. The fixture points the log at rec.log once per suite. Log
 * checks therefore search backwards from the end, so that earlier tests' lines in the shared file
 * do not match.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "FrameRecorder.h"
#include "ImgCaptureOpenCV.h"
#include "Log.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so timing bounds can be plain doubles such as 90.0.
double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Writes `count` numbered frames (000.png, 001.png, ...) and returns the
// image-sequence pattern that names them.
std::string imageSequence(const char* prefix, int count) {
    const std::string dir = testsupport::makeTempDir(prefix);
    for (int i = 0; i < count; ++i) {
        // 48 rows by 64 columns; cv::Size lists width first, so the tests expect cv::Size(64, 48).
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::putText(frame, std::to_string(i), cv::Point(4, 40), cv::FONT_HERSHEY_SIMPLEX, 1.2,
                    cv::Scalar(255, 255, 255), 2);
        char name[16];
        // Each name fits the buffer while i stays under 1000: i = 7 gives "/007.png", eight
        // characters plus the terminator; the tests write at most eight frames.
        std::snprintf(name, sizeof name, "/%03d.png", i);
        cv::imwrite(dir + name, frame);
    }
    // Same %03d form as each written name, so the pattern matches every file written above.
    return dir + "/%03d.png";
}

// Counts CPU time for every thread in the process, so the capture worker's load is included, not
// just the test thread's.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class CaptureOpenCV : public ::testing::Test {
protected:
    // Runs once before the suite; logText rereads the whole file on each call.
    static void SetUpTestSuite() { setLogFile((testsupport::appDirectory() + "/rec.log").c_str()); }
    static std::string logText() {
        return testsupport::readFile(testsupport::appDirectory() + "/rec.log");
    }
    // The last log line that ends in `message` (which ends in "\n"), or "".
    static std::string logLineWith(const std::string& message) {
        const std::string log = logText();
        // rfind picks the last occurrence, so a repeated message from an earlier test is passed
        // over.
        const std::size_t at = log.rfind(message);
        if (at == std::string::npos) return "";
        // The at == 0 guard keeps at - 1 from wrapping. With log "a\nX\n" and message "X\n", at =
        // 2, the newline is found at 1, and the slice from 2 with length 2 is "X\n".
        const std::size_t start = log.rfind('\n', at == 0 ? 0 : at - 1);
        return log.substr(start == std::string::npos ? 0 : start + 1,
                          at + message.size() - (start == std::string::npos ? 0 : start + 1));
    }
};

TEST(CaptureOpenCVSource, PlainNumbersAreCameraIndexes) {
    // Optionally signed digit strings count as indexes, as does "" in this list; hex, a leading
    // space, decimals, a lone sign, trailing letters, paths and URLs do not.
    for (const char* index : {"0", "1", "12", "-1", "+2", ""}) {
        EXPECT_TRUE(ImgCaptureOpenCV::isCameraIndex(index)) << index;
    }
    for (const char* location :
         {"frames/%03d.png", "clip.avi", "rtsp://10.0.0.5/stream", "0x1", " 1", "1.5", "-", "2a"}) {
        EXPECT_FALSE(ImgCaptureOpenCV::isCameraIndex(location)) << location;
    }
}

TEST(CaptureOpenCVSource, PeriodFollowsTheRate) {
    struct Case {
        uint32_t rate, period, retry;
    };
    // The period is 1000 / rate in whole milliseconds (30 gives 33, 200 gives 5, 1001 gives 0),
    // rate 0 gives 1000, and the retry delay is the period raised to at least 10.
    for (const Case& c : {Case{30, 33, 33}, Case{10, 100, 100}, Case{1, 1000, 1000},
                          Case{0, 1000, 1000}, Case{200, 5, 10}, Case{1001, 0, 10}}) {
        // Null owner and callback are fine here because only the timing getters are called, never
        // open.
        ImgCaptureOpenCV source(nullptr, nullptr, c.rate);
        EXPECT_EQ(c.period, source.periodMs()) << "rate " << c.rate;
        EXPECT_EQ(c.retry, source.retryDelayMs()) << "rate " << c.rate;
    }
}

TEST_F(CaptureOpenCV, MissingCameraFailsAfterLoggingResultZero) {
    FrameRecorder recorder;
    ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 30);
    // Index 57 fails: open returns -1 and starts no worker, though a result line is still logged.
    EXPECT_EQ(-1, source.open("57"));
    EXPECT_FALSE(source.hasWorker());
    const std::string line = logLineWith("ImgCaptureOpenCV::open index 57 result 0\n");
    EXPECT_NE(std::string::npos, line.find(":PROMP:CaCV:")) << line;
    // Closing a source whose open failed must deliver nothing.
    source.close();
    EXPECT_EQ(0u, recorder.size());
}

TEST_F(CaptureOpenCV, MissingFileFailsAfterLoggingResultZero) {
    // The directory exists, but no file in it matches the pattern.
    const std::string missing = testsupport::makeTempDir("nofile") + "/none-%03d.png";
    ImgCaptureOpenCV source(nullptr, nullptr, 30);
    EXPECT_EQ(-1, source.open(missing.c_str()));
    EXPECT_NE(std::string::npos,
              logText().find("ImgCaptureOpenCV::open index " + missing + " result 0\n"));
}

TEST_F(CaptureOpenCV, ImageSequenceIsDeliveredOnceNumberedOnOneWorker) {
    const std::string pattern = imageSequence("seq", 5);
    FrameRecorder recorder;
    // Rate 1000 gives a 1 ms period, so the five frames arrive quickly.
    ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 1000);
    ASSERT_EQ(0, source.open(pattern.c_str()));
    EXPECT_NE(std::string::npos,
              logText().find("ImgCaptureOpenCV::open index " + pattern + " result 1\n"));
    // The second open returns 0; the checks below show each frame still arrives once, all on one
    // thread.
    ASSERT_EQ(0, source.open(pattern.c_str()));  // already open: no second worker
    ASSERT_TRUE(recorder.waitFor(5));
    source.close();

    const std::vector<RecordedFrame> frames = recorder.frames();
    ASSERT_EQ(5u, frames.size());
    std::set<std::thread::id> threads;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Numbers start at 1, and each name is its number in decimal.
        EXPECT_EQ(i + 1, frames[i].number);
        EXPECT_EQ(std::to_string(i + 1), frames[i].name);
        EXPECT_EQ(CV_8UC3, frames[i].image.type());
        EXPECT_EQ(cv::Size(64, 48), frames[i].image.size());
        threads.insert(frames[i].thread);
    }
    EXPECT_EQ(1u, threads.size());
    // Delivery comes from a worker thread, never from the caller of open.
    EXPECT_NE(std::this_thread::get_id(), *threads.begin());

    const std::string log = logText();
    // Starting at the last "close begin" and searching forward from each hit proves the order: the
    // worker stops before the capture is released, and both happen before close ends.
    const std::size_t begin = log.rfind("ImgCaptureOpenCV::close  begin\n");
    ASSERT_NE(std::string::npos, begin);
    std::size_t at = begin;
    for (const char* line : {"ImgCaptureOpenCV stopThread end\n", "cap.release begin\n",
                             "cap.release end\n", "ImgCaptureOpenCV::close  end\n"}) {
        at = log.find(line, at);
        ASSERT_NE(std::string::npos, at) << line;
    }
}

TEST_F(CaptureOpenCV, NumbersGoOnAfterReopenWithoutHoldingTheSourceBack) {
    const std::string pattern = imageSequence("reopen", 3);
    FrameRecorder recorder;
    // Rate 10 means a 100 ms period.
    ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 10);
    ASSERT_EQ(0, source.open(pattern.c_str()));
    ASSERT_TRUE(recorder.waitFor(3));
    source.close();
    ASSERT_EQ(0, source.open(pattern.c_str()));
    const auto reopened = Clock::now();
    // The fourth frame is the first after the reopen; its number continues at 4 instead of
    // restarting at 1.
    ASSERT_TRUE(recorder.waitFor(4));
    // The first frame after a reopen comes at once, not three periods late.
    EXPECT_LT(milliseconds(recorder.frames()[3].when - reopened), 90.0);
    ASSERT_TRUE(recorder.waitFor(6));
    source.close();
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 5, 6}), recorder.numbers());
    // The sequence is read again from its first file, yet the name follows the running number.
    EXPECT_EQ("4", recorder.names()[3]);
}

TEST_F(CaptureOpenCV, FasterSourceIsPacedToTheRate) {
    const std::string pattern = imageSequence("pace", 8);
    FrameRecorder recorder;
    ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 10);
    ASSERT_EQ(0, source.open(pattern.c_str()));
    ASSERT_TRUE(recorder.waitFor(8));
    source.close();

    const std::vector<RecordedFrame> frames = recorder.frames();
    // Eight frames span seven intervals; at rate 10 each should be about 100 ms, and 90 to 160 is
    // accepted.
    const double average = milliseconds(frames[7].when - frames[0].when) / 7.0;
    std::printf("rate 10: average spacing %.1f ms over 7 intervals\n", average);
    EXPECT_GE(average, 90.0);
    EXPECT_LE(average, 160.0);
}

TEST_F(CaptureOpenCV, FailingReadsUseAlmostNoProcessorTime) {
    // After its two frames the sequence fails every read, as an unplugged
    // camera does.
    const std::string pattern = imageSequence("fails", 2);
    FrameRecorder recorder;
    // Rate 1000 gives a 1 ms period, but the retry delay checked above is 10 ms.
    ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 1000);
    ASSERT_EQ(0, source.open(pattern.c_str()));
    ASSERT_TRUE(recorder.waitFor(2));
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(500ms);  // measuring the idle source, not waiting for a result
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = milliseconds(Clock::now() - wallBefore) / 1000.0;
    std::printf("failing source: %.1f ms CPU in %.0f ms\n", cpu * 1000.0, wall * 1000.0);
    // CPU time includes the worker, so a worker retrying failed reads without waiting would push
    // this past a quarter of wall time.
    EXPECT_LT(cpu, 0.25 * wall);

    const auto start = Clock::now();
    source.close();
    // Close must stop a worker stuck on failing reads promptly, and no frame comes after the two
    // files.
    EXPECT_LT(milliseconds(Clock::now() - start), 500.0);
    EXPECT_EQ(2u, recorder.size());
}

TEST_F(CaptureOpenCV, CloseReturnsWithoutWaitingOutTheSleep) {
    const std::string pattern = imageSequence("slow", 3);
    FrameRecorder recorder;
    // Rate 1 gives a 1000 ms period. Closing in under 500 ms with only one frame shows the
    // worker's wait is cut short, not slept out.
    ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 1);
    ASSERT_EQ(0, source.open(pattern.c_str()));
    ASSERT_TRUE(recorder.waitFor(1));
    const auto start = Clock::now();
    source.close();
    const double took = milliseconds(Clock::now() - start);
    std::printf("rate 1: close took %.1f ms\n", took);
    EXPECT_LT(took, 500.0);
    EXPECT_EQ(1u, recorder.size());
    EXPECT_FALSE(source.hasWorker());
}

TEST_F(CaptureOpenCV, DestroyingAnOpenSourceClosesIt) {
    const std::string pattern = imageSequence("destroy", 2);
    // Declared outside the block so the callback's owner outlives the source while its destructor
    // stops the worker.
    FrameRecorder recorder;
    {
        ImgCaptureOpenCV source(&recorder, &FrameRecorder::callback, 100);
        ASSERT_EQ(0, source.open(pattern.c_str()));
        ASSERT_TRUE(recorder.waitFor(1));
    }
    EXPECT_GE(recorder.size(), 1u);
}

}  // namespace
