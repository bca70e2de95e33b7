/*
 * Supplies the Recognizer's surroundings for tests: a source the test feeds by hand, and barcode
 * scanners that answer with fixed text, with the region's size, or only after a gate opens. It
 * also supplies an OCR engine reading one fixed line and a Sheet recording the Recognizer's
 * callbacks under a mutex. Rig wires these in through RecognizerFactories; the factory lambdas
 * hand ownership to the Recognizer but keep raw pointers to the created source and gate, which
 * stay null until those factories are called. Waits on the Sheet, the gate and eventually() are
 * bounded by kWait, so a stalled pipeline fails a test instead of hanging it.
 */
#pragma once

// Stand-ins for the Recognizer's surroundings: a source the test feeds by
// hand, scanner and OCR doubles, and a sheet that records what the
// Recognizer reports.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "BarcodeScannerGroup.h"
#include "ImgCapture.h"
#include "RecResult.h"
#include "Recognizer.h"
#include "ocr.h"

namespace doubles {

constexpr std::chrono::seconds kWait(60);

// Polls a condition that no notification announces, until it holds or kWait
// has passed.
template <typename Condition>
bool eventually(Condition condition) {
    // steady_clock is monotonic, so adjusting the wall clock cannot shorten or stretch the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        // At the deadline it gives up without testing the condition once more.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Frames are delivered by the test, on the test's thread.
class ManualSource : public ImgCapture {
public:
    using ImgCapture::ImgCapture;
    // Records what was opened and how often, and returns whatever openCode the test has set.
    int open(const char* source) override {
        opened = source;
        ++openCount;
        return openCode;
    }
    void close() override { ++closeCount; }
    void deliver(const cv::Mat& frame, const std::string& name) {
        deliverFrame(frame, name.c_str());
    }

    int openCode = 0;
    int openCount = 0;
    int closeCount = 0;
    std::string opened;
};

// Reports one fixed text for every region (nothing when the text is empty).
class ConstantScanner : public BarcodeScanner {
public:
    explicit ConstantScanner(std::string text)
        : BarcodeScanner(nullptr, nullptr, false), text_(std::move(text)) {}
    // The worker is stopped here, before text_ is destroyed, rather than being left to the base
    // destructor.
    ~ConstantScanner() override { stopWorker(); }
    void scan(const BarcodeImg&, std::vector<BarcodeResult>& out) override {
        // With empty text nothing is reported, which is how groupWith makes its silent members.
        if (text_.empty()) return;
        BarcodeResult result;
        result.text = text_;
        out.push_back(result);
    }

private:
    std::string text_;
};

// Reports the size of every region it is given, as "WIDTHxHEIGHT".
class RegionSizeScanner : public BarcodeScanner {
public:
    RegionSizeScanner() : BarcodeScanner(nullptr, nullptr, false) {}
    ~RegionSizeScanner() override { stopWorker(); }
    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override {
        BarcodeResult result;
        // A region 120 wide and 40 high reports "120x40".
        result.text = std::to_string(item.image.cols) + "x" + std::to_string(item.image.rows);
        out.push_back(result);
    }
};

// Holds every region until the test opens the gate.
class GateScanner : public BarcodeScanner {
public:
    GateScanner() : BarcodeScanner(nullptr, nullptr, false) {}
    ~GateScanner() override {
        // Opening first releases any scan blocked in wait, so the worker can be stopped.
        open();
        stopWorker();
    }
    void scan(const BarcodeImg&, std::vector<BarcodeResult>& out) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counting and notifying before blocking lets waitEntered see a region while it is still
        // held; once opened, later scans pass straight through.
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        BarcodeResult result;
        result.text = "gate";
        out.push_back(result);
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false if fewer than count scans have entered within kWait.
        return changed_.wait_for(lock, kWait, [&] { return entered_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

// A threaded group whose first member is `first` and whose other two read
// nothing.
inline std::unique_ptr<BarcodeScannerGroup> groupWith(void* owner, BarcodeScanCallback callback,
                                                      std::unique_ptr<BarcodeScanner> first) {
    std::vector<std::unique_ptr<BarcodeScanner>> members;
    members.push_back(std::move(first));
    members.push_back(std::make_unique<ConstantScanner>(""));
    members.push_back(std::make_unique<ConstantScanner>(""));
    return std::make_unique<BarcodeScannerGroup>(owner, callback, true, std::move(members));
}

// Reads one fixed line from every region.
class FakeOcr : public ocr {
public:
    FakeOcr(void* owner, OcrCallback callback, int initCode = 0)
        : ocr(owner, callback), initCode_(initCode) {}
    ~FakeOcr() override { stopWorker(); }
    // init reports initCode_, so a test can pass another code to the constructor.
    int init() override { return initCode_; }
    void recognize(const OCRImg&, std::vector<OcrResult>& out) override {
        OcrResult line;
        line.text = "LINE";
        line.score = 0.9f;
        out.push_back(line);
    }

private:
    int initCode_;
};

// What the sheet receives.
struct Report {
    std::string name;
    cv::Mat frame;
    std::vector<RecResult> results;

    // Returns the first result with the id, or nullptr; the pointer refers into results and lasts
    // while this Report is unchanged.
    const RecResult* box(int32_t id) const {
        for (const RecResult& r : results) {
            if (r.boxId == id) return &r;
        }
        return nullptr;
    }
    std::string text(int32_t id) const {
        const RecResult* r = box(id);
        // An empty string means either no such box or a box without texts.
        return r && !r->texts.empty() ? r->texts[0].text : std::string();
    }
};

class Sheet {
public:
    static int onFrame(void* owner, const cv::Mat&, const char*) {
        // owner must be the Sheet handed to the Recognizer; the frame itself is only counted.
        auto* self = static_cast<Sheet*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->frames_;
        return 0;
    }
    static int onResult(void* owner, const cv::Mat& frame, const char* name,
                        const std::vector<RecResult>& results) {
        auto* self = static_cast<Sheet*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // clone makes a deep copy, so the stored image does not share its buffer with the caller's
        // Mat.
        self->reports_.push_back({name, frame.clone(), results});
        // One condition variable serves both waitReports and waitDrops, so every change notifies
        // all waiters.
        self->changed_.notify_all();
        return 0;
    }

    static void onDrop(void* owner, const char* name, uint64_t) {
        auto* self = static_cast<Sheet*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->drops_.push_back(name);
        self->changed_.notify_all();
    }

    // Returns false if kWait passes before count reports have arrived.
    bool waitReports(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return reports_.size() >= count; });
    }
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy taken under the lock, so the caller can inspect it while callbacks keep
        // arriving.
        return reports_;
    }
    int frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    bool waitDrops(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return drops_.size() >= count; });
    }
    // Names of the frames that ended without a report, in order.
    std::vector<std::string> drops() {
        std::lock_guard<std::mutex> lock(mutex_);
        return drops_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int frames_ = 0;
    std::vector<Report> reports_;
    std::vector<std::string> drops_;
};

// A Recognizer whose source is a ManualSource the test can reach.
struct Rig {
    Sheet sheet;
    // Declared after sheet, so the Recognizer is built after the Sheet it calls back into and
    // destroyed before it.
    Recognizer recognizer{&sheet, &Sheet::onFrame, &Sheet::onResult};
    ManualSource* source = nullptr;
    GateScanner* gate = nullptr;

