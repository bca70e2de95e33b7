/*
 * Exercises the looping folder source, which walks a folder of images again and again at a fixed
 * rate and delivers each decoded image to a FrameRecorder through its callback with a running
 * number. Tests open a source, wait on the recorder for some number of frames, close, and then
 * check the recorded names, numbers and time stamps. ObservableLoop hooks offerImage, the step
 * where the worker holds an image before its due time, so a test can act exactly while the worker
 * waits. Timing checks use wide bounds and print what they measured.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "FrameRecorder.h"
#include "ImgCaptureDirLoop.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Images are 6 by 6, 36 pixels each, which the pixel budget test relies on; the blue channel
// differs per file as i * 10.
std::string folderOfImages(const char* prefix, int count) {
    const std::string dir = testsupport::makeTempDir(prefix);
    for (int i = 0; i < count; ++i) {
        cv::imwrite(dir + "/img" + std::to_string(i) + ".png",
                    cv::Mat(6, 6, CV_8UC3, cv::Scalar(i * 10, 0, 0)));
    }
    return dir;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

TEST(CaptureDirLoop, RepeatsTheTreeInTheSameOrderWithRunningNumbers) {
    const std::string dir = folderOfImages("loop-order", 3);
    FrameRecorder recorder;
    ImgCaptureDirLoop source(&recorder, &FrameRecorder::callback, 200);
    ASSERT_EQ(0, source.open(dir.c_str()));
    // At 200 frames per second eight frames span nearly three passes over the three images, so the
    // checks below see the order repeat.
    ASSERT_TRUE(recorder.waitFor(8));
    source.close();

    const std::vector<RecordedFrame> frames = recorder.frames();
    ASSERT_GE(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(i + 1, frames[i].number);
        // frames[i % 3] is one of the first three frames, so each later pass must give the same
        // names in the same places: frame 7 (i = 6) must match frame 1.
        EXPECT_EQ(frames[i % 3].name, frames[i].name);
        EXPECT_EQ(0u, frames[i].name.rfind(dir + "/img", 0));
    }
    EXPECT_NE(frames[0].name, frames[1].name);
    EXPECT_NE(frames[1].name, frames[2].name);
    EXPECT_EQ(frames.size(), source.frameCount());

    // No frame after close; a new open goes on numbering.
    const std::size_t delivered = recorder.size();
    ASSERT_EQ(0, source.open(dir.c_str()));
    // Numbering goes on from the count before close instead of starting again at one.
    ASSERT_TRUE(recorder.waitFor(delivered + 1));
    source.close();
    EXPECT_EQ(delivered + 1, recorder.frames()[delivered].number);
}

TEST(CaptureDirLoop, SkipsImagesAboveThePixelBudgetOnEveryPass) {
    const std::string dir = folderOfImages("loop-budget", 2);
    cv::imwrite(dir + "/large.png", cv::Mat(20, 20, CV_8UC3, cv::Scalar(1, 2, 3)));
    FrameRecorder recorder;
    ImgCaptureDirLoop source(&recorder, &FrameRecorder::callback, 200);
    // A budget of 36 lets the 6 by 6 images through and refuses the 20 by 20 one, whose 400 pixels
    // are over it; the skip must hold on every pass and use no number, so names still repeat with
    // period 2.
    source.setMaxPixels(36);
    ASSERT_EQ(0, source.open(dir.c_str()));
    ASSERT_TRUE(recorder.waitFor(6));
    source.close();
    const std::vector<RecordedFrame> frames = recorder.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(i + 1, frames[i].number);
        EXPECT_EQ(frames[i % 2].name, frames[i].name);
        EXPECT_EQ(std::string::npos, frames[i].name.find("large")) << frames[i].name;
    }
}

TEST(CaptureDirLoop, KeepsItsPace) {
    const std::string dir = folderOfImages("loop-pace", 2);
    FrameRecorder recorder;
    ImgCaptureDirLoop source(&recorder, &FrameRecorder::callback, 20);
    ASSERT_EQ(0, source.open(dir.c_str()));
    ASSERT_TRUE(recorder.waitFor(9));
    source.close();

    const std::vector<RecordedFrame> frames = recorder.frames();
    // At 20 per second the period is 50 ms; nine frames give eight gaps, and their mean must land
    // between 45 and 100 ms, allowing slightly early wakeups and scheduling delay.
    const double average = milliseconds(frames[8].when - frames[0].when) / 8.0;
    std::printf("rate 20: average spacing %.1f ms over 8 intervals\n", average);
    EXPECT_GE(average, 45.0);
    EXPECT_LE(average, 100.0);
}

TEST(CaptureDirLoop, CloseWakesTheWaitingWorker) {
    const std::string dir = folderOfImages("loop-close", 2);
    FrameRecorder recorder;
    ImgCaptureDirLoop source(&recorder, &FrameRecorder::callback, 1);
    ASSERT_EQ(0, source.open(dir.c_str()));
    ASSERT_TRUE(recorder.waitFor(1));

    const auto start = Clock::now();
    // At one frame per second the worker waits nearly a second after the first frame; close
    // finishing under 500 ms shows the wait is broken off rather than slept out, and no second
    // frame slips through.
    source.close();
    const double took = milliseconds(Clock::now() - start);
    std::printf("rate 1: close took %.1f ms\n", took);
    EXPECT_LT(took, 500.0);
    EXPECT_EQ(1u, recorder.size());
}

// Tells when the worker has an image in hand and is about to wait for its
// due time.
class ObservableLoop : public ImgCaptureDirLoop {
public:
    using ImgCaptureDirLoop::ImgCaptureDirLoop;

    // Waits up to ten seconds for the offer count to reach count and returns false on timeout, so
    // the caller's ASSERT fails instead of hanging.
    bool waitForOffers(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return offers_ >= count; });
    }

protected:
    bool offerImage(const cv::Mat& image, const char* path) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The counter rises under the lock and the notify follows its release, so the waiting
            // test sees the new count when it wakes; the base call comes last because that is
            // where the worker waits for the image's due time.
            ++offers_;
        }
        changed_.notify_all();
        return ImgCaptureDirLoop::offerImage(image, path);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int offers_ = 0;
};

TEST(CaptureDirLoop, OpenWhileOpenSwitchesFoldersPromptly) {
    const std::string first = folderOfImages("loop-first", 2);
    const std::string second = folderOfImages("loop-second", 2);
    FrameRecorder recorder;
    ObservableLoop source(&recorder, &FrameRecorder::callback, 1);
    ASSERT_EQ(0, source.open(first.c_str()));
    ASSERT_TRUE(recorder.waitFor(1));
    // The second image waits a whole period for its turn.
    ASSERT_TRUE(source.waitForOffers(2));

    const auto start = Clock::now();
    // The worker now holds the first folder's second image almost a second before its turn; open
    // must cut that wait short, drop the held image and start on the second folder, which the next
    // frame's name and its number 2 show.
    ASSERT_EQ(0, source.open(second.c_str()));
    EXPECT_LT(milliseconds(Clock::now() - start), 500.0);
    ASSERT_TRUE(recorder.waitFor(2));
    source.close();

    const std::vector<RecordedFrame> frames = recorder.frames();
    EXPECT_EQ(0u, frames[0].name.rfind(first + "/", 0));
    EXPECT_EQ(0u, frames[1].name.rfind(second + "/", 0)) << frames[1].name;
    EXPECT_EQ(2u, frames[1].number);
}

TEST(CaptureDirLoop, RateZeroCountsAsOneFramePerSecond) {
    ImgCaptureDirLoop zero(nullptr, nullptr, 0);
    // Rate 0 is treated as 1, giving a 1 s period; otherwise the period is one second over the
    // rate, 1 s / 4 = 250 ms.
    EXPECT_EQ(std::chrono::nanoseconds(1s), zero.period());
    ImgCaptureDirLoop fast(nullptr, nullptr, 4);
    EXPECT_EQ(std::chrono::nanoseconds(250ms), fast.period());
}

TEST(CaptureDirLoop, FolderWithoutImagesWaitsAndClosesPromptly) {
    const std::string dir = testsupport::makeTempDir("loop-empty");
    FrameRecorder recorder;
    ImgCaptureDirLoop source(&recorder, &FrameRecorder::callback, 1);
    ASSERT_EQ(0, source.open(dir.c_str()));
    // With no image to offer the worker stays alive and waiting instead of ending, and close must
    // still stop it quickly.
    ASSERT_TRUE(source.isWorking());
    const auto start = Clock::now();
    source.close();
    EXPECT_LT(milliseconds(Clock::now() - start), 500.0);
    EXPECT_FALSE(source.isWorking());
    EXPECT_EQ(0u, recorder.size());
}

TEST(CaptureDirLoop, DestroyingAnOpenSourceStopsIt) {
    const std::string dir = folderOfImages("loop-destroy", 1);
    FrameRecorder recorder;
    {
        // The source is destroyed at the end of this block without close; the recorder outlives
        // it, so any late callback would still be counted.
        ImgCaptureDirLoop source(&recorder, &FrameRecorder::callback, 100);
        ASSERT_EQ(0, source.open(dir.c_str()));
        ASSERT_TRUE(recorder.waitFor(2));
    }
    const std::size_t delivered = recorder.size();
    EXPECT_GE(delivered, 2u);
    // The last recorded number equals the count of frames received, so numbering ran without gaps
    // up to destruction.
    EXPECT_EQ(delivered, recorder.frames().back().number);
}

}  // namespace
