/*
 * Serves a read-only HTTP view of a SheetBoard: the constructor registers every route on an
 * httplib server, start binds it and runs the listen loop on a separate thread, and stop or the
 * destructor ends that loop and joins it. Each handler reads the board's published views and
 * builds its body on every request: JSON by string concatenation, Prometheus text from per-sheet
 * stats snapshots, and JPEG frames through frameJpeg. frameJpeg keeps one JpegCache per sheet
 * port, each behind its own mutex, so concurrent requests for a sheet share one encoding, while
 * the encoding counter sits behind a separate lock.
 */
#include "StationWebServer.h"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>

#include "Log.h"
#include "Profile.h"

namespace {

// Passed to set_payload_max_length, which caps how much of a request body the server will accept.
constexpr std::size_t kMaxBody = 1024;  // no route takes a body
// Size of the thread pool built by new_task_queue, so at most this many requests are handled at
// once.
constexpr int kWorkers = 8;

// Prometheus label value: backslash, quote and line end escaped.
std::string labelValue(const std::string& text) {
    // Example: a product named a"b becomes a\"b, so it cannot close the quoted label early.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Always three decimals, e.g. 12.5 becomes "12.500".
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// One box with corners (1,2) and (3,4) gives [{"corners":[[1,2],[3,4]],"id":7,"type":...}]; an
// empty vector gives "[]".
std::string boxesJson(const std::vector<BoxOutline>& boxes) {
    std::string out = "[";
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i) out += ',';
        out += "{\"corners\":[";
        for (std::size_t k = 0; k < boxes[i].corners.size(); ++k) {
            if (k) out += ',';
            out += "[" + std::to_string(boxes[i].corners[k].x) + "," +
                   std::to_string(boxes[i].corners[k].y) + "]";
        }
        out += "],\"id\":" + std::to_string(boxes[i].id);
        out += ",\"type\":" + jsonString(boxTypeWord(boxes[i].type)) + "}";
    }
    return out + "]";
}

}  // namespace

WebSettings loadWebSettings(const std::string& path) {
    WebSettings s;
    char text[256] = {};
    // A missing or empty value leaves port at 0, which keeps the web view off.
    if (profileGetString("web", "port", "", text, sizeof text, path.c_str(), true) && text[0]) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // The whole text must be decimal: "8080x" stops strtol at 'x' and "70000" exceeds the
        // range, and both leave the port at 0.
        if (end != text && *end == '\0' && value >= 0 && value <= 65535)
            s.port = static_cast<int>(value);
        else
            LOGW("WEB", "[web] port %s out of range 0..65535, web view off\n", text);
    }
    char bind[256] = {};
    profileGetString("web", "bind", "127.0.0.1", bind, sizeof bind, path.c_str(), true);
    // An empty value keeps the default loopback address.
    if (bind[0]) s.bind = bind;
    return s;
}

StationWebServer::StationWebServer(const SheetBoard& board, std::string station)
    : board_(board), station_(std::move(station)), server_(std::make_unique<httplib::Server>()) {
    // Routes are registered here, so they are in place before start binds the socket.
    installRoutes();
}

StationWebServer::~StationWebServer() {
    stop();
}

bool StationWebServer::start(const std::string& bind, int port) {
    // A second call while running returns true and ignores the new bind and port.
    if (thread_.joinable()) return true;
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->set_idle_interval(0, 100000);
    server_->set_keep_alive_max_count(100);
    server_->set_keep_alive_timeout(5);
    server_->set_payload_max_length(kMaxBody);
    // With port 0 the chosen port is stored in port_, which is what port() reports.
    if (port == 0) {
        port_ = server_->bind_to_any_port(bind);
        if (port_ <= 0) {
            LOGE("WEB", "cannot bind the web view to %s\n", bind.c_str());
            return false;
        }
    } else {
        if (!server_->bind_to_port(bind, port)) {
            LOGE("WEB", "cannot bind the web view to %s:%d\n", bind.c_str(), port);
            return false;
        }
        port_ = port;
    }
    // listen_after_bind blocks until stop; an exception is logged here so it does not escape the
    // thread and terminate the program.
    thread_ = std::thread([this] {
        try {
            server_->listen_after_bind();
        } catch (const std::exception& e) {
            LOGE("WEB", "web view stopped: %s\n", e.what());
        }
    });
    LOGP("WEB", "web view on http://%s:%d/\n", bind.c_str(), port_);
    return true;
}

