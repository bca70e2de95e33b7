#pragma once

// The station's read-only web view: a page per station with one panel per
// sheet, a small JSON API, the latest frames as JPEG and the counters in the
// Prometheus text format. Only GET and HEAD on fixed routes; nothing in a
// request names a file, a product to write or a command. The server's
// threads read the sheets' published views only (SheetBoard).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SheetBoard.h"

namespace httplib {
class Server;
}

struct WebSettings {
    int port = 0;  // 0: off
    std::string bind = "127.0.0.1";
};

// [web] port and bind from the station's configuration, range-checked.
WebSettings loadWebSettings(const std::string& configPath);

class StationWebServer {
public:
    StationWebServer(const SheetBoard& board, std::string station);
    ~StationWebServer();

    StationWebServer(const StationWebServer&) = delete;
    StationWebServer& operator=(const StationWebServer&) = delete;

    // Binds and starts serving on its own threads; false (logged) when the
    // address cannot be bound. Port 0 picks a free port (see port()).
    bool start(const std::string& bind, int port);
    void stop();
    int port() const { return port_; }

    // The bodies of the routes, for tests and tools.
    std::string sheetsJson() const;
    std::string metricsText() const;
    // The latest frame of the sheet as JPEG, at most kFrameWidth wide,
    // encoded once per new frame and at most every kMinEncodeIntervalMs
    // (a browser shows a few frames a second; the engines need the CPU);
    // empty when the sheet has none.
    static constexpr int kFrameWidth = 960;
    static constexpr int kMinEncodeIntervalMs = 100;
    std::shared_ptr<const std::vector<unsigned char>> frameJpeg(uint16_t port);
    // How many times a frame was encoded (tests: at most once per frame).
    uint64_t encodings() const;

private:
    struct JpegCache {
        std::mutex lock;
        uint64_t sequence = 0;
        int64_t encodedAtMs = 0;  // steady clock
        std::shared_ptr<const std::vector<unsigned char>> jpeg;
    };

    void installRoutes();
    JpegCache& cacheFor(uint16_t port);

    const SheetBoard& board_;
    std::string station_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex cachesLock_;
    std::map<uint16_t, std::unique_ptr<JpegCache>> caches_;
    mutable std::mutex countLock_;
    uint64_t encodings_ = 0;
};

// The page served at "/": markup, style and script in one document.
const std::string& stationPageHtml();
