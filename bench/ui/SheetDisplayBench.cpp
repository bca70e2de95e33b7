// What showing the live picture costs: a sheet on the offscreen platform
// runs on a looping folder of 1920x1080 labels at 25 frames per second in
// automatic mode (one frame a second inspected for two barcode boxes and one
// OCR box). Measured: GUI-thread time per painted frame of the box editor
// (the frame's copy to RGB, its scaling to the editor and the painting) and
// the GUI thread's whole CPU time per painted frame; the process's CPU time
// per second; frames delivered and painted.
// Goal: showing a frame costs under 4 ms, so a display never holds the
// engines back.
//
//   tarnwick_bench_sheet_display [--seconds N] [--rate FPS]
//
// Needs the Debian Tesseract English model (tesseract-ocr-eng).

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <opencv2/imgcodecs.hpp>

#include "BoxWidget.h"
#include "ImgCapture.h"
#include "Log.h"
#include "Recognizer.h"
#include "RecognizerWidget.h"
#include "SheetBenchSupport.h"
#include "Stats.h"

namespace {

double cpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

// Times every paint event of one widget (wall clock and the GUI thread's
// CPU time) and the CPU time of every repaint of its window (the backing
// store composed and flushed).
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool paint = receiver == watched && event->type() == QEvent::Paint;
        const bool repaint = receiver == window && event->type() == QEvent::UpdateRequest;
        if (!paint && !repaint) return QApplication::notify(receiver, event);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        const bool handled = QApplication::notify(receiver, event);
        const double cpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        if (paint) {
            paints.add(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            paintCpu.add(cpu);
        } else {
            repaintCpu.add(cpu);
        }
        return handled;
    }

    void clear() {
        paints.values.clear();
        paintCpu.values.clear();
        repaintCpu.values.clear();
    }

    QObject* watched = nullptr;
    QObject* window = nullptr;
    Stats paints;
    Stats paintCpu;
    Stats repaintCpu;
};

// Runs the event loop, sleeping while there is nothing to do.
void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int rate = 25;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) rate = std::atoi(argv[++i]);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = sheetbench::makeHome();
    if (home.empty()) return 2;
    setLogLevel(LOG_WARN);
    if (!sheetbench::installOcrModels(home + "/model")) {
        std::fprintf(stderr, "cannot lay out the OCR models (tesseract-ocr-eng missing?)\n");
        return 2;
    }
    TimingApplication app(argc, argv);

    std::filesystem::create_directories(home + "/images");
    std::vector<BoxConfig> boxes;
    for (unsigned i = 0; i < 8; ++i) {
        const cv::Mat frame = sheetbench::labelFrame(100 + i, boxes);
        cv::imwrite(home + "/images/label" + std::to_string(i) + ".jpg", frame);
    }
    ConfigStore& store = ConfigStore::instance();
    store.settings().captureType = CAPTURE_DIR_LOOP;
    store.settings().rate = rate;
    store.settings().mode = 0;
    store.settings().ocr = 1;
    sheetbench::storeLabelProduct(boxes);

    int results = 0;
    {
        RecognizerWidget sheet(0, nullptr);
        QObject::connect(&sheet, &RecognizerWidget::recResultsChanged, &sheet,
                         [&results] { ++results; });
        sheet.resize(1560, 700);
        sheet.show();
        app.watched = sheet.boxEditor();
        app.window = &sheet;
        if (sheet.startRecognition(true) != 0) {
            std::fprintf(stderr, "cannot start the sheet\n");
            return 2;
        }
        // Warm-up: engines loaded, first frames shown.
        runEventLoopFor(2000);
        app.clear();
        const uint64_t framesBefore = sheet.recognizer()->source()->frameCount();
        const int resultsBefore = results;

        const double processStart = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double guiStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        QElapsedTimer wall;
        wall.start();
        runEventLoopFor(seconds * 1000);
        const double wallMs = static_cast<double>(wall.elapsed());
        const double guiMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - guiStart;
        const double processMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        const uint64_t delivered = sheet.recognizer()->source()->frameCount() - framesBefore;
        sheet.stopRecognition();

        const std::size_t painted = app.paints.values.size();
        double paintSum = 0.0;
        for (double v : app.paints.values) paintSum += v;
        std::printf(
            "%d s, looping folder of 1920x1080 JPEG labels at %d fps, automatic mode, "
            "editor 960x540 area of a 1560x700 sheet\n",
            seconds, rate);
        std::printf("frames delivered %llu (%.1f/s), painted %zu (%.1f/s), result lists %d\n",
                    static_cast<unsigned long long>(delivered), delivered * 1000.0 / wallMs,
                    painted, painted * 1000.0 / wallMs, results - resultsBefore);
        std::printf(
            "paint of one frame (scale, convert, draw), wall: median %.2f ms, p95 %.2f ms, "
            "max %.2f ms, mean %.2f ms\n",
            app.paints.median(), app.paints.p95(), app.paints.max(),
            painted ? paintSum / static_cast<double>(painted) : 0.0);
        std::printf("paint of one frame, GUI thread CPU: median %.2f ms, p95 %.2f ms\n",
                    app.paintCpu.median(), app.paintCpu.p95());
        std::printf(
            "repaint of the window (paint, compose, flush), GUI thread CPU: median %.2f "
            "ms, p95 %.2f ms, %zu repaints\n",
            app.repaintCpu.median(), app.repaintCpu.p95(), app.repaintCpu.values.size());
        std::printf(
            "GUI thread CPU per painted frame (everything it does): %.2f ms "
            "(goal < 4 ms)\n",
            painted ? guiMs / static_cast<double>(painted) : 0.0);
        std::printf(
            "GUI thread CPU %.1f%% of one core; process CPU %.0f ms per second "
            "(%.1f%% of one core)\n",
            100.0 * guiMs / wallMs, 1000.0 * processMs / wallMs, 100.0 * processMs / wallMs);
    }
    std::filesystem::remove_all(home);
    return 0;
}
