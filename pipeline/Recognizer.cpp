/*
 * Drives one recognition run. A capture source delivers frames to handleFrame(), which throttles
 * or trigger-gates them and sends them either straight to dispatch() or first through an
 * ImgMatcher that aligns them to a reference image. dispatch() records a RecFrameJob under the
 * frame number in frames_, crops and prepares each box, and pushes barcode boxes to the scanner
 * group and OCR boxes to the OCR engine; a box that cannot be sent gets an empty result at once.
 * Engine callbacks add results through addResult(), and a job whose results reach its box count is
 * removed and reported through complete(). lock_ guards the job map, counters, boxes and
 * reference, which the callbacks also use.
 */
#include "Recognizer.h"

#include <chrono>
#include <utility>

#include "BarcodeScannerGroup.h"
#include "ImgCaptureDir.h"
#include "ImgCaptureDirLoop.h"
#include "ImgCaptureOpenCV.h"
#include "ImgCaptureQt.h"
#include "Log.h"
#include "RegionPrep.h"
#include "ocrpp.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds, truncated from nanoseconds, e.g. 2,999,999 ns gives 2.
long long millisecondsSince(SteadyClock::time_point start) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count() /
        1000000);
}

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

bool hasReferenceBox(const std::vector<BoxConfig>& boxes) {
    // A negative index from lastReferenceBox means no box needs alignment.
    return RegionPrep::lastReferenceBox(boxes) >= 0;
}

}  // namespace

Recognizer::Recognizer(void* owner, RecFrameCallback frameCallback,
                       RecResultCallback resultCallback)
    : owner_(owner), frameCallback_(frameCallback), resultCallback_(resultCallback) {}

Recognizer::~Recognizer() {
    // Closes the source and destroys matcher, scanner group and OCR engine before the remaining
    // state is cleared under the lock.
    stop(true);
    std::lock_guard<std::mutex> guard(lock_);
    frames_.clear();
    reference_.release();
    boxes_.clear();
    sourceText_.clear();
}

void Recognizer::setFactories(RecognizerFactories factories) {
    factories_ = std::move(factories);
}

cv::Mat Recognizer::cropBox(const cv::Mat& frame, const BoxConfig& box) {
    return RegionPrep::cropBox(frame, box);
}

