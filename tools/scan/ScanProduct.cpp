// Product mode of tarnwick-scan: runs a real Recognizer with a product's
// boxes and reference image over image files, as a station would inspect
// them. Each image is fed as one triggered frame; the next one follows as
// soon as the last one's result has come or it is known that none will come
// (reference not found, no box sent to an engine). Prints, per image, PASS
// or FAIL against the product's regular expressions (or "no result") and
// each box's joined text and match state.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Gb2312Codec.h"
#include "ImgCapture.h"
#include "ImgMatcher.h"
#include "Log.h"
#include "MatchEvaluation.h"
#include "Recognizer.h"
#include "RegionPrep.h"
#include "ScanModes.h"

namespace {

// How long one image may take before it is given up as "no result".
constexpr std::chrono::seconds kImageTimeout(300);

// Delivers one image per call, on the calling thread.
class ImageListSource : public ImgCapture {
public:
    using ImgCapture::ImgCapture;
    int open(const char*) override { return 0; }
    void close() override {}
    void feed(const cv::Mat& image, const std::string& path) { deliverFrame(image, path.c_str()); }
};

// Collects what the Recognizer reports for the image in hand.
class Outcomes {
public:
    struct Outcome {
        std::string name;
        bool reported = false;
        std::vector<RecResult> results;
        cv::Mat frame;  // the frame as inspected (after alignment), when kept
    };

    explicit Outcomes(bool keepFrames) : keepFrames_(keepFrames) {}

    static int onResult(void* owner, const cv::Mat& frame, const char* name,
                        const std::vector<RecResult>& results) {
        auto* self = static_cast<Outcomes*>(owner);
        self->add({name, true, results, self->keepFrames_ ? frame.clone() : cv::Mat()});
        return 0;
    }
    static void onDrop(void* owner, const char* name, uint64_t) {
        static_cast<Outcomes*>(owner)->add({name, false, {}, cv::Mat()});
    }

    // The outcome for `name`; false after the timeout.
    bool wait(const std::string& name, Outcome& outcome) {
        std::unique_lock<std::mutex> lock(mutex_);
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

    const bool keepFrames_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> pending_;
};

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
        if (failure) {
            error = "cannot list " + input + ": " + failure.message();
            return false;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return true;
}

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

MatchState stateOf(const RecResult& result, const ProductConfig& product) {
    return MatchEvaluation::boxState(result, product.patterns);
}

const BoxConfig* boxNumbered(const ProductConfig& product, int32_t number) {
    for (const BoxConfig& box : product.boxes)
        if (box.number == number) return &box;
    return nullptr;
}

void recordResults(ScanRecord& record, const ProductConfig& product,
                   const Outcomes::Outcome& outcome, Gb2312Codec& codec) {
    const bool passed = MatchEvaluation::evaluate(outcome.results, product.patterns) ==
                        MatchEvaluation::kStatusMatch;
    record.status = passed ? "PASS" : "FAIL";
    // Results arrive in engine order; print them in the product's box order.
    std::vector<RecResult> ordered = outcome.results;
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
        finding.box = result.boxId;
        finding.type = boxKind(result.boxType);
        finding.text = result.boxType == BOX_OCR ? codec.decode(joined) : joined;
        finding.match = MatchEvaluation::stateText(stateOf(result, product));
        // The box's corners in the inspected frame: where its region was cut.
        if (const BoxConfig* box = boxNumbered(product, result.boxId)) finding.points = box->points;
        record.findings.push_back(std::move(finding));
    }
}

bool hasBoxOfType(const ProductConfig& product, BoxType type) {
    return std::any_of(product.boxes.begin(), product.boxes.end(),
                       [type](const BoxConfig& box) { return box.type == type; });
}

// Locates the reference in a frame as the station's matcher does; the tool
// asks for it only to explain a missing result and to draw the outline.
class ReferenceLocator {
public:
    ReferenceLocator(const cv::Mat& reference, int alignMode)
        : reference_(reference),
          alignMode_(alignMode),
          matcher_(nullptr, nullptr, nullptr, alignMode) {}

    bool usable() const { return !reference_.empty(); }

