// What the line services cost a running inspection, on the real pipeline:
// a looping folder of 1920x1080 labels delivered at 25 frames per second,
// triggered 25 times a second, two barcode boxes per frame.
//  1. frame-to-result time (p50, p95) with no service, with the web view and
//     4 clients polling it at 10 frames per second each, and with the image
//     archive keeping every frame;
//  2. the time of a /metrics scrape;
//  3. Modbus input-register reads per second (125 registers per request).
//
//   tarnwick_bench_line [--seconds N]

#include <arpa/inet.h>
#include <httplib.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "CommandLine.h"
#include "LineServices.h"
#include "Log.h"
#include "Profile.h"
#include "Recognizer.h"
#include "SceneMaker.h"
#include "SheetModbusServer.h"
#include "SheetReporter.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A loopback port that was free a moment ago (the probe socket is closed).
int freePort() {
    // With a zeroed address the port is 0, so bind lets the kernel choose a free loopback port,
    // which getsockname reads back before the socket is closed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Writes four 1920x1080 PNG frames, each with a QR code and a Code 128 code whose texts change
// with i, and returns the two boxes around those codes.
std::vector<BoxConfig> writeFrames(const std::string& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i) {
        cv::Mat frame = scene::makeBackground({1920, 1080}, 3 + i);
        scene::makeCode("LOT-" + std::to_string(1000 + i), ZXing::BarcodeFormat::QRCode, {240, 240})
            .copyTo(frame(cv::Rect(400, 300, 240, 240)));
        // The white strip gives the Code 128 a plain background. The second box is this strip: 40
        // pixels wider than the code on each side and 20 taller above and below.
        frame(cv::Rect(800, 320, 560, 160)).setTo(cv::Scalar::all(255));
        scene::makeCode("SN" + std::to_string(77000 + i), ZXing::BarcodeFormat::Code128, {480, 120})
            .copyTo(frame(cv::Rect(840, 340, 480, 120)));
        cv::imwrite(folder + "/frame" + std::to_string(i) + ".png", frame);
    }
    // The first box adds 20 pixels on every side of the 240x240 QR code placed at (400, 300).
    return {scene::box(1, BOX_BARCODE, cv::Rect(380, 280, 280, 280)),
            scene::box(2, BOX_BARCODE, cv::Rect(800, 320, 560, 160))};
}

// The cycle time summary and the number of frames inspected since the stats were reset.
struct Figures {
    CycleSummary cycle;
    uint64_t frames = 0;
};