// Returns 0, or the first failing step's code (-1 for an unknown capture type) after stop(true)
// has released everything. An engine, group or source kept from an earlier start() is reused.
int Recognizer::start(const RecParams& params) {
    mode_ = params.mode;
    captureType_ = params.captureType;
    sourceText_ = params.source;
    rate_ = params.rate;
    ocrEnabled_ = params.ocrEnabled;
    fallback_ = params.fallback;
    engineOrder_ = params.engineOrder;
    {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_ = params.boxes;
        reference_ = params.reference;
    }

    // A matcher kept from an earlier run with another alignment is replaced
    // when a frame next needs one. No frame is coming in now, so nothing
    // new reaches it; frames it still holds are dropped as stale.
    std::unique_ptr<ImgMatcher> outdatedMatcher;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The mode is compared in the reduced form the matcher is built with: ALIGN_FAST, or 0 for
        // any other alignment.
        if (matcher_ && matcher_->alignMode() != (params.align == ALIGN_FAST ? ALIGN_FAST : 0)) {
            outdatedMatcher = std::move(matcher_);
        }
    }
    if (outdatedMatcher) {
        outdatedMatcher.reset();
        // Its queued frames went with it, without a word.
        std::lock_guard<std::mutex> guard(lock_);
        matcherFrames_ = 0;
    }
    align_ = params.align;

    const auto t0 = SteadyClock::now();
    auto t1 = t0;
    // The OCR engine is built only when enabled and then kept across runs; factories_.ocrEngine,
    // when set, replaces the default ocrpp.
    if (ocrEnabled_ && !ocrEngine_) {
        std::unique_ptr<ocr> engine = factories_.ocrEngine
                                          ? factories_.ocrEngine(this, &Recognizer::onOcr)
                                          : std::make_unique<ocrpp>(this, &Recognizer::onOcr);
        const int code = engine->init();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Stored before its init code is checked, so the stop(true) below destroys the failed
            // engine along with the rest.
            ocrEngine_ = std::move(engine);
        }
        if (code != 0) {
            stop(true);
            return code;
        }
        LOGP("RECR", "new ocr duration %lld\n", millisecondsSince(t0));
        t1 = SteadyClock::now();
    }

    // Built once and kept; only its options are refreshed on each start.
    if (!scannerGroup_) {
        std::unique_ptr<BarcodeScannerGroup> group =
            factories_.barcodeGroup
                ? factories_.barcodeGroup(this, &Recognizer::onBarcode)
                : std::make_unique<BarcodeScannerGroup>(this, &Recognizer::onBarcode, true);
        {
            std::lock_guard<std::mutex> guard(lock_);
            scannerGroup_ = std::move(group);
        }
        LOGP("RECR", "new barcode scanner duration %lld\n", millisecondsSince(t1));
    }
    BarcodeGroupOptions options;
    // Any nonzero fallback enables it; only engineOrder_ 1 selects the fast order.
    options.fallback = fallback_ != 0;
    options.fastOrder = engineOrder_ == 1;
    options.upcaAsEan13 = params.upcaAsEan13 != 0;
    scannerGroup_->setOptions(options);

    const auto t2 = SteadyClock::now();
    // An existing source is reopened, not rebuilt, so a changed capture type takes effect only
    // after a stop(true).
    if (!source_) {
        source_ = createSource(captureType_);
        if (!source_) {
            LOGE("RECR", "Invalid capture type %d\n", captureType_);
            stop(true);
            return -1;
        }
    }

    // Reset before the source opens: its first frame may arrive at once.
    {
        std::lock_guard<std::mutex> guard(lock_);
        triggerCount_ = 0;
        // dispatch() drops frame numbers below firstFrameOfRun_, so frames of an earlier run still
        // in transit are ignored. Example: a source whose frameCount() is 40 makes 41 the first
        // accepted frame.
        firstFrameOfRun_ = source_->frameCount() + 1;
    }
    // 0 lets the first frame pass the continuous-mode throttle.
    lastInspectedMs_ = 0;
    running_ = true;

    const int code = source_->open(sourceText_.c_str());
    if (code != 0) {
        LOGP("RECR", "open camera failed %d\n", code);
        stop(true);
        return code;
    }
    LOGP("RECR", "open camera duration %lld\n", millisecondsSince(t2));
    return 0;
}

std::unique_ptr<ImgCapture> Recognizer::createSource(int32_t captureType) {
    const uint32_t rate = static_cast<uint32_t>(rate_);
    if (factories_.source) return factories_.source(this, &Recognizer::onFrame, rate);
    switch (captureType) {
        case CAPTURE_OPENCV:
            return std::make_unique<ImgCaptureOpenCV>(this, &Recognizer::onFrame, rate);
        case CAPTURE_DIR:
            return std::make_unique<ImgCaptureDir>(this, &Recognizer::onFrame, rate);
        case CAPTURE_QT:
            return std::make_unique<ImgCaptureQt>(this, &Recognizer::onFrame, rate);
        case CAPTURE_DIR_LOOP:
            return std::make_unique<ImgCaptureDirLoop>(this, &Recognizer::onFrame, rate);
        default:
            return nullptr;
    }
}

// stop(false) only closes the source and discards jobs in flight; stop(true) also destroys source,
// matcher, scanner group and OCR engine. With running_ false, dispatch() drops late frames, and
// setBoxes, setReference and trigger ignore their calls.
void Recognizer::stop(bool release) {
    if (source_) source_->close();
    running_ = false;

    if (release) {
        source_.reset();
        // The matcher feeds the engines: it goes first, so that nothing is
        // pushed to an engine that is being destroyed.
        std::unique_ptr<ImgMatcher> matcher;
        std::unique_ptr<BarcodeScannerGroup> group;
        std::unique_ptr<ocr> engine;
        {
            std::lock_guard<std::mutex> guard(lock_);
            matcher = std::move(matcher_);
        }
        matcher.reset();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Destroying the matcher discarded its queue without a word.
            matcherFrames_ = 0;
            group = std::move(scannerGroup_);
            engine = std::move(ocrEngine_);
        }
        group.reset();
        engine.reset();
    }

    std::map<uint64_t, std::unique_ptr<RecFrameJob>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Jobs are swapped out under the lock and freed when dropped leaves scope, after the lock
        // is released; results arriving later find no job and are discarded.
        dropped.swap(frames_);
    }
}

