// Product mode of tarnwick-scan: runs a real Recognizer with a product's
// boxes and reference image over image files, as a station would inspect
// them. Each image is fed as one triggered frame; the next one follows as
// soon as the last one's result has come or it is known that none will come
// (reference not found, no box sent to an engine). Prints, per image, PASS
// or FAIL against the product's regular expressions (or "no result") and
// each box's joined text and match state.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Gb2312Codec.h"
#include "ImgCapture.h"
#include "Log.h"
#include "MatchEvaluation.h"
#include "Recognizer.h"
#include "ScanModes.h"

namespace {

// How long one image may take before it is given up as "no result".
constexpr std::chrono::seconds kImageTimeout(300);

// Delivers one image per call, on the calling thread.
class ImageListSource : public ImgCapture {
public:
    using ImgCapture::ImgCapture;
    // Opening and closing do nothing: frames arrive only through feed().
    int open(const char*) override { return 0; }
    void close() override {}
    // The path is passed as the frame's name, and wait() later looks for an outcome under that
    // same name.
    void feed(const cv::Mat& image, const std::string& path) { deliverFrame(image, path.c_str()); }
};

// Collects what the Recognizer reports for the image in hand.
class Outcomes {
public:
    // reported is false for a dropped frame or a timed-out image, and results then stays empty.
    struct Outcome {
        std::string name;
        bool reported = false;
        std::vector<RecResult> results;
    };

    // owner is the Outcomes instance handed to the Recognizer. Both callbacks only queue an
    // outcome under the lock and return at once.
    static int onResult(void* owner, const cv::Mat&, const char* name,
                        const std::vector<RecResult>& results) {
        static_cast<Outcomes*>(owner)->add({name, true, results});
        return 0;
    }
    static void onDrop(void* owner, const char* name, uint64_t) {
        static_cast<Outcomes*>(owner)->add({name, false, {}});
    }

    // The outcome for `name`; false after the timeout.
    bool wait(const std::string& name, Outcome& outcome) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The deadline is fixed once per call, so wake-ups that bring no matching outcome do not
        // extend the time allowed.
        const auto deadline = std::chrono::steady_clock::now() + kImageTimeout;
        for (;;) {
            while (!pending_.empty()) {
                Outcome next = std::move(pending_.front());
                pending_.pop_front();
                // A late outcome of an image given up earlier is skipped.
                if (next.name == name) {
                    outcome = std::move(next);
                    return true;
                }
            }
            // After a timeout the queue is checked once more, so an outcome added just before the
            // deadline is still taken.
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
                pending_.empty()) {
                return false;
            }
        }
    }

private:
    void add(Outcome outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(outcome));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> pending_;
};

// The extension is compared in lower case, so photo.JPG counts; a file with no extension never
// does.
bool isImageFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const known[] = {".jpg",  ".jpeg", ".png", ".bmp", ".tif",
                                        ".tiff", ".webp", ".pgm", ".ppm", ".pbm"};
    return std::find(std::begin(known), std::end(known), extension) != std::end(known);
}

// Files as given; folders expanded to their image files, sorted by path.
bool expandInputs(const std::vector<std::string>& inputs, std::vector<std::string>& files,
                  std::string& error) {
    namespace fs = std::filesystem;
    // Anything that is not a directory, including a path that does not exist, is passed on as a
    // file. Reading it fails later, and it is then reported as not an image.
    for (const std::string& input : inputs) {
        std::error_code failure;
        if (!fs::is_directory(input, failure)) {
            files.push_back(input);
            continue;
        }
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator it(input, failure), end; !failure && it != end;
             it.increment(failure)) {
            if (it->is_regular_file(failure) && isImageFile(it->path())) {
                found.push_back(it->path().string());
            }
        }
        // Any listing error ends the walk and the whole call, and files may already hold entries
        // from earlier inputs.
        if (failure) {
            error = "cannot list " + input + ": " + failure.message();
            return false;
        }
        // Sorting happens per folder only; inputs keep the order they were given in.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return true;
}

// Any box type other than barcode or OCR is named reference.
const char* boxKind(int32_t type) {
    switch (type) {
        case BOX_BARCODE:
            return "barcode";
        case BOX_OCR:
            return "ocr";
        default:
            return "reference";
    }
}

ScanRecord recordFor(const std::string& file, const ProductConfig& product,
                     const Outcomes::Outcome& outcome, Gb2312Codec& codec, bool& passed) {
    ScanRecord record;
    record.file = file;
    // passed is set on every path: false when nothing was reported, otherwise whether the results
    // as a whole match the product's patterns.
    if (!outcome.reported) {
        passed = false;
        record.labels.emplace_back("status", "no result");
        return record;
    }
    passed = MatchEvaluation::evaluate(outcome.results, product.patterns) ==
             MatchEvaluation::kStatusMatch;
    record.labels.emplace_back("status", passed ? "PASS" : "FAIL");
    // Results arrive in engine order; print them in the product's box order.
    std::vector<RecResult> ordered = outcome.results;
    // A box id missing from the product gets the position past the last box, so its results sort
    // after all known boxes. stable_sort keeps results with equal positions in engine order.
    auto position = [&](int32_t id) {
        for (std::size_t i = 0; i < product.boxes.size(); ++i) {
            if (product.boxes[i].number == id) return i;
        }
        return product.boxes.size();
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const RecResult& a, const RecResult& b) {
        return position(a.boxId) < position(b.boxId);
    });
    for (const RecResult& result : ordered) {
        ScanFinding finding;
        const std::string joined = MatchEvaluation::joinedText(result);
        // Only OCR text goes through the codec; barcode text is kept exactly as joined.
        finding.text = result.boxType == BOX_OCR ? codec.decode(joined) : joined;
        finding.engine = boxKind(result.boxType);
        finding.labels.emplace_back("box", std::to_string(result.boxId));
        finding.labels.emplace_back("match", MatchEvaluation::stateText(MatchEvaluation::boxState(
                                                 result, product.patterns)));
        record.findings.push_back(std::move(finding));
    }
    return record;
}

