#pragma once

// The inspection pipeline of one sheet. It owns the image source and the
// engines, admits frames from the source (at most four in flight; one per
// trigger, or one per second in continuous mode), aligns them to the
// reference box when the product has a reference image, cuts and prepares
// one region per box, hands the regions to the engines and reports each
// finished frame with one RecResult per box.
//
// Threads: start, stop, setBoxes, setReference and trigger run on the
// controlling (GUI) thread; frames arrive on the source's thread, aligned
// frames on the matcher's, results on the engines' threads. One lock guards
// the shared state; it is taken before any work list's lock and is never held
// while a callback of the owner runs or an engine works.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "BarcodeScanner.h"
#include "ConfigStore.h"
#include "ImgCapture.h"
#include "ImgMatcher.h"
#include "RecResult.h"
#include "ocr.h"

class BarcodeScannerGroup;

// Run parameters handed to start().
struct RecParams {
    int32_t mode = 1;         // 0 continuous (one frame per second), otherwise triggered
    int32_t captureType = 2;  // 0 OpenCV camera, 1 folder, 2 Qt camera, 3 looping folder
    std::string source;       // passed unchanged to the source's open()
    int32_t rate = 30;        // passed unchanged to the source's constructor
    bool ocrEnabled = true;   // create the OCR engine at start
    std::vector<BoxConfig> boxes;
    cv::Mat reference;  // the product's reference image, empty when it has none
    // Extension choices; 0 keeps the standard behaviour.
    int32_t fallback = 0;     // extra barcode attempts after the standard chain
    int32_t engineOrder = 0;  // 1: fast barcode engine order
    int32_t upcaAsEan13 = 0;  // 1: UPC-A results reported as EAN-13
    int32_t align = 0;        // 1: fast reference alignment
};

// Every frame the source delivers, before any decision about inspecting it.
// The frame is valid only during the call; the result is ignored.
using RecFrameCallback = int (*)(void* owner, const cv::Mat& frame, const char* name);

// One finished frame: the frame as inspected (after alignment), its name and
// one result per box, in order of arrival. Valid only during the call; runs on
// an engine thread. The result is ignored.
using RecResultCallback = int (*)(void* owner, const cv::Mat& frame, const char* name,
                                  const std::vector<RecResult>& results);

// Optional: an admitted frame that ends without a report (reference not
// located, no box read by an engine, no boxes, or reaching dispatch after
// stop). Frames that stop() drops from the frame table or that go with a
// destroyed matcher are not announced. Runs on the thread that dropped it,
// without the lock held.
using RecDropCallback = void (*)(void* owner, const char* name, uint64_t number);

// One frame under inspection.
struct RecFrameJob {
    std::vector<BoxConfig> boxes;    // the box list when the frame was dispatched
    std::vector<RecResult> results;  // in order of arrival
    uint64_t frameNumber = 0;
    std::string frameName;
    cv::Mat frame;  // private copy; crops are cut from it
};

// Replacements for the objects start() creates; tools and tests use them to
// feed frames of their own or to run engine doubles. Empty members keep the
// standard objects.
struct RecognizerFactories {
    std::function<std::unique_ptr<ImgCapture>(void* owner, FrameCallback callback, uint32_t rate)>
        source;
    std::function<std::unique_ptr<BarcodeScannerGroup>(void* owner, BarcodeScanCallback callback)>
        barcodeGroup;
    std::function<std::unique_ptr<ocr>(void* owner, OcrCallback callback)> ocrEngine;
};

class Recognizer {
public:
    static constexpr std::size_t kMaxFramesInFlight = 4;
    static constexpr int64_t kContinuousPeriodMs = 1000;

    Recognizer(void* owner, RecFrameCallback frameCallback, RecResultCallback resultCallback);
    virtual ~Recognizer();

    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Creates what is missing (OCR engine when enabled, scanner group, source),
    // opens the source and starts admitting frames. 0 on success; otherwise
    // the failing step's code, after stop(true).
    int start(const RecParams& params);
    // Closes the source (no frame arrives after it returns) and drops the
    // frames in flight; with release, also destroys the source and engines.
    void stop(bool release);