void Recognizer::setBoxes(const std::vector<BoxConfig>& boxes) {
    // Ignored while stopped; the next start() installs the boxes from its params instead.
    if (!running_) return;
    std::lock_guard<std::mutex> guard(lock_);
    boxes_ = boxes;
}

void Recognizer::setReference(const cv::Mat& reference) {
    if (!running_) return;
    std::lock_guard<std::mutex> guard(lock_);
    reference_ = reference;
}

void Recognizer::trigger() {
    if (!running_) return;
    std::lock_guard<std::mutex> guard(lock_);
    // In trigger mode, each trigger lets exactly one more frame through admit().
    ++triggerCount_;
}

std::size_t Recognizer::framesInFlight() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.size();
}

uint32_t Recognizer::pendingTriggers() {
    std::lock_guard<std::mutex> guard(lock_);
    return triggerCount_;
}

ImgMatcher* Recognizer::matcher() {
    std::lock_guard<std::mutex> guard(lock_);
    return matcher_.get();
}

int Recognizer::onFrame(void* owner, const cv::Mat& frame, const char* name, uint64_t number) {
    // owner is the Recognizer the source was created with.
    static_cast<Recognizer*>(owner)->handleFrame(frame, name, number);
    return 0;
}

void Recognizer::handleFrame(const cv::Mat& frame, const char* name, uint64_t number) {
    if (number == 1) LOGP("RECR", "first image\n");
    // Every frame reaches frameCallback_ before any check, including frames refused afterwards for
    // overflow or by admit().
    if (frameCallback_) frameCallback_(owner_, frame, name);

    bool toMatcher = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Frames the matcher holds carry a frame copy each as well.
        if (frames_.size() + matcherFrames_ >= kMaxFramesInFlight) {
            LOGW("RECR", "Images overflow\n");
            return;
        }
        toMatcher = hasReferenceBox(boxes_) && !reference_.empty();
    }
    if (!admit()) return;

    if (toMatcher) {
        // The copy is made before the lock is taken: engines answering
        // other frames need the lock meanwhile.
        cv::Mat copy = frame.clone();
        std::lock_guard<std::mutex> guard(lock_);
        // Checked again: the boxes or the reference may have changed.
        if (hasReferenceBox(boxes_) && !reference_.empty()) {
            // Created on first need with the alignment chosen at start(); it then outlives changes
            // of boxes or reference.
            if (!matcher_) {
                matcher_ = std::make_unique<ImgMatcher>(this, &Recognizer::provideReference,
                                                        &Recognizer::onAligned,
                                                        align_ == ALIGN_FAST ? ALIGN_FAST : 0);
                matcher_->setUnlocatedHandler(&Recognizer::onUnlocated);
            }
            matcher_->push(copy, name ? name : "", number);
            // Counted until the matcher answers through onAligned or onUnlocated, or is destroyed;
            // the count shares the overflow limit with frames_.
            ++matcherFrames_;
            return;
        }
    }
    // Reached when no reference box or no reference applies, whether at the first check or only at
    // the recheck.
    dispatch(frame, name, number, false, false);
}

// In trigger mode (mode_ nonzero) a frame passes only by consuming a pending trigger. In
// continuous mode a frame arriving less than kContinuousPeriodMs after the last admitted one is
// refused, and an admitted frame also consumes any pending trigger.
bool Recognizer::admit() {
    if (mode_ != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        if (triggerCount_ == 0) return false;
        --triggerCount_;
        return true;
    }
    const int64_t now = steadyMilliseconds();
    const int64_t last = lastInspectedMs_;
    // 0 means nothing admitted since start(), so the first frame always passes.
    if (last != 0 && now - last < kContinuousPeriodMs) return false;
    lastInspectedMs_ = now;
    std::lock_guard<std::mutex> guard(lock_);
    if (triggerCount_ > 0) --triggerCount_;
    return true;
}

