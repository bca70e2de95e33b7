// A line controller's "scan" over loopback against the pipeline's own time
// for the same frames. The sheet runs in manual mode on a product with two
// barcode boxes and one OCR box; a hand-fed source delivers a 1920x1080
// label as soon as the request has triggered the Recognizer. Each round
// times, one after the other on the same frame:
//   round trip  from writing {"cmd":"scan"} to reading the whole reply;
//   pipeline    a Recognizer of its own (same boxes, same kind of engines,
//               no sheet) from handing it the frame to its result callback.
// Inside the round trip, the time from the request to the frame's hand-over
// and from the sheet hearing of the result list to the reply being read
// show where the sheet's own share goes.
// Goal: round trip within 1.1x the pipeline time plus 2 ms (p50 and p99).
//
//   tarnwick_bench_sheet_scan [--rounds N]
//
// Needs the Debian Tesseract English model (tesseract-ocr-eng).

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ImgCapture.h"
#include "LineServices.h"
#include "Log.h"
#include "ModbusRegisterMap.h"
#include "Profile.h"
#include "Recognizer.h"
#include "RecognizerWidget.h"
#include "SheetBenchSupport.h"
#include "SheetLineLink.h"
#include "Stats.h"
#include "TcpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Frames handed over by the benchmark's feeder thread.
class HandSource : public ImgCapture {
public:
    using ImgCapture::ImgCapture;
    int open(const char*) override { return 0; }
    void close() override {}
    void feed(const cv::Mat& frame) { deliverFrame(frame, "bench"); }
};

// Result lists of the sheet-less Recognizer.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;

    static int onResult(void* owner, const cv::Mat&, const char*, const std::vector<RecResult>&) {
        const auto now = Clock::now();
        auto* self = static_cast<Arrivals*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->last = now;
        ++self->count;
        self->changed.notify_all();
        return 0;
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return count >= n; });
    }
};

// A blocking loopback client: one request, then bytes until the braces of
// the reply balance.
class Controller {
public:
    explicit Controller(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int one = 1;
        if (ok_) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Controller() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }

