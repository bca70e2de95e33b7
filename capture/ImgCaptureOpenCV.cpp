/*
 * Opens a cv::VideoCapture on the calling thread, then reads it in run() on the worker, pacing
 * each delivery against the start of that run. close() sets stopRequested_ under waitLock_ and
 * notifies wake_ so a worker asleep in pause() wakes at once, joins it, and only then releases the
 * capture, so the capture is not released while the worker may still read it.
 */
#include "ImgCaptureOpenCV.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include "Log.h"

namespace {
constexpr uint32_t kMinRetryDelayMs = 10;
}

ImgCaptureOpenCV::~ImgCaptureOpenCV() {
    if (hasWorker()) close();
}

bool ImgCaptureOpenCV::isCameraIndex(const char* source) {
    // Null or empty text counts as an index; open() turns empty text into camera 0 through
    // std::atoi.
    if (!source) return true;
    const char* digits = (*source == '-' || *source == '+') ? source + 1 : source;
    // A lone sign such as "-" is not an index, while "-1" or "+2" is and reaches cv::VideoCapture
    // as that number.
    if (*source != '\0' && *digits == '\0') return false;
    for (const char* c = digits; *c; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

uint32_t ImgCaptureOpenCV::periodMs() const {
    return 1000u / std::max<uint32_t>(rate(), 1);
}

uint32_t ImgCaptureOpenCV::retryDelayMs() const {
    return std::max(periodMs(), kMinRetryDelayMs);
}

int ImgCaptureOpenCV::open(const char* source) {
    // An already open capture returns 0 without reading the new source or restarting the worker.
    if (cap_.isOpened()) return 0;
    const char* text = source ? source : "";
    bool opened = false;
    try {
        if (isCameraIndex(text)) {
            opened = cap_.open(std::atoi(text), cv::CAP_ANY);
        } else {
            opened = cap_.open(std::string(text), cv::CAP_ANY);
        }
    } catch (const cv::Exception& error) {
        LOGE("CaCV", "cv::VideoCapture failed on %s: %s\n", text, error.what());
        opened = false;
    }
    LOGP("CaCV", "ImgCaptureOpenCV::open index %s result %d\n", text, opened ? 1 : 0);
    if (!opened) return -1;
    // These are requests; the device may settle on another size.
    cap_.set(cv::CAP_PROP_FRAME_WIDTH, 1920.0);
    cap_.set(cv::CAP_PROP_FRAME_HEIGHT, 1080.0);
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        stopRequested_ = false;
    }
    startThread();
    return 0;
}

void ImgCaptureOpenCV::close() {
    LOGP("CaCV", "ImgCaptureOpenCV::close  begin\n");
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    stopThread();
    LOGP("CaCV", "ImgCaptureOpenCV stopThread end\n");
    if (cap_.isOpened()) {
        LOGP("CaCV", "cap.release begin\n");
        cap_.release();
        LOGP("CaCV", "cap.release end\n");
    }
    LOGP("CaCV", "ImgCaptureOpenCV::close  end\n");
}

void ImgCaptureOpenCV::run() {
    cv::Mat frame;
    const auto start = std::chrono::steady_clock::now();
    // Integer division: a rate of 30 gives 33 ms, so about 30.3 frames per second are delivered.
    const uint64_t period = periodMs();
    // Due times count the frames of this run only: the object's frame counter
    // goes on across close() and open(), and counting from it would hold back
    // a restarted source for as long as it had run before.
    uint64_t deliveredThisRun = 0;
    while (isRunning()) {
        bool readOk = false;
        try {
            readOk = cap_.read(frame);
        } catch (const cv::Exception& error) {
            LOGE("CaCV", "read failed: %s\n", error.what());
        }
        if (!readOk || frame.empty()) {
            // An unplugged camera fails every read at once; wait instead of
            // spinning. The due time of the next frame is unchanged.
            if (!pause(std::chrono::milliseconds(retryDelayMs()))) return;
            continue;
        }
        deliverNumberedFrame(frame);
        ++deliveredThisRun;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        // At rate 25 the period is 40 ms, so the third frame of this run is due at 120 ms; at 90
        // ms elapsed the worker sleeps 30 ms, at 130 ms it only yields, letting a late run catch
        // up.
        const uint64_t due = period * deliveredThisRun;
        if (due > static_cast<uint64_t>(elapsed)) {
            if (!pause(std::chrono::milliseconds(due - elapsed))) return;
        } else {
            std::this_thread::yield();
        }
    }
}

bool ImgCaptureOpenCV::pause(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(waitLock_);
    wake_.wait_for(lock, ms, [this] { return stopRequested_; });
    return !stopRequested_;
}