void Recognizer::provideReference(void* owner, cv::Mat& out) {
    auto* self = static_cast<Recognizer*>(owner);
    std::lock_guard<std::mutex> guard(self->lock_);
    // The matcher gets a clone, so a later setReference() does not alter the image it holds; an
    // empty reference leaves out untouched.
    if (!self->reference_.empty()) out = self->reference_.clone();
}

void Recognizer::onUnlocated(void* owner, const char* name, uint64_t number) {
    auto* self = static_cast<Recognizer*>(owner);
    {
        std::lock_guard<std::mutex> guard(self->lock_);
        // A frame the matcher could not locate leaves the matcher count and is reported as
        // dropped.
        self->releaseMatcherFrame();
    }
    self->dropped(name, number);
}

void Recognizer::releaseMatcherFrame() {
    // Caller holds lock_; the count is clamped at zero.
    if (matcherFrames_ > 0) --matcherFrames_;
}

void Recognizer::dropped(const char* name, uint64_t number) {
    // Each call site releases lock_ before calling this.
    if (dropCallback_) dropCallback_(owner_, name ? name : "", number);
}

void Recognizer::onAligned(void* owner, const cv::Mat& frame, const char* name, uint64_t number,
                           const std::vector<cv::Point2f>& corners) {
    static_cast<Recognizer*>(owner)->handleAligned(frame, name, number, corners);
}

void Recognizer::handleAligned(const cv::Mat& frame, const char* name, uint64_t number,
                               const std::vector<cv::Point2f>& corners) {
    std::vector<BoxConfig> boxes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Boxes are copied under the lock so alignment runs without holding it.
        boxes = boxes_;
    }
    cv::Mat aligned;
    const bool done = align_ == ALIGN_FAST
                          ? RegionPrep::alignCoveredBoxes(frame, boxes, corners, aligned)
                          : RegionPrep::alignToReference(frame, boxes, corners, aligned);
    // A failed alignment still frees its matcher slot, so the overflow limit recovers.
    if (!done) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            releaseMatcherFrame();
        }
        dropped(name, number);
        return;
    }
    // The aligned image belongs to this call, so dispatch() skips its copy; fromMatcher makes
    // dispatch() free the slot under its lock.
    dispatch(aligned, name, number, true, true);
}