void StationWebServer::stop() {
    // After the first join the thread is no longer joinable, so the destructor's call after an
    // explicit stop returns at once.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

uint64_t StationWebServer::encodings() const {
    // encodings_ is incremented by worker threads inside frameJpeg, so reads take the same lock.
    std::lock_guard<std::mutex> guard(countLock_);
    return encodings_;
}

// Caches are created on first use and never erased, so the returned reference stays valid after
// cachesLock_ is released.
StationWebServer::JpegCache& StationWebServer::cacheFor(uint16_t port) {
    std::lock_guard<std::mutex> guard(cachesLock_);
    auto& cache = caches_[port];
    if (!cache) cache = std::make_unique<JpegCache>();
    return *cache;
}

std::shared_ptr<const std::vector<unsigned char>> StationWebServer::frameJpeg(uint16_t port) {
    const auto view = board_.view(port);
    // A missing sheet or an empty frame yields nullptr, which the frame route turns into a 404.
    if (!view || view->frame.empty()) return nullptr;
    JpegCache& cache = cacheFor(port);
    // Requests for the same new frame wait here and share one encoding.
    std::lock_guard<std::mutex> guard(cache.lock);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // The cache.jpeg check stops a fresh cache, whose sequence is 0, from matching a frame with
    // sequence 0. Example: sequence 5 encoded at 1000 ms; a request at 1050 ms for sequence 6
    // still gets the sequence-5 JPEG, and one at 1100 ms encodes sequence 6.
    if (cache.jpeg &&
        (cache.sequence == view->frameSequence || now - cache.encodedAtMs < kMinEncodeIntervalMs))
        return cache.jpeg;
    auto jpeg = std::make_shared<std::vector<unsigned char>>();
    try {
        // shown first shares the frame's pixels; resize gives it a new size and so a buffer of its
        // own, leaving the published frame untouched.
        cv::Mat shown = view->frame;
        if (shown.cols > kFrameWidth) {
            // Example: a 1920x1080 frame gives scale 0.5 and a 960x540 JPEG; the height never
            // drops below 1.
            const double scale = double(kFrameWidth) / shown.cols;
            cv::resize(view->frame, shown,
                       cv::Size(kFrameWidth, std::max(1, int(std::lround(shown.rows * scale)))), 0,
                       0, cv::INTER_AREA);
        }
        // On failure the cache is not touched, so the previous JPEG stays for later requests.
        if (!cv::imencode(".jpg", shown, *jpeg, {cv::IMWRITE_JPEG_QUALITY, 80})) return nullptr;
    } catch (const std::exception& e) {
        LOGW("WEB", "cannot encode frame of %u: %s\n", port, e.what());
        return nullptr;
    }
    {
        // Counted only after a successful encode, so cache hits and failures do not count.
        std::lock_guard<std::mutex> count(countLock_);
        ++encodings_;
    }
    // The sequence and time are recorded only with a new JPEG, which keeps the three cache fields
    // consistent.
    cache.sequence = view->frameSequence;
    cache.encodedAtMs = now;
    cache.jpeg = std::move(jpeg);
    return cache.jpeg;
}

// One object per view in the order board_.views() returns them. latest and stats are null when the
// sheet has none. frame_width and frame_height are the full frame's size, not the scaled JPEG's.
std::string StationWebServer::sheetsJson() const {
    std::string out = "{\"sheets\":[";
    bool first = true;
    for (const auto& v : board_.views()) {
        if (!first) out += ',';
        first = false;
        out += "{\"boxes\":" + boxesJson(v->boxes);
        out += ",\"fps\":" + number(v->framesPerSecond);
        out += ",\"frame_height\":" + std::to_string(v->frame.rows);
        out += ",\"frame_sequence\":" + std::to_string(v->frameSequence);
        out += ",\"frame_width\":" + std::to_string(v->frame.cols);
        out += ",\"latest\":" + (v->hasResult ? inspectionJson(v->latest) : std::string("null"));
        out += ",\"port\":" + std::to_string(v->port);
        out += ",\"product\":" + jsonString(v->product);
        out += std::string(",\"running\":") + (v->running ? "true" : "false");
        out += ",\"source\":" + jsonString(v->source);
        out += ",\"stats\":" + (v->stats ? statsJson(v->stats->snapshot()) : std::string("null"));
        out += "}";
    }
    out += "],\"station\":" + jsonString(station_) + "}";
    return out;
}

std::string StationWebServer::metricsText() const {
    struct Metric {
        const char* name;
        const char* help;
        // A pointer to member lets one table drive the loop that writes every counter.
        uint64_t StatsCounters::*field;
    };
    static const Metric counters[] = {
        {"tarnwick_frames_inspected_total", "Frames inspected since start.",
         &StatsCounters::inspected},
        {"tarnwick_frames_pass_total", "Inspections that passed.", &StatsCounters::pass},
        {"tarnwick_frames_fail_total", "Inspections that failed.", &StatsCounters::fail},
        {"tarnwick_frames_noread_total", "Inspections with a box that read nothing.",
         &StatsCounters::noRead},
        {"tarnwick_frames_dropped_total", "Frames dropped before inspection.",
         &StatsCounters::dropped},
        {"tarnwick_frames_unlocated_total", "Frames whose reference was not located.",
         &StatsCounters::unlocated},
        {"tarnwick_results_publish_dropped_total", "Results dropped before publishing.",
         &StatsCounters::publishDropped},
        {"tarnwick_frames_archive_dropped_total", "Frames the archive could not take.",
         &StatsCounters::archiveDropped},
    };
    const auto views = board_.views();
    std::vector<std::pair<std::string, StatsSnapshot>> sheets;
    std::string running;
    // A sheet without stats appears only in the running gauge.
    for (const auto& v : views) {
        // Example labels: station="s1",port="5000",product="p".
        const std::string labels = "station=\"" + labelValue(station_) + "\",port=\"" +
                                   std::to_string(v->port) + "\",product=\"" +
                                   labelValue(v->product) + "\"";
        // Gathered separately so all running samples follow that metric's single HELP and TYPE
        // lines.
        running += "tarnwick_sheet_running{" + labels + "} " + (v->running ? "1" : "0") + "\n";
        if (v->stats) sheets.emplace_back(labels, v->stats->snapshot());
    }
    std::string out;
    out += "# HELP tarnwick_sheet_running Whether the sheet is inspecting.\n";
    out += "# TYPE tarnwick_sheet_running gauge\n" + running;
    // Each counter's HELP and TYPE are written once, then one sample per sheet, as the text format
    // groups samples by metric.
    for (const Metric& m : counters) {
        out += std::string("# HELP ") + m.name + " " + m.help + "\n";
        out += std::string("# TYPE ") + m.name + " counter\n";
        for (const auto& s : sheets)
            out += std::string(m.name) + "{" + s.first + "} " +
                   std::to_string(s.second.sinceStart.*m.field) + "\n";
    }
    out += "# HELP tarnwick_cycle_time_milliseconds Frame delivery to result, last 1000 frames.\n";
    out += "# TYPE tarnwick_cycle_time_milliseconds summary\n";
    // Quantile 1 reports the maximum; _count reuses the inspected total, so it matches the
    // sinceStart counter.
    for (const auto& s : sheets) {
        out += "tarnwick_cycle_time_milliseconds{" + s.first + ",quantile=\"0.5\"} " +
               number(s.second.cycle.p50Ms) + "\n";
        out += "tarnwick_cycle_time_milliseconds{" + s.first + ",quantile=\"0.95\"} " +
               number(s.second.cycle.p95Ms) + "\n";
        out += "tarnwick_cycle_time_milliseconds{" + s.first + ",quantile=\"1\"} " +
               number(s.second.cycle.maxMs) + "\n";
        out += "tarnwick_cycle_time_milliseconds_sum{" + s.first + "} " +
               number(s.second.cycleSumMs) + "\n";
        out += "tarnwick_cycle_time_milliseconds_count{" + s.first + "} " +
               std::to_string(s.second.sinceStart.inspected) + "\n";
    }
    return out;
}

void StationWebServer::installRoutes() {
    httplib::Server& s = *server_;
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(stationPageHtml(), "text/html; charset=utf-8");
    });
    s.Get("/api/sheets", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(sheetsJson(), "application/json");
    });
    // \d{1,5} lets through values up to 99999, so the port is checked against 65535 before the
    // cast; five digits cannot overflow stol.
    s.Get(R"(/api/sheets/(\d{1,5})/latest)",
          [this](const httplib::Request& req, httplib::Response& res) {
              const long port = std::stol(req.matches[1].str());
              const auto view = port <= 65535 ? board_.view(static_cast<uint16_t>(port)) : nullptr;
              if (!view) {
                  res.status = 404;
                  res.set_content("no such sheet\n", "text/plain");
                  return;
              }
              res.set_header("Cache-Control", "no-store");
              // A sheet with no result yet gets status 200 and the body null, not a 404.
              res.set_content(view->hasResult ? inspectionJson(view->latest) : "null",
                              "application/json");
          });
    s.Get(R"(/api/sheets/(\d{1,5})/frame\.jpg)", [this](const httplib::Request& req,
                                                        httplib::Response& res) {
        const long port = std::stol(req.matches[1].str());
        const auto jpeg = port <= 65535 ? frameJpeg(static_cast<uint16_t>(port)) : nullptr;
        if (!jpeg) {
            res.status = 404;
            res.set_content("no frame\n", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // The buffer stays alive with the response.
        res.set_content_provider(
            jpeg->size(), "image/jpeg",
            [jpeg](size_t offset, size_t length, httplib::DataSink& sink) {
                // The provider receives offset and length within the size given above and writes
                // that slice of the shared buffer.
                return sink.write(reinterpret_cast<const char*>(jpeg->data()) + offset, length);
            });
    });
    s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        // Unlike the other data routes, no Cache-Control header is set here.
        res.set_content(metricsText(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Everything else: read-only by construction.
    const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("method not allowed\n", "text/plain");
    };
    // ".*" matches every path, so these methods get 405 on any URL.
    s.Post(".*", notAllowed);
    s.Put(".*", notAllowed);
    s.Patch(".*", notAllowed);
    s.Delete(".*", notAllowed);
    s.Options(".*", notAllowed);
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Fills only empty bodies, e.g. "404\n"; the routes' own error texts are kept.
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });
}