    // By default the first scanner answers "CODE" for every region, no gate is used and FakeOcr
    // replaces the OCR engine.
    explicit Rig(std::string barcodeText = "CODE", bool gated = false, bool fakeOcr = true) {
        RecognizerFactories factories;
        factories.source = [this](void* owner, FrameCallback callback, uint32_t rate) {
            auto created = std::make_unique<ManualSource>(owner, callback, rate);
            source = created.get();
            return std::unique_ptr<ImgCapture>(std::move(created));
        };
        factories.barcodeGroup = [this, barcodeText, gated](void* owner,
                                                            BarcodeScanCallback callback) {
            if (gated) {
                auto created = std::make_unique<GateScanner>();
                gate = created.get();
                return groupWith(owner, callback, std::move(created));
            }
            // barcodeText was captured by value, so each call builds its scanner from the Rig's
            // own copy.
            return groupWith(owner, callback, std::make_unique<ConstantScanner>(barcodeText));
        };
        if (fakeOcr) {
            factories.ocrEngine = [](void* owner, OcrCallback callback) {
                return std::unique_ptr<ocr>(std::make_unique<FakeOcr>(owner, callback));
            };
        }
        recognizer.setFactories(std::move(factories));
    }
    // A gate left closed would keep the group's worker from ending.
    ~Rig() {
        // gate is set only when a gated group was built, and the gate is opened only while the
        // Recognizer still reports a group.
        if (gate && recognizer.barcodeGroup()) gate->open();
    }
};

}  // namespace doubles