// Runs the pipeline for the given time with the reporter as its observer.
Figures inspect(const std::string& folder, const std::vector<BoxConfig>& boxes,
                SheetReporter& reporter, double seconds) {
    Recognizer recognizer(nullptr, nullptr, nullptr);
    // Every inspection reaches the reporter, whose stats give the figures returned below.
    recognizer.setInspectionObserver(&reporter);
    RecParams params;
    params.mode = 1;
    params.captureType = 3;
    params.source = folder;
    params.rate = 25;
    params.ocrEnabled = false;
    params.boxes = boxes;
    if (recognizer.start(params) != 0) {
        std::fprintf(stderr, "the pipeline did not start\n");
        std::exit(1);
    }
    // Resetting after start keeps the start-up out of the figures.
    reporter.stats()->reset(utcNowMs());
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // One trigger every 40 ms gives 25 a second, matching the frame rate.
    while (Clock::now() < end) {
        recognizer.trigger();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    recognizer.stop(true);
    const StatsSnapshot s = reporter.stats()->snapshot();
    // frames is the inspected count since the reset, not the number of triggers.
    return Figures{s.cycle, s.sinceReset.inspected};
}

void print(const char* label, const Figures& f) {
    std::printf("%-44s frames %4llu  frame-to-result p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms\n",
                label, static_cast<unsigned long long>(f.frames), f.cycle.p50Ms, f.cycle.p95Ms,
                f.cycle.maxMs);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine("tarnwick_bench_line");
    commandLine.option("--seconds", "N", "seconds per configuration, 1 to 600 (default 15)");
    const int answered = commandLine.parseOptionsOnly(
        argc, argv, "What the web view, the archive and Modbus cost a running inspection.\n");
    if (answered >= 0) return answered;
    long long seconds = 15;
    std::string error;
    // --seconds must be 1 to 600, with a default of 15; a bad value exits with status 2.
    if (!commandLine.wholeNumber("--seconds", 1, 600, seconds, error)) {
        std::fprintf(stderr, "tarnwick_bench_line: %s\n", error.c_str());
        return 2;
    }
    // Created before any Qt object; the Modbus section later pumps events through
    // QCoreApplication::processEvents.
    QCoreApplication app(argc, argv);
    setLogLevel(LOG_WARN);
    char tmpl[] = "/tmp/tarnwick-line-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::vector<BoxConfig> boxes = writeFrames(root + "/images");
    ProductConfig product;
    product.name = "Bench";
    product.boxes = boxes;
    product.patterns = {"^LOT", "^SN"};

    // 1a. No service.
    {
        // With no services the reporter gets a null pointer, which gives the baseline for the two
        // runs that follow.
        SheetReporter reporter(nullptr, 6001, 0);
        reporter.setProduct(product);
        print("no line service", inspect(root + "/images", boxes, reporter, double(seconds)));
    }
    // 1b. The web view with 4 clients polling at 10 frames per second.
    const std::string config = root + "/rec.s";
    const int webPort = freePort();
    // The port goes into the scrambled profile before LineServices is built from config, so those
    // services can find it there.
    profileSetString("web", "port", std::to_string(webPort).c_str(), config.c_str(), true);
    {
        LineServices services(config, root);
        SheetReporter reporter(&services, 6001, 0);
        reporter.setProduct(product);
        std::atomic<bool> stop{false};
        std::atomic<long> requests{0}, failures{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i)
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", webPort);
                while (!stop) {
                    const auto next = Clock::now() + std::chrono::milliseconds(100);
                    auto a = client.Get("/api/sheets");
                    auto b = client.Get("/api/sheets/6001/frame.jpg");
                    requests += 2;
                    if (!a || a->status != 200) ++failures;
                    if (!b || (b->status != 200 && b->status != 404)) ++failures;
                    std::this_thread::sleep_until(next);
                }
            });
        print("web view, 4 clients at 10 frames/s",
              inspect(root + "/images", boxes, reporter, double(seconds)));
        // Clients stop only after the inspection run returns, so they poll for its whole length.
        stop = true;
        for (auto& t : clients) t.join();
        std::printf("%-44s %ld requests, %ld failed\n", "", requests.load(), failures.load());

        // 2. /metrics scrapes.
        httplib::Client client("127.0.0.1", webPort);
        std::vector<double> times;
        // Only scrapes answered with 200 are timed; failed ones are left out of the figures.
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Clock::now();
            auto r = client.Get("/metrics");
            if (r && r->status == 200)
                times.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(times.begin(), times.end());
        if (!times.empty())
            std::printf("/metrics scrape: median %.3f ms, p95 %.3f ms over %zu scrapes\n",
                        times[times.size() / 2], times[times.size() * 95 / 100], times.size());
    }
    // 1c. The archive keeping every frame.
    fs::remove(config);
    profileSetString("archive", "mode", "2", config.c_str(), true);
    profileSetString("archive", "min_free_mb", "0", config.c_str(), true);
    // Mode 2 keeps every frame, here with no free-space minimum and a 512 MB bound.
    profileSetString("archive", "max_mb", "512", config.c_str(), true);
    {
        LineServices services(config, root);
        SheetReporter reporter(&services, 6001, 0);
        reporter.setProduct(product);
        print("archive mode 2 (every frame)",
              inspect(root + "/images", boxes, reporter, double(seconds)));
        // Counters are read after drain, so frames still queued when the run stopped are included.
        services.archive()->drain();
        const ArchiveCounters c = services.archive()->counters();
        std::printf("%-44s %llu frames written, %llu dropped, %llu failed\n", "",
                    static_cast<unsigned long long>(c.written),
                    static_cast<unsigned long long>(c.dropped),
                    static_cast<unsigned long long>(c.failed));
    }

    // 3. Modbus register reads.
    {
        SheetModbusServer server;
        const int port = freePort();
        // Unit id 1 matches modbus_set_slave in the client below.
        if (server.start(QStringLiteral("127.0.0.1"), static_cast<quint16>(port), 1)) {
            std::atomic<bool> done{false};
            long reads = 0;
            double spent = 0.0;
            std::thread client([&] {
                modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
                modbus_set_slave(ctx, 1);
                if (modbus_connect(ctx) == 0) {
                    uint16_t registers[125];
                    const auto t0 = Clock::now();
                    // For 3 seconds the client repeats 125-register reads, and reads counts those
                    // that returned all 125 registers.
                    while (std::chrono::duration<double>(Clock::now() - t0).count() < 3.0)
                        reads += modbus_read_input_registers(ctx, 0, 125, registers) == 125;
                    spent = std::chrono::duration<double>(Clock::now() - t0).count();
                }
                modbus_close(ctx);
                modbus_free(ctx);
                done = true;
            });
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            client.join();
            // The rate is the count of successful reads over the measured time of the loop.
            std::printf("Modbus: %.0f reads of 125 input registers per second (one client)\n",
                        reads / spent);
        }
    }
    // Removes the frames, the profile and the archive written under root.
    fs::remove_all(root);
    return 0;
}
