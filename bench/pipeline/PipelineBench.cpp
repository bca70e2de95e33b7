// A frame's way through the Recognizer, from delivery to the result
// callback, for a product with two barcode boxes and one OCR box on a
// 1920x1080 frame; against the slowest of its engines working alone on the
// same prepared regions (the scanner group reads both barcode regions one
// after the other, the OCR engine its one region meanwhile).
// Goal: end to end within 1.2x of the slowest engine. The two engines are
// also timed side by side on two threads without the Recognizer: on a machine
// with few or busy cores they slow each other down, and the ratio of end to
// end against that is what the pipeline itself adds.
//
//   tarnwick_bench_pipeline [--rounds N]
//
// Needs the Debian Tesseract English model (tesseract-ocr-eng); the OCR model
// files are laid out in a temporary application directory.

#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BarcodeScannerGroup.h"
#include "CommandLine.h"
#include "Log.h"
#include "Recognizer.h"
#include "RegionPrep.h"
#include "SceneMaker.h"
#include "Stats.h"
#include "TextLineRenderer.h"
#include "ocrpp.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Frames delivered by the benchmark itself.
class HandSource : public ImgCapture {
public:
    using ImgCapture::ImgCapture;
    int open(const char*) override { return 0; }
    void close() override {}
    void feed(const cv::Mat& frame) { deliverFrame(frame, "bench"); }
};

struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;
    std::vector<RecResult> results;

    static int onResult(void* owner, const cv::Mat&, const char*,
                        const std::vector<RecResult>& results) {
        auto* self = static_cast<Arrivals*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->last = Clock::now();
        self->results = results;
        ++self->count;
        self->changed.notify_all();
        return 0;
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return count >= n; });
    }
};

