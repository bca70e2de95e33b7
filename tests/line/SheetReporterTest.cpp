/*
 * Tests SheetReporter, which turns each inspected frame into a status and counters and, when
 * LineServices are given, into MQTT results, archive files and a board view. product() builds a
 * barcode box whose text must start with "QR-" and an OCR box with no pattern, both on the same
 * square. results() builds the matching recognition results; an empty code leaves the barcode box
 * without text. One test runs without services and checks only the counters. The other writes MQTT
 * and archive settings to a temporary config and checks what each service received.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "LineServices.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "Profile.h"
#include "SheetReporter.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

ProductConfig product() {
    ProductConfig p;
    p.name = "Demo";
    BoxConfig code;
    code.number = 1;
    code.type = BOX_BARCODE;
    code.points = {{10, 10}, {110, 10}, {110, 60}, {10, 60}};
    BoxConfig text = code;
    text.number = 2;
    text.type = BOX_OCR;
    p.boxes = {code, text};
    p.patterns = {"^QR-", ""};
    return p;
}

std::vector<RecResult> results(const std::string& code) {
    std::vector<RecResult> r(2);
    r[0].boxId = 1;
    r[0].boxType = 0;
    // An empty code adds no text to box 1, which makes the frame a no-read.
    if (!code.empty()) r[0].texts.push_back(RecText{1.0f, code});
    r[1].boxId = 2;
    r[1].boxType = 1;
    r[1].texts.push_back(RecText{0.9f, "LOT 7"});
    return r;
}

std::size_t filesUnder(const std::string& dir) {
    std::size_t n = 0;
    if (!fs::exists(dir)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

TEST(SheetReporterTest, WithoutServicesOnlyCounts) {
    SheetReporter reporter(nullptr, 6001, 0);
    reporter.setProduct(product());
    const cv::Mat frame(60, 120, CV_8UC3, cv::Scalar::all(90));
    const InspectionRecord pass =
        reporter.frameInspected(frame, false, "a.png", 1, results("QR-1"), 12.0);
    EXPECT_EQ(pass.status, 0);
    const InspectionRecord fail =
        reporter.frameInspected(frame, false, "b.png", 2, results("X"), 14.0);
    EXPECT_EQ(fail.status, -5);
    // The frame with no code counts as inspected, failed and no-read at once: inspected 3, pass 1,
    // fail 2, no-read 1.
    reporter.frameInspected(frame, false, "c.png", 3, results(""), 16.0);
    reporter.frameDropped();
    // A frame whose reference is not located counts only as unlocated, not as inspected.
    reporter.referenceNotLocated(frame, "d.png", 4);
    const StatsSnapshot s = reporter.stats()->snapshot();
    EXPECT_EQ(s.sinceStart.inspected, 3u);
    EXPECT_EQ(s.sinceStart.pass, 1u);
    EXPECT_EQ(s.sinceStart.fail, 2u);
    EXPECT_EQ(s.sinceStart.noRead, 1u);
    EXPECT_EQ(s.sinceStart.dropped, 1u);
    EXPECT_EQ(s.sinceStart.unlocated, 1u);
    reporter.resetStats();
    EXPECT_NE(
        reporter.statsReply().find(
            "\"since_reset\":{\"archive_dropped\":0,\"dropped\":0,\"fail\":0,\"inspected\":0"),
        std::string::npos);
}

TEST(SheetReporterTest, EveryConfiguredServiceGetsTheFrame) {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    const std::string app = testsupport::makeTempDir("line");
    const std::string config = app + "/rec.s";
    const std::string port = std::to_string(broker.port());
    profileSetString("mqtt", "host", "127.0.0.1", config.c_str(), true);
    profileSetString("mqtt", "port", port.c_str(), config.c_str(), true);
    profileSetString("mqtt", "station", "st9", config.c_str(), true);
    // Archive mode 1: of the three frames below, only the failed one and the one without reference
    // are written, two files each, as the count of 4 shows.
    profileSetString("archive", "mode", "1", config.c_str(), true);
    profileSetString("archive", "min_free_mb", "0", config.c_str(), true);

    MqttSubscriber subscriber(broker.port(), "tarnwick/#");
    ASSERT_TRUE(subscriber.waitSubscribed(20000));
    LineServices services(config, app);
    ASSERT_NE(services.publisher(), nullptr);
    ASSERT_NE(services.archive(), nullptr);
    EXPECT_EQ(services.webServer(), nullptr);  // [web] port not set

    SheetReporter reporter(&services, 6001, 0);
    reporter.setProduct(product());
    // Marks the sheet running, which the board view reports.
    reporter.setRunning(true, "images");
    const cv::Mat frame(60, 120, CV_8UC3, cv::Scalar::all(90));
    reporter.frameInspected(frame, false, "a.png", 1, results("QR-1"), 12.0);
    reporter.frameInspected(frame, false, "b.png", 2, results("NOPE"), 13.0);
    reporter.referenceNotLocated(frame, "c.png", 3);

    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<ReceivedMessage>& m) {
            int n = 0;
            for (const auto& x : m) n += x.topic == "tarnwick/st9/6001/result";
            return n == 2;
        },
        20000));
    const auto published = subscriber.payloads("tarnwick/st9/6001/result");
    EXPECT_NE(published[0].find("\"status\":\"PASS\""), std::string::npos);
    EXPECT_NE(published[0].find("\"text\":\"QR-1\""), std::string::npos);
    EXPECT_NE(published[1].find("\"status\":\"FAIL\""), std::string::npos);

    services.archive()->drain();
    EXPECT_EQ(filesUnder(app + "/archive"), 4u);  // FAIL and NOREF, image and results

    const auto view = services.board().view(6001);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->running);
    EXPECT_EQ(view->product, "Demo");
    EXPECT_EQ(view->boxes.size(), 2u);
    // The latest result stays at frame 2, because frame 3 had no reference and was not inspected.
    EXPECT_EQ(view->latest.frameNumber, 2u);
    EXPECT_EQ(view->frame.size(), frame.size());

    // heartbeat publishes the counters on the stats topic, where inspected stands at 2.
    reporter.heartbeat();
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<ReceivedMessage>& m) {
            for (const auto& x : m)
                if (x.topic == "tarnwick/st9/6001/stats" &&
                    x.payload.find("\"inspected\":2") != std::string::npos)
                    return true;
            return false;
        },
        20000));
}

}  // namespace