    std::string request(const std::string& bytes) {
        if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
        std::string reply;
        int depth = 0;
        bool started = false;
        char buffer[4096];
        while (!started || depth > 0) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return {};
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == '{') {
                    ++depth;
                    started = true;
                } else if (buffer[i] == '}') {
                    --depth;
                }
            }
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        return reply;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = sheetbench::makeHome();
    if (home.empty()) return 2;
    setLogLevel(LOG_WARN);
    if (!sheetbench::installOcrModels(home + "/model")) {
        std::fprintf(stderr, "cannot lay out the OCR models (tesseract-ocr-eng missing?)\n");
        return 2;
    }
    QApplication app(argc, argv);

    std::filesystem::create_directories(home + "/images");
    std::vector<BoxConfig> boxes;
    const cv::Mat frame = sheetbench::labelFrame(7, boxes);
    ConfigStore& store = ConfigStore::instance();
    store.settings().captureType = CAPTURE_DIR;
    store.settings().mode = 1;
    store.settings().ocr = 1;
    sheetbench::storeLabelProduct(boxes);

    // The sheet also serves Modbus, for the trigger-to-sequence comparison.
    const std::string lineConfig = home + "/line.s";
    const int modbusPort = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return int(ntohs(address.sin_port));
    }();
    profileSetString("modbus", "port", std::to_string(modbusPort).c_str(), lineConfig.c_str(),
                     true);
    LineServices services(lineConfig, home);
    setLineServices(&services);

    Stats roundTrip;
    Stats modbusRound;  // trigger coil written to sequence register changed
    Stats pipeline;
    Stats toFrame;  // request written to frame handed over
    Stats toReply;  // result list reported to reply read
    std::string lastReply;
    int failures = 0;
    {
        RecognizerWidget sheet(0, nullptr);
        HandSource* source = nullptr;
        RecognizerFactories factories;
        factories.source = [&source](void* owner, FrameCallback callback, uint32_t rate) {
            auto created = std::make_unique<HandSource>(owner, callback, rate);
            source = created.get();
            return std::unique_ptr<ImgCapture>(std::move(created));
        };
        sheet.recognizer()->setFactories(std::move(factories));

        std::mutex timesLock;
        Clock::time_point fed;
        Clock::time_point reported;
        int emissions = 0;
        int feeds = 0;
        QObject::connect(
            &sheet, &RecognizerWidget::recResultsChanged, &sheet,
            [&] {
                std::lock_guard<std::mutex> lock(timesLock);
                reported = Clock::now();
                ++emissions;
            },
            Qt::DirectConnection);
        if (sheet.startRecognition(true) != 0 || !source) {
            std::fprintf(stderr, "cannot start the sheet\n");
            return 2;
        }
        Recognizer* recognizer = sheet.recognizer();

        // Feeds one frame for every trigger the sheet gives.
        std::atomic<bool> stopFeeding{false};
        std::thread feeder([&] {
            while (!stopFeeding) {
                if (recognizer->pendingTriggers() == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(timesLock);
                    fed = Clock::now();
                    ++feeds;
                }
                source->feed(frame);
            }
        });

        // The pipeline alone, for comparison.
        Arrivals arrivals;
        Recognizer plain(&arrivals, nullptr, &Arrivals::onResult);
        HandSource* plainSource = nullptr;
        RecognizerFactories plainFactories;
        plainFactories.source = [&plainSource](void* owner, FrameCallback callback, uint32_t rate) {
            auto created = std::make_unique<HandSource>(owner, callback, rate);
            plainSource = created.get();
            return std::unique_ptr<ImgCapture>(std::move(created));
        };
        plain.setFactories(std::move(plainFactories));
        RecParams params;
        params.mode = 1;
        params.captureType = CAPTURE_DIR;
        params.ocrEnabled = true;
        params.boxes = boxes;
        if (plain.start(params) != 0 || !plainSource) {
            std::fprintf(stderr, "cannot start the Recognizer\n");
            return 2;
        }

        const uint16_t port = sheet.tcpServer()->serverPort();
        const int warmUp = 3;
        std::thread client([&] {
            Controller controller(port);
            if (!controller.ok()) {
                ++failures;
            } else {
                for (int i = 0; i < warmUp + rounds; ++i) {
                    const auto start = Clock::now();
                    const std::string reply = controller.request(R"({"cmd":"scan"})");
                    const auto end = Clock::now();
                    if (reply.find("\"result\"") == std::string::npos) {
                        ++failures;
                        break;
                    }
                    lastReply = reply;
                    // The sheet hears of a result list just after it has
                    // queued the list for its GUI thread: wait for that.
                    for (;;) {
                        std::lock_guard<std::mutex> lock(timesLock);
                        if (emissions >= feeds) break;
                    }
                    Clock::time_point fedAt;
                    Clock::time_point reportedAt;
                    {
                        std::lock_guard<std::mutex> lock(timesLock);
                        fedAt = fed;
                        reportedAt = reported;
                    }
                    plain.trigger();
                    const auto plainStart = Clock::now();
                    plainSource->feed(frame);
                    if (!arrivals.waitFor(i + 1)) {
                        ++failures;
                        break;
                    }
                    Clock::time_point plainEnd;
                    {
                        std::lock_guard<std::mutex> lock(arrivals.mutex);
                        plainEnd = arrivals.last;
                    }
                    if (i < warmUp) continue;
                    roundTrip.add(msBetween(start, end));
                    pipeline.add(msBetween(plainStart, plainEnd));
                    toFrame.add(msBetween(start, fedAt));
                    toReply.add(msBetween(reportedAt, end));
                    if (std::getenv("TARNWICK_BENCH_TRACE")) {
                        std::printf(
                            "round %d: round trip %.2f pipeline %.2f to frame %.2f "
                            "result to reply %.2f\n",
                            i, msBetween(start, end), msBetween(plainStart, plainEnd),
                            msBetween(start, fedAt), msBetween(reportedAt, end));
                    }
                }
            }
            // The same inspection triggered over Modbus: write the trigger
            // coil, read the sequence register every 0.5 ms until it moves
            // (a tight loop would take a core from the engines).
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", modbusPort);
            modbus_set_slave(ctx, 1);
            if (modbus_connect(ctx) == 0) {
                for (int i = 0; i < warmUp + rounds; ++i) {
                    uint16_t before = 0, now = 0;
                    modbus_read_input_registers(ctx, modbusmap::kRegSequence, 1, &before);
                    const auto start = Clock::now();
                    modbus_write_bit(ctx, modbusmap::kCoilTrigger, 1);
                    do {
                        if (modbus_read_input_registers(ctx, modbusmap::kRegSequence, 1, &now) != 1)
                            break;
                        if (now == before) usleep(500);
                    } while (now == before && msBetween(start, Clock::now()) < 10000);
                    const auto end = Clock::now();
                    modbus_write_bit(ctx, modbusmap::kCoilTrigger, 0);
                    if (now == before) {
                        ++failures;
                        break;
                    }
                    if (i >= warmUp) modbusRound.add(msBetween(start, end));
                }
            } else {
                ++failures;
            }
            modbus_close(ctx);
            modbus_free(ctx);
            QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
        });
        app.exec();
        client.join();
        stopFeeding = true;
        feeder.join();
        plain.stop(true);
        sheet.stopRecognition();
    }
    setLineServices(nullptr);
    std::filesystem::remove_all(home);
    if (failures || roundTrip.values.empty()) {
        std::fprintf(stderr, "scan requests failed\n");
        return 1;
    }
    std::printf("rounds %d, manual mode, frame 1920x1080, boxes: 2 barcode, 1 OCR\n", rounds);
    std::printf("reply: %s\n", lastReply.c_str());
    std::printf("%-34s %10s %10s\n", "", "p50 ms", "p99 ms");
    std::printf("%-34s %10.2f %10.2f\n", "TCP scan round trip", roundTrip.median(),
                roundTrip.percentile(0.99));
    if (!modbusRound.values.empty())
        std::printf("%-34s %10.2f %10.2f\n", "Modbus trigger to sequence change",
                    modbusRound.median(), modbusRound.percentile(0.99));
    std::printf("%-34s %10.2f %10.2f\n", "pipeline alone, frame to results", pipeline.median(),
                pipeline.percentile(0.99));
    std::printf("%-34s %10.2f %10.2f\n", "  request to frame handed over", toFrame.median(),
                toFrame.percentile(0.99));
    std::printf("%-34s %10.2f %10.2f\n", "  result list to reply read", toReply.median(),
                toReply.percentile(0.99));
    const double p50Limit = 1.1 * pipeline.median() + 2.0;
    const double p99Limit = 1.1 * pipeline.percentile(0.99) + 2.0;
    std::printf("p50: round trip %.2f ms against limit %.2f ms (1.1x + 2 ms): %s\n",
                roundTrip.median(), p50Limit, roundTrip.median() <= p50Limit ? "met" : "missed");
    std::printf("p99: round trip %.2f ms against limit %.2f ms (1.1x + 2 ms): %s\n",
                roundTrip.percentile(0.99), p99Limit,
                roundTrip.percentile(0.99) <= p99Limit ? "met" : "missed");
    return 0;
}