    // Only while running; otherwise ignored.
    void setBoxes(const std::vector<BoxConfig>& boxes);
    void setReference(const cv::Mat& reference);
    void trigger();

    // The crop rule, shared with the sheet's "take reference" action.
    static cv::Mat cropBox(const cv::Mat& frame, const BoxConfig& box);

    // Both must be set before the first start.
    void setFactories(RecognizerFactories factories);
    void setDropCallback(RecDropCallback callback) { dropCallback_ = callback; }

    bool running() const { return running_.load(); }
    std::size_t framesInFlight();
    uint32_t pendingTriggers();
    ImgCapture* source() const { return source_.get(); }
    BarcodeScannerGroup* barcodeGroup() const { return scannerGroup_.get(); }
    ocr* ocrEngine() const { return ocrEngine_.get(); }
    ImgMatcher* matcher();

private:
    static int onFrame(void* owner, const cv::Mat& frame, const char* name, uint64_t number);
    static void provideReference(void* owner, cv::Mat& out);
    static void onUnlocated(void* owner, const char* name, uint64_t number);
    static void onAligned(void* owner, const cv::Mat& frame, const char* name, uint64_t number,
                          const std::vector<cv::Point2f>& corners);
    static int onBarcode(void* owner, const BarcodeImg& item, uint64_t number, uint32_t boxId,
                         const std::vector<BarcodeResult>& results);
    static int onOcr(void* owner, const OCRImg& item, uint64_t number, uint32_t boxId,
                     const std::vector<OcrResult>& results);

    void handleFrame(const cv::Mat& frame, const char* name, uint64_t number);
    bool admit();
    void handleAligned(const cv::Mat& frame, const char* name, uint64_t number,
                       const std::vector<cv::Point2f>& corners);
    // frameIsPrivate: the frame was made for this job and needs no copy.
    // fromMatcher: the frame is one the matcher was holding; it stops
    // counting as the matcher's in the same step that files its job.
    void dispatch(const cv::Mat& frame, const char* name, uint64_t number, bool frameIsPrivate,
                  bool fromMatcher);
    // Under the lock: the matcher is done with one of its frames.
    void releaseMatcherFrame();
    void addResult(uint64_t number, RecResult result);
    // Appends a result for a box that no engine reads; false when the frame
    // was dropped meanwhile.
    bool addImmediateResult(uint64_t number, RecResult result);
    void complete(std::unique_ptr<RecFrameJob> job);
    void dropped(const char* name, uint64_t number);
    std::unique_ptr<ImgCapture> createSource(int32_t captureType);

    std::atomic<bool> running_{false};
    std::unique_ptr<ImgCapture> source_;
    std::unique_ptr<BarcodeScannerGroup> scannerGroup_;
    std::unique_ptr<ocr> ocrEngine_;
    void* owner_;
    RecFrameCallback frameCallback_;
    RecResultCallback resultCallback_;
    RecDropCallback dropCallback_ = nullptr;

    // Run parameters; boxes and reference live under the lock below.
    std::atomic<int32_t> mode_{1};
    int32_t captureType_ = 2;
    std::string sourceText_;
    int32_t rate_ = 30;
    bool ocrEnabled_ = true;
    std::atomic<int32_t> align_{0};
    int32_t fallback_ = 0;
    int32_t engineOrder_ = 0;

    std::mutex lock_;
    std::vector<BoxConfig> boxes_;
    cv::Mat reference_;
    uint32_t triggerCount_ = 0;
    std::map<uint64_t, std::unique_ptr<RecFrameJob>> frames_;
    std::unique_ptr<ImgMatcher> matcher_;
    // Frames handed to the matcher that it has not finished with (queued or
    // in its hands). Each holds a frame copy, so they count towards the
    // limit of frames in flight together with the frame table.
    std::size_t matcherFrames_ = 0;
    // Frames numbered below this were delivered before the current run
    // started (a kept source numbers on); they are never reported.
    uint64_t firstFrameOfRun_ = 1;

    // Steady-clock milliseconds of the last frame admitted in continuous
    // mode; 0 when none was admitted since start. Source thread only, reset
    // by start before the source opens.
    std::atomic<int64_t> lastInspectedMs_{0};

    RecognizerFactories factories_;
};
