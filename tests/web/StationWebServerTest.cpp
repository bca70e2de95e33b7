/*
 * Runs a StationWebServer on a loopback port chosen by the system, over a SheetBoard holding one
 * published sample sheet, and checks it through real HTTP clients. It covers the page, the JSON
 * routes, the JPEG frame and the metrics, which unknown paths, methods and oversized requests are
 * refused, and that a frame is encoded only when asked and at most once per interval. Further
 * tests cover clients that never read, fifty clients fetching at once, and the range check on the
 * web settings.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "Profile.h"
#include "StationWebServer.h"
#include "TestSupport.h"
#include "WebTestSupport.h"

namespace {

class StationWebServerTest : public ::testing::Test {
protected:
    // The two recorded results are what the metrics show later: 2 inspected, 1 fail, 1 noread, and
    // a cycle sum of 20.0 + 40.0 = 60.000. Port 0 lets the system pick a free port, which
    // server.port() reports.
    void SetUp() override {
        stats->recordResult(0, false, 20.0, 1796083200000);
        stats->recordResult(-5, true, 40.0, 1796083200100);
        publishSampleSheet(board, 1, stats);
        ASSERT_TRUE(server.start("127.0.0.1", 0));
    }
    // Each client gets a 10 s read timeout, so a hung reply fails the test instead of blocking it.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(10, 0);
        return c;
    }

    // Members are initialised in declaration order, so the board exists before the server is built
    // on it.
    std::shared_ptr<SheetStats> stats = std::make_shared<SheetStats>(1796083200000);
    SheetBoard board;
    StationWebServer server{board, "st1"};
};

// The product name holds quotes, so both the JSON and the metric labels must show them escaped;
// "http" must not appear in the page, and HEAD gets 200 with an empty body.
TEST_F(StationWebServerTest, EveryRouteServesTheSheetsState) {
    auto c = client();
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Tarnwick station</title>"), std::string::npos);
    EXPECT_EQ(page->body.find("http"), std::string::npos) << "the page loads nothing from outside";

    auto sheets = c.Get("/api/sheets");
    ASSERT_TRUE(sheets);
    EXPECT_EQ(sheets->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(sheets->body.find("\"port\":6001"), std::string::npos);
    EXPECT_NE(sheets->body.find("\"product\":\"Demo \\\"A\\\"\""), std::string::npos);
    EXPECT_NE(sheets->body.find("\"running\":true"), std::string::npos);
    EXPECT_NE(sheets->body.find("\"corners\":[[40,40],[240,40],[240,140],[40,140]]"),
              std::string::npos);
    EXPECT_NE(sheets->body.find("\"inspected\":2"), std::string::npos);

    auto latest = c.Get("/api/sheets/6001/latest");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->body, inspectionJson(board.view(6001)->latest));

    auto jpeg = c.Get("/api/sheets/6001/frame.jpg");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->get_header_value("Content-Type"), "image/jpeg");
    const cv::Mat decoded = cv::imdecode(
        std::vector<unsigned char>(jpeg->body.begin(), jpeg->body.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(640, 360));

    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    const std::string labels = "{station=\"st1\",port=\"6001\",product=\"Demo \\\"A\\\"\"}";
    EXPECT_NE(metrics->body.find("tarnwick_frames_inspected_total" + labels + " 2\n"),
              std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("tarnwick_frames_fail_total" + labels + " 1\n"),
              std::string::npos);
    EXPECT_NE(metrics->body.find("tarnwick_frames_noread_total" + labels + " 1\n"),
              std::string::npos);
    EXPECT_NE(metrics->body.find("# TYPE tarnwick_cycle_time_milliseconds summary"),
              std::string::npos);
    EXPECT_NE(metrics->body.find("tarnwick_cycle_time_milliseconds_sum" + labels + " 60.000\n"),
              std::string::npos);
    EXPECT_NE(metrics->body.find("tarnwick_sheet_running" + labels + " 1\n"), std::string::npos);

    auto head = c.Head("/api/sheets");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
}

// Paths that climb out of the routes, whether raw or percent-encoded, plus unknown ports and extra
// path segments, all give 404 and never show the contents of a system file. POST, PUT and DELETE
// give 405 on every route, and the sheet's running flag is untouched.
TEST_F(StationWebServerTest, OtherRoutesAndMethodsAreRefused) {
    auto c = client();
    const struct {
        const char* path;
        int status;
    } gets[] = {
        {"/nope", 404},
        {"/api/sheets/6002/latest", 404},
        {"/api/sheets/99999/frame.jpg", 404},
        {"/api/sheets/6001/latest/../../../etc/passwd", 404},
        {"/api/sheets/..%2f..%2fetc%2fpasswd/latest", 404},
        {"/../../etc/passwd", 404},
        {"/api/sheets/6001/frame.jpg/x", 404},
        {"/rec.s", 404},
    };
    for (const auto& g : gets) {
        auto response = c.Get(g.path);
        ASSERT_TRUE(response) << g.path;
        EXPECT_EQ(response->status, g.status) << g.path;
        EXPECT_EQ(response->body.find("root:"), std::string::npos);
    }
    for (const char* path : {"/", "/api/sheets", "/api/sheets/6001/latest", "/metrics"}) {
        EXPECT_EQ(c.Post(path, "{}", "application/json")->status, 405) << path;
        EXPECT_EQ(c.Put(path, "x", "text/plain")->status, 405) << path;
        EXPECT_EQ(c.Delete(path)->status, 405) << path;
    }
    // Nothing changed.
    EXPECT_TRUE(board.view(6001)->running);
}

// A 20000-character URI, a 1 MiB body and a 100000-byte header are each refused with status 400 or
// above. The body and header may be dropped with no reply at all, so those two are checked only
// when a response arrives. A fresh client must still get 200 afterwards.
TEST_F(StationWebServerTest, OversizedRequestsAreRefused) {
    auto c = client();
    auto longUri = c.Get(("/" + std::string(20000, 'a')).c_str());
    ASSERT_TRUE(longUri);
    EXPECT_GE(longUri->status, 400);
    auto body = c.Post("/", std::string(1 << 20, 'x'), "text/plain");
    if (body) {
        EXPECT_GE(body->status, 400);
    }
    httplib::Headers huge = {{"X-Big", std::string(100000, 'h')}};
    auto header = c.Get("/", huge);
    if (header) {
        EXPECT_GE(header->status, 400);
    }
    // The server still answers.
    EXPECT_EQ(client().Get("/api/sheets")->status, 200);
}

// `pause` is the interval plus 20 ms. Five fetches of one frame encode it once; frame 2, published
// right after, is not encoded and the old JPEG is served. After the pause, frame 3 is encoded once
// for two fetches. The 3840×2160 frame comes back kFrameWidth wide and 540 high, which makes
// kFrameWidth 540·3840/2160 = 960.
TEST_F(StationWebServerTest, EachNewFrameIsEncodedOnceAndOnlyWhenAsked) {
    const auto pause = std::chrono::milliseconds(StationWebServer::kMinEncodeIntervalMs + 20);
    auto c = client();
    EXPECT_EQ(server.encodings(), 0u);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(c.Get("/api/sheets/6001/frame.jpg")->status, 200);
    EXPECT_EQ(server.encodings(), 1u);
    // A new frame right after an encoding waits for the interval: the
    // engines need the processor more than a browser needs every frame.
    publishSampleSheet(board, 2, stats);
    ASSERT_EQ(c.Get("/api/sheets/6001/frame.jpg")->status, 200);
    EXPECT_EQ(server.encodings(), 1u);
    std::this_thread::sleep_for(pause);
    publishSampleSheet(board, 3, stats);  // 2 is never encoded
    ASSERT_EQ(c.Get("/api/sheets/6001/frame.jpg")->status, 200);
    ASSERT_EQ(c.Get("/api/sheets/6001/frame.jpg")->status, 200);
    EXPECT_EQ(server.encodings(), 2u);

    // Large frames come at the view's width, in proportion.
    std::this_thread::sleep_for(pause);
    board.update(6001, [](SheetView& v) {
        v.frame = cv::Mat(2160, 3840, CV_8UC3, cv::Scalar(10, 20, 30));
        v.frameSequence = 4;
    });
    auto big = c.Get("/api/sheets/6001/frame.jpg");
    ASSERT_TRUE(big);
    const cv::Mat decoded = cv::imdecode(
        std::vector<unsigned char>(big->body.begin(), big->body.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(StationWebServer::kFrameWidth, 540));
}

// Random pixels keep the JPEG too large to fit in the socket buffers. Each raw socket asks for a
// 4096-byte receive buffer, sends a request and never reads. A hundred board updates must still
// finish within a second, and a new client must get 200; the sockets are closed at the end.
TEST_F(StationWebServerTest, StalledClientsNeverBlockPublishingOrOtherClients) {
    // A bigger frame, so the reply fills the socket buffers.
    board.update(6001, [](SheetView& v) {
        v.frame = cv::Mat(2160, 3840, CV_8UC3);
        cv::randu(v.frame, cv::Scalar::all(0), cv::Scalar::all(255));
        v.frameSequence = 99;
    });
    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = "GET /api/sheets/6001/frame.jpg HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        stalled.push_back(fd);  // and never read
    }
    const auto begin = std::chrono::steady_clock::now();
    for (uint64_t n = 100; n < 200; ++n)
        board.update(6001, [n](SheetView& v) { v.frameSequence = n; });
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    auto c = client();
    auto answer = c.Get("/api/sheets");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    for (int fd : stalled) close(fd);
}

// The publisher adds a new frame every 40 ms while 50 clients fetch frames for 2 s each. A reply
// counts as a failure if it is missing, not 200, or 100 bytes or fewer. `stop` is set only after
// every client has joined.
TEST_F(StationWebServerTest, FiftyClientsFetchingFramesAllSucceed) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> successes{0};
    std::thread publisher([&] {
        uint64_t n = 10;
        while (!stop) {
            publishSampleSheet(board, n++, stats);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i)
        clients.emplace_back([&] {
            httplib::Client c("127.0.0.1", server.port());
            c.set_read_timeout(20, 0);
            c.set_connection_timeout(20, 0);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end) {
                auto r = c.Get("/api/sheets/6001/frame.jpg");
                if (r && r->status == 200 && r->body.size() > 100)
                    ++successes;
                else
                    ++failures;
            }
        });
    for (auto& t : clients) t.join();
    stop = true;
    publisher.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(successes.load(), 50);
}

// With no file, the port is 0 (off) and the bind address is 127.0.0.1. Written values are read
// back, and 70000, -1 and "80x" each give port 0.
TEST(WebSettingsTest, OffByDefaultAndRangeChecked) {
    const std::string config = testsupport::makeTempDir("webcfg") + "/rec.s";
    WebSettings s = loadWebSettings(config);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.bind, "127.0.0.1");
    profileSetString("web", "port", "8080", config.c_str(), true);
    profileSetString("web", "bind", "0.0.0.0", config.c_str(), true);
    s = loadWebSettings(config);
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.bind, "0.0.0.0");
    for (const char* bad : {"70000", "-1", "80x"}) {
        profileSetString("web", "port", bad, config.c_str(), true);
        EXPECT_EQ(loadWebSettings(config).port, 0) << bad;  // off, never a wrong port
    }
}

}  // namespace