bool hasBoxOfType(const ProductConfig& product, BoxType type) {
    return std::any_of(product.boxes.begin(), product.boxes.end(),
                       [type](const BoxConfig& box) { return box.type == type; });
}

int runProductScan(const ScanOptions& options, ScanOutput& output) {
    // Checks run in this order: configuration, product, reference image, inputs, then start. Each
    // failure ends the run with kScanExitBadInput before any image is read.
    if (options.configPath.empty()) {
        output.fail("--product needs --config REC_S");
        return kScanExitBadInput;
    }
    struct stat info {};
    if (stat(options.configPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        output.fail("cannot read configuration " + options.configPath);
        return kScanExitBadInput;
    }
    // The process-wide store: the OCR engine takes its model names from it.
    ConfigStore& store = ConfigStore::instance();
    store.setConfigPath(options.configPath);
    store.load();
    const int index = store.findProduct(options.productName);
    if (index < 0) {
        output.fail("no product named '" + options.productName + "' in " + options.configPath);
        return kScanExitBadInput;
    }
    // The product is copied, while settings refers into the store that was just loaded.
    const ProductConfig product = store.settings().products[static_cast<std::size_t>(index)];
    const GlobalSettings& settings = store.settings();

    cv::Mat reference;
    if (!options.referencePath.empty()) {
        reference = cv::imread(options.referencePath, cv::IMREAD_COLOR);
        if (reference.empty()) {
            output.fail("cannot read reference image " + options.referencePath);
            return kScanExitBadInput;
        }
    } else {
        reference = store.loadRefImage(product.name);
    }
    // A missing reference with reference boxes is only a warning, and the run carries on.
    if (hasBoxOfType(product, BOX_REFIMG) && reference.empty()) {
        output.fail("no reference image " + store.refImagePath(product.name) +
                    ": boxes are read where they were drawn");
    }

    std::vector<std::string> files;
    std::string error;
    if (!expandInputs(options.images, files, error)) {
        output.fail(error);
        return kScanExitBadInput;
    }

    Outcomes outcomes;
    Recognizer recognizer(&outcomes, nullptr, &Outcomes::onResult);
    ImageListSource* source = nullptr;
    RecognizerFactories factories;
    // source is set when the Recognizer asks this factory for its capture, and the loop below
    // feeds frames through it.
    factories.source = [&source](void* owner, FrameCallback callback, uint32_t rate) {
        auto created = std::make_unique<ImageListSource>(owner, callback, rate);
        source = created.get();
        return std::unique_ptr<ImgCapture>(std::move(created));
    };
    recognizer.setFactories(std::move(factories));
    recognizer.setDropCallback(&Outcomes::onDrop);

    RecParams params;
    params.mode = 1;
    params.captureType = CAPTURE_DIR;
    params.rate = settings.rate;
    params.ocrEnabled = settings.ocr != 0 && hasBoxOfType(product, BOX_OCR);
    params.boxes = product.boxes;
    params.reference = reference;
    // Each flag is on when either the command-line option or the stored setting asks for it. The
    // conditional covers the whole ||, so the result is 1 or 0.
    params.fallback = options.fallback || settings.fallback == 1 ? 1 : 0;
    params.engineOrder = options.fastOrder || settings.engineOrder == 1 ? 1 : 0;
    params.upcaAsEan13 = options.upcaAsEan13 || settings.upcaAsEan13 == 1 ? 1 : 0;
    params.align = options.fastAlign || settings.align == ALIGN_FAST ? ALIGN_FAST : ALIGN_FULL;
    const int started = recognizer.start(params);
    if (started != 0) {
        output.fail("cannot start the inspection (" + std::to_string(started) +
                    "); OCR models are read from " + appDir() + "/model");
        return kScanExitBadInput;
    }

    Gb2312Codec codec;
    bool badInput = false;
    bool allPassed = true;
    for (const std::string& file : files) {
        const cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
        if (image.empty()) {
            ScanRecord record;
            record.file = file;
            record.error = "not an image";
            output.write(record);
            badInput = true;
            continue;
        }
        // trigger() comes before feed() so that each image arrives as one triggered frame.
        recognizer.trigger();
        source->feed(image, file);
        Outcomes::Outcome outcome;
        // A timed-out image is written as no result. If its outcome comes late, a later wait() for
        // a different file drains and discards it.
        if (!outcomes.wait(file, outcome)) outcome = {file, false, {}};
        bool passed = false;
        output.write(recordFor(file, product, outcome, codec, passed));
        allPassed = allPassed && passed;
    }
    recognizer.stop(true);
    // An unreadable image outranks failures in the exit code. With no files at all, allPassed
    // stays true.
    if (badInput) return kScanExitBadInput;
    return allPassed ? kScanExitAllRead : kScanExitSomeUnread;
}

// Registers the mode under the name "product" during static initialisation; main() finds it
// through findScanMode() with options.mode.
const ScanModeRegistrar registrar("product", &runProductScan);

}  // namespace