void Recognizer::dispatch(const cv::Mat& frame, const char* name, uint64_t number,
                          bool frameIsPrivate, bool fromMatcher) {
    std::vector<BoxConfig> boxes;
    // The copy is made before the lock is taken: engines answering other
    // frames need the lock meanwhile.
    cv::Mat jobFrame = frameIsPrivate ? frame : frame.clone();
    BarcodeScannerGroup* group = nullptr;
    ocr* engine = nullptr;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (fromMatcher) releaseMatcherFrame();
        // No boxes, a stopped run or a frame older than this run: the frame is reported dropped,
        // its matcher slot already freed above.
        if (boxes_.empty() || !running_ || number < firstFrameOfRun_) {
            guard.unlock();
            dropped(name, number);
            return;
        }
        auto job = std::make_unique<RecFrameJob>();
        job->boxes = boxes_;
        job->frameNumber = number;
        job->frameName = name ? name : "";
        job->frame = jobFrame;
        boxes = job->boxes;
        group = scannerGroup_.get();
        engine = ocrEngine_.get();
        // A job with the same number replaces the earlier one.
        frames_[number] = std::move(job);
    }

    // The loop works on its own copies: stop() may drop the job meanwhile.
    bool sentToEngine = false;
    for (const BoxConfig& box : boxes) {
        RecResult empty;
        empty.boxId = box.number;
        empty.boxType = box.type;
        cv::Mat region;
        // OCR boxes without an engine, empty crops and barcode boxes without a group get an empty
        // result at once.
        if (box.type == BOX_BARCODE || (box.type == BOX_OCR && engine)) {
            const cv::Mat crop = RegionPrep::cropBox(jobFrame, box);
            if (!crop.empty()) {
                region = box.type == BOX_BARCODE
                             ? RegionPrep::prepareBarcodeRegion(box, crop)
                             : RegionPrep::prepareOcrRegion(jobFrame, box, crop);
            }
        }
        if (region.empty() || (box.type == BOX_BARCODE && !group)) {
            // Fails only when the job is no longer in frames_, for example after stop(); the frame
            // is then reported dropped.
            if (!addImmediateResult(number, std::move(empty))) {
                dropped(name, number);
                return;
            }
            continue;
        }
        if (box.type == BOX_BARCODE) {
            // Answers come back through onBarcode, keyed by frame number and box number.
            group->push(region, number, static_cast<uint32_t>(box.number), box.param);
        } else {
            engine->push(region, number, static_cast<uint32_t>(box.number));
        }
        sentToEngine = true;
    }

    std::unique_ptr<RecFrameJob> finished;
    {
        std::unique_lock<std::mutex> guard(lock_);
        auto it = frames_.find(number);
        // Absent: completed by an engine's answer already, or dropped by stop.
        if (it == frames_.end()) return;
        // When every box got an immediate empty result, the frame is reported dropped, not
        // completed.
        if (!sentToEngine) {
            // Nothing to wait for: such a frame is never reported.
            frames_.erase(it);
            guard.unlock();
            dropped(name, number);
            return;
        }
        // Immediate results never complete a job, so it can be full here. Example: two boxes; the
        // OCR box is answered during its push (1 of 2), then the second box gets an empty result,
        // making 2 of 2 with no one else to report it.
        if (it->second->results.size() >= it->second->boxes.size()) {
            finished = std::move(it->second);
            frames_.erase(it);
        }
    }
    if (finished) complete(std::move(finished));
}

bool Recognizer::addImmediateResult(uint64_t number, RecResult result) {
    // Only appends; dispatch() checks for completion after its loop.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = frames_.find(number);
    if (it == frames_.end()) return false;
    it->second->results.push_back(std::move(result));
    return true;
}

int Recognizer::onBarcode(void* owner, const BarcodeImg&, uint64_t number, uint32_t boxId,
                          const std::vector<BarcodeResult>& results) {
    RecResult result;
    result.boxId = static_cast<int32_t>(boxId);
    result.boxType = BOX_BARCODE;
    // The box's result keeps every decoded barcode, each with its quality as score.
    for (const BarcodeResult& found : results) result.texts.push_back({found.quality, found.text});
    static_cast<Recognizer*>(owner)->addResult(number, std::move(result));
    return 0;
}

int Recognizer::onOcr(void* owner, const OCRImg&, uint64_t number, uint32_t boxId,
                      const std::vector<OcrResult>& results) {
    RecResult result;
    result.boxId = static_cast<int32_t>(boxId);
    result.boxType = BOX_OCR;
    for (const OcrResult& line : results) result.texts.push_back({line.score, line.text});
    static_cast<Recognizer*>(owner)->addResult(number, std::move(result));
    return 0;
}

// A result for a number not in frames_, stopped or already completed, is discarded. The job
// completes once its results reach its box count, counting the immediate empty ones.
void Recognizer::addResult(uint64_t number, RecResult result) {
    std::unique_ptr<RecFrameJob> finished;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = frames_.find(number);
        if (it == frames_.end()) return;
        RecFrameJob& job = *it->second;
        job.results.push_back(std::move(result));
        if (job.results.size() < job.boxes.size()) return;
        finished = std::move(it->second);
        frames_.erase(it);
    }
    complete(std::move(finished));
}

void Recognizer::complete(std::unique_ptr<RecFrameJob> job) {
    // Called without lock_; the job, with its results and name, is freed when this returns.
    if (resultCallback_) {
        resultCallback_(owner_, job->frame, job->frameName.c_str(), job->results);
    }
}