    bool locate(const cv::Mat& frame, std::vector<cv::Point2f>& corners) {
        if (reference_.empty()) return false;
        try {
            return (alignMode_ == ALIGN_FAST ? matcher_.matchFast(frame, reference_, corners)
                                             : ImgMatcher::match(frame, reference_, corners)) == 1;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool align(const cv::Mat& frame, const std::vector<BoxConfig>& boxes,
               const std::vector<cv::Point2f>& corners, cv::Mat& aligned) const {
        return alignMode_ == ALIGN_FAST
                   ? RegionPrep::alignCoveredBoxes(frame, boxes, corners, aligned)
                   : RegionPrep::alignToReference(frame, boxes, corners, aligned);
    }

private:
    cv::Mat reference_;
    int alignMode_;
    ImgMatcher matcher_;
};

// Why a frame ended without a result.
std::string noResultReason(const cv::Mat& frame, const ProductConfig& product,
                           ReferenceLocator& locator, bool timedOut) {
    if (timedOut) return "timed out";
    if (hasBoxOfType(product, BOX_REFIMG) && locator.usable()) {
        std::vector<cv::Point2f> corners;
        if (!locator.locate(frame, corners)) return "reference not located";
        cv::Mat aligned;
        if (!locator.align(frame, product.boxes, corners, aligned)) return "implausible outline";
    }
    return "no box read";
}

cv::Scalar stateColour(const std::string& match) {
    if (match == "Yes") return cv::Scalar(0, 200, 0);
    if (match == "No") return cv::Scalar(0, 0, 230);
    return cv::Scalar(160, 160, 160);
}

// The crop rectangle of a box in the frame, as the station cuts it.
cv::Rect cropRect(const BoxConfig& box, const cv::Size& frameSize) {
    if (box.points.empty()) return cv::Rect();
    cv::Rect bounds = cv::boundingRect(box.points);
    // boundingRect counts the last pixel in; the crop excludes the right
    // and bottom edges.
    bounds.width -= 1;
    bounds.height -= 1;
    return bounds & cv::Rect(cv::Point(0, 0), frameSize);
}

void drawLabel(cv::Mat& image, const std::string& text, cv::Point origin,
               const cv::Scalar& colour) {
    int baseline = 0;
    const double scale = 0.6;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    origin.y = std::max(origin.y, size.height + 2);
    cv::rectangle(
        image,
        cv::Rect(origin.x, origin.y - size.height - 2, size.width + 4, size.height + baseline + 4),
        cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(image, text, cv::Point(origin.x + 2, origin.y), cv::FONT_HERSHEY_SIMPLEX, scale,
                colour, 1, cv::LINE_AA);
}

// Printable form of a text for the picture: the Hershey fonts draw ASCII.
std::string asciiOnly(const std::string& text) {
    std::string out;
    for (const char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (out.size() > 40) out = out.substr(0, 37) + "...";
    return out;
}

// The inspected frame with the located reference outline, every box
// outlined where the station cut it (green Yes, red No, grey Empty) with its
// number and text, and the verdict.
cv::Mat annotatedFrame(const cv::Mat& frame, const ProductConfig& product, const ScanRecord& record,
                       const std::vector<cv::Point2f>& outline) {
    cv::Mat image = frame.clone();
    if (outline.size() == 4) {
        std::vector<cv::Point> polygon;
        for (const cv::Point2f& corner : outline)
            polygon.emplace_back(cvRound(corner.x), cvRound(corner.y));
        cv::polylines(image, polygon, true, cv::Scalar(255, 160, 0), 2, cv::LINE_AA);
    }
    for (const ScanFinding& finding : record.findings) {
        const BoxConfig* box = boxNumbered(product, finding.box);
        if (!box) continue;
        const cv::Rect rect = cropRect(*box, image.size());
        if (rect.empty()) continue;
        const cv::Scalar colour = stateColour(finding.match);
        cv::rectangle(image, rect, colour, 2);
        std::string label = std::to_string(finding.box);
        if (finding.type != "reference") label += " " + asciiOnly(finding.text);
        drawLabel(image, label, cv::Point(rect.x, rect.y - 4), colour);
    }
    std::string verdict =
        record.status == "NORESULT" ? "no result: " + record.reason : record.status;
    const cv::Scalar colour = record.status == "PASS"   ? cv::Scalar(0, 200, 0)
                              : record.status == "FAIL" ? cv::Scalar(0, 0, 230)
                                                        : cv::Scalar(0, 200, 230);
    drawLabel(image, verdict, cv::Point(8, 28), colour);
    return image;
}

// annotate/<file name>.jpg; files of the same name from different folders
// get a running number.
std::string annotationPath(const std::string& dir, const std::string& file,
                           std::vector<std::string>& used) {
    std::string stem = std::filesystem::path(file).filename().string();
    std::string path = dir + "/" + stem + ".jpg";
    for (int n = 2; std::find(used.begin(), used.end(), path) != used.end(); ++n)
        path = dir + "/" + stem + "-" + std::to_string(n) + ".jpg";
    used.push_back(path);
    return path;
}

std::string productList(const GlobalSettings& settings) {
    std::string names;
    for (const ProductConfig& product : settings.products) {
        if (!names.empty()) names += ", ";
        names += "'" + product.name + "'";
    }
    return names.empty() ? "it has no products" : "products: " + names;
}

int runProductScan(const ScanOptions& givenOptions, ScanOutput& output) {
    ScanOptions options = givenOptions;
    std::string error;
    if (!checkScanConfig(options.configPath, error)) {
        output.fail(error);
        return kScanExitBadInput;
    }
    // The process-wide store: the OCR engine takes its model names from it.
    ConfigStore& store = ConfigStore::instance();
    store.setConfigPath(options.configPath);
    store.load();
    const int index = store.findProduct(options.productName);
    if (index < 0) {
        output.fail("no product named '" + options.productName + "' in " + options.configPath +
                    " (" + productList(store.settings()) + ")");
        return kScanExitBadInput;
    }
    const ProductConfig product = store.settings().products[static_cast<std::size_t>(index)];
    const GlobalSettings& settings = store.settings();
    takeMaxPixels(options, settings);

    cv::Mat reference;
    if (!options.referencePath.empty()) {
        const ImageFileReader::Outcome read = readScanImage(options.referencePath, options);
        if (read.status != ImageFileReader::kRead) {
            output.fail("reference image " + options.referencePath + ": " + read.message);
            return kScanExitBadInput;
        }
        reference = read.image;
    } else {
        const std::string path = store.refImagePath(product.name);
        const ImageFileReader::Outcome read = readScanImage(path, options);
        if (read.status == ImageFileReader::kRead) {
            reference = read.image;
        } else if (read.status != ImageFileReader::kMissing) {
            output.fail("reference image " + path + ": " + read.message);
            return kScanExitBadInput;
        }
    }
    if (hasBoxOfType(product, BOX_REFIMG) && reference.empty()) {
        output.fail("no reference image " + store.refImagePath(product.name) +
                    ": boxes are read where they were drawn");
    }
    if (!options.annotateDir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(options.annotateDir, failure);
        if (!std::filesystem::is_directory(options.annotateDir, failure)) {
            output.fail("cannot create the folder " + options.annotateDir);
            return kScanExitBadInput;
        }
    }

    std::vector<std::string> files;
    if (!expandInputs(options.images, files, error)) {
        output.fail(error);
        return kScanExitBadInput;
    }
    // An empty folder is not a passed inspection.
    if (files.empty()) {
        output.fail("no images found");
        return kScanExitSomeUnread;
    }

    const bool annotate = !options.annotateDir.empty();
    Outcomes outcomes(annotate);
    Recognizer recognizer(&outcomes, nullptr, &Outcomes::onResult);
    ImageListSource* source = nullptr;
    RecognizerFactories factories;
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

    ReferenceLocator locator(hasBoxOfType(product, BOX_REFIMG) ? reference : cv::Mat(),
                             params.align);
    Gb2312Codec codec;
    ScanTally tally;
    std::vector<std::string> annotationPaths;
    for (const std::string& file : files) {
        const auto start = std::chrono::steady_clock::now();
        ScanRecord record;
        record.file = file;
        const ImageFileReader::Outcome read = readScanImage(file, options);
        if (read.status != ImageFileReader::kRead) {
            record.status = "ERROR";
            record.error = read.message;
            tally.add(record.status);
            output.write(record);
            continue;
        }
        recognizer.trigger();
        source->feed(read.image, file);
        Outcomes::Outcome outcome;
        const bool timedOut = !outcomes.wait(file, outcome);
        if (timedOut) outcome = {file, false, {}, cv::Mat()};
        if (outcome.reported) {
            recordResults(record, product, outcome, codec);
        } else {
            record.status = "NORESULT";
            record.reason = noResultReason(read.image, product, locator, timedOut);
        }
        record.timeMs = millisecondsSince(start);
        if (annotate) {
            // The outline is located again here: the station's matcher
            // keeps its corners to itself.
            std::vector<cv::Point2f> outline;
            cv::Mat inspected = outcome.reported ? outcome.frame : read.image;
            if (locator.usable() && locator.locate(read.image, outline) && outcome.reported) {
                const int referenceBox = RegionPrep::lastReferenceBox(product.boxes);
                const cv::Mat map = referenceBox < 0 ? cv::Mat()
                                                     : RegionPrep::alignmentTransform(
                                                           outline, product.boxes[referenceBox]);
                if (map.empty()) {
                    outline.clear();
                } else {
                    cv::transform(outline, outline, map);
                }
            }
            const std::string path = annotationPath(options.annotateDir, file, annotationPaths);
            bool written = false;
            try {
                written = cv::imwrite(path, annotatedFrame(inspected, product, record, outline));
            } catch (const cv::Exception&) {
                written = false;
            }
            if (!written) output.fail("cannot write " + path);
        }
        tally.add(record.status);
        output.write(record);
    }
    recognizer.stop(true);
    return tally.exitCode();
}

const ScanModeRegistrar registrar("product", &runProductScan);

}  // namespace