bool installOcrModels(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(dir, error);
    const std::string shipped = std::string(TARNWICK_SOURCE_DIR) + "/libocr/model";
    const auto options = fs::copy_options::overwrite_existing;
    fs::copy_file("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", dir + "/r", options,
                  error);
    if (error) return false;
    fs::copy_file(shipped + "/d", dir + "/d", options, error);
    if (error) return false;
    fs::copy_file(shipped + "/k.txt", dir + "/k.txt", options, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine("tarnwick_bench_pipeline");
    commandLine.option("--rounds", "N", "frames per engine, 1 to 10000 (default 20)");
    const int answered = commandLine.parseOptionsOnly(
        argc, argv, "A frame from delivery to result against its slowest engine.\n");
    if (answered >= 0) return answered;
    long long roundCount = 20;
    std::string error;
    if (!commandLine.wholeNumber("--rounds", 1, 10000, roundCount, error)) {
        std::fprintf(stderr, "tarnwick_bench_pipeline: %s\n", error.c_str());
        return 2;
    }
    const int rounds = int(roundCount);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) return 2;
    setenv("TARNWICK_HOME", home, 1);
    setLogLevel(LOG_WARN);
    if (!installOcrModels(std::string(home) + "/model")) {
        std::fprintf(stderr, "cannot lay out the OCR models (tesseract-ocr-eng missing?)\n");
        return 2;
    }
    QGuiApplication app(argc, argv);

    // The frame: a QR code, a Code 128 and a line of text on a grey field.
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Rect qrArea(300, 200, 260, 260);
    const cv::Rect linearArea(800, 260, 460, 140);
    scene::makeCode("BENCH-QR-01", ZXing::BarcodeFormat::QRCode, {220, 220})
        .copyTo(frame(cv::Rect(320, 220, 220, 220)));
    scene::makeCode("PIPE-128-77", ZXing::BarcodeFormat::Code128, {420, 100})
        .copyTo(frame(cv::Rect(820, 280, 420, 100)));
    textlines::LineStyle style;
    const cv::Mat line = textlines::renderLine("LOT 2024-0917", style);
    const cv::Rect textArea(cv::Point(400, 700), line.size());
    line.copyTo(frame(textArea));
    const std::vector<BoxConfig> boxes = {scene::box(1, BOX_BARCODE, qrArea),
                                          scene::box(2, BOX_BARCODE, linearArea),
                                          scene::box(3, BOX_OCR, textArea)};

    // End to end through the Recognizer.
    Arrivals arrivals;
    Recognizer recognizer(&arrivals, nullptr, &Arrivals::onResult);
    HandSource* source = nullptr;
    RecognizerFactories factories;
    factories.source = [&source](void* owner, FrameCallback callback, uint32_t rate) {
        auto created = std::make_unique<HandSource>(owner, callback, rate);
        source = created.get();
        return std::unique_ptr<ImgCapture>(std::move(created));
    };
    recognizer.setFactories(std::move(factories));
    RecParams params;
    params.mode = 1;
    params.ocrEnabled = true;
    params.boxes = boxes;
    if (recognizer.start(params) != 0) {
        std::fprintf(stderr, "cannot start the Recognizer\n");
        return 2;
    }
    // One frame to warm the engines up.
    recognizer.trigger();
    source->feed(frame);
    arrivals.waitFor(1);
    for (const RecResult& r : arrivals.results) {
        std::printf("box %d: %s\n", r.boxId,
                    r.texts.empty() ? "(nothing)" : r.texts[0].text.c_str());
    }

    // The engines alone on the same prepared regions.
    BarcodeScannerGroup group(nullptr, nullptr, false);
    ocrpp reader(nullptr, nullptr);
    if (reader.init() != 0) return 2;
    std::vector<BarcodeImg> barcodeItems;
    for (int i = 0; i < 2; ++i) {
        BarcodeImg item;
        item.image =
            RegionPrep::prepareBarcodeRegion(boxes[i], RegionPrep::cropBox(frame, boxes[i]))
                .clone();
        item.boxId = static_cast<uint32_t>(boxes[i].number);
        barcodeItems.push_back(item);
    }
    OCRImg ocrItem;
    ocrItem.image =
        RegionPrep::prepareOcrRegion(frame, boxes[2], RegionPrep::cropBox(frame, boxes[2]));
    {
        std::vector<BarcodeResult> warmBarcodes;
        group.scan(barcodeItems[0], warmBarcodes);
        std::vector<OcrResult> warmLines;
        reader.recognize(ocrItem, warmLines);
    }
    Stats endToEnd;
    Stats barcodeAlone;
    Stats ocrAlone;
    Stats slowest;
    Stats sideBySide;
    // Rounds alternate between the three, so that all see the same machine.
    for (int i = 0; i < rounds; ++i) {
        recognizer.trigger();
        auto start = Clock::now();
        source->feed(frame);
        if (!arrivals.waitFor(i + 2)) {
            std::fprintf(stderr, "no result\n");
            return 1;
        }
        {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            endToEnd.add(std::chrono::duration<double, std::milli>(arrivals.last - start).count());
        }

        start = Clock::now();
        for (const BarcodeImg& item : barcodeItems) {
            std::vector<BarcodeResult> out;
            group.scan(item, out);
        }
        const double barcodeMs = msSince(start);
        start = Clock::now();
        std::vector<OcrResult> lines;
        reader.recognize(ocrItem, lines);
        const double ocrMs = msSince(start);
        barcodeAlone.add(barcodeMs);
        ocrAlone.add(ocrMs);
        slowest.add(std::max(barcodeMs, ocrMs));

        // Both engines at once on threads of their own, as the Recognizer
        // runs them, but without it: what the machine allows for the two
        // sharing its cores.
        start = Clock::now();
        std::thread barcodeThread([&] {
            for (const BarcodeImg& item : barcodeItems) {
                std::vector<BarcodeResult> out;
                group.scan(item, out);
            }
        });
        std::thread ocrThread([&] {
            std::vector<OcrResult> out;
            reader.recognize(ocrItem, out);
        });
        barcodeThread.join();
        ocrThread.join();
        sideBySide.add(msSince(start));
    }

    // The same without the OCR box: the pipeline's own cost on top of the
    // scanner group, whatever else the machine runs.
    recognizer.setBoxes({boxes[0], boxes[1]});
    Stats barcodeEndToEnd;
    Stats barcodeOnly;
    const int before = rounds + 1;
    for (int i = 0; i < rounds; ++i) {
        recognizer.trigger();
        auto start = Clock::now();
        source->feed(frame);
        if (!arrivals.waitFor(before + i + 1)) return 1;
        {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            barcodeEndToEnd.add(
                std::chrono::duration<double, std::milli>(arrivals.last - start).count());
        }
        start = Clock::now();
        for (const BarcodeImg& item : barcodeItems) {
            std::vector<BarcodeResult> out;
            group.scan(item, out);
        }
        barcodeOnly.add(msSince(start));
    }
    recognizer.stop(true);

    std::printf("rounds %d, frame 1920x1080, boxes: 2 barcode, 1 OCR\n", rounds);
    std::printf("%-28s %10s %10s\n", "", "median ms", "p95 ms");
    std::printf("%-28s %10.2f %10.2f\n", "end to end", endToEnd.median(), endToEnd.p95());
    std::printf("%-28s %10.2f %10.2f\n", "scanner group, 2 regions", barcodeAlone.median(),
                barcodeAlone.p95());
    std::printf("%-28s %10.2f %10.2f\n", "OCR engine, 1 region", ocrAlone.median(), ocrAlone.p95());
    std::printf("%-28s %10.2f %10.2f\n", "slowest engine", slowest.median(), slowest.p95());
    std::printf("%-28s %10.2f %10.2f\n", "engines side by side", sideBySide.median(),
                sideBySide.p95());
    std::printf("end to end / slowest engine (median): %.3fx (goal <= 1.2x)\n",
                endToEnd.median() / slowest.median());
    std::printf("end to end / engines side by side (median): %.3fx (the pipeline's own cost)\n",
                endToEnd.median() / sideBySide.median());
    std::printf("barcode boxes only: end to end %.2f ms, scanner group %.2f ms (median): %.3fx\n",
                barcodeEndToEnd.median(), barcodeOnly.median(),
                barcodeEndToEnd.median() / barcodeOnly.median());
    std::filesystem::remove_all(home);
    return 0;
}
