// A sheet inspecting a looping folder of generated labels with the real
// barcode engines, and every line service switched on.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QComboBox>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "LineServices.h"
#include "ModbusTestClient.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "Profile.h"
#include "SceneMaker.h"
#include "SheetLineLink.h"
#include "SheetTestSupport.h"
#include "TcpServer.h"

using namespace sheettest;
using namespace modbusmap;
namespace fs = std::filesystem;

namespace {

// The QR text goes into JSON, Modbus registers and HTML, so the tests below check that its
// non-ASCII bytes arrive unchanged everywhere.
const std::string kQrText = "Maß-7";  // not ASCII; read alike by every engine
const std::string kCodeText = "XY42";

// A label with a QR code and a Code 128 symbol; the boxes to read them.
std::vector<BoxConfig> writeLabel(const std::string& path) {
    // A 960 x 480 label in grey 225. The QR symbol at (100, 100) sits inside its 240 x 240 box
    // with 20 pixels to spare on every side.
    cv::Mat label(480, 960, CV_8UC3, cv::Scalar(225, 225, 225));
    scene::makeCode(kQrText, ZXing::BarcodeFormat::QRCode, cv::Size(200, 200))
        .copyTo(label(cv::Rect(100, 100, 200, 200)));
    // A white field behind the Code 128 symbol covers exactly the second box, with 40 pixels of
    // white left and right of the code and 20 above and below.
    label(cv::Rect(420, 140, 480, 140)).setTo(cv::Scalar::all(255));
    scene::makeCode(kCodeText, ZXing::BarcodeFormat::Code128, cv::Size(400, 100))
        .copyTo(label(cv::Rect(460, 160, 400, 100)));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(cv::imwrite(path, label));
    return {scene::box(1, BOX_BARCODE, cv::Rect(80, 80, 240, 240)),
            scene::box(2, BOX_BARCODE, cv::Rect(420, 140, 480, 140))};
}

// Counts regular files at any depth. The error_code overloads make a missing or unreadable
// directory give 0 instead of throwing.
std::size_t filesUnder(const std::string& dir) {
    std::size_t n = 0;
    std::error_code error;
    if (!fs::exists(dir, error)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir, error)) n += e.is_regular_file();
    return n;
}

class SheetLineTest : public testing::Test {
protected:
    void SetUp() override {
        settings = &resetStation(CAPTURE_DIR_LOOP);
        // Triggered mode: the tests inspect a frame for each scan command or trigger coil, so the
        // counts they expect match the requests they send.
        settings->mode = 1;  // triggered
        settings->rate = 10;
        makeImageFolders({"images"});
        boxes = writeLabel(appPath("images/label.png"));
        ProductConfig product;
        product.name = "Unknown";
        product.boxes = boxes;
        // One pattern per box. Box 1 reads "Maß-7", which matches; box 2 reads "XY42", which never
        // matches "^ZZ". So every inspection of this product reports Yes, No and FAIL.
        product.patterns = {"^Maß", "^ZZ"};  // the second box never matches
        ConfigStore::instance().addProduct(product);
        ProductConfig other;
        other.name = "Other";
        other.boxes = boxes;
        // Empty patterns for both boxes; the Modbus test selects this product, at index 1, through
        // the holding register.
        other.patterns = {"", ""};
        ConfigStore::instance().addProduct(other);
        // A fresh directory per test, so the config holds only the keys that this test's set()
        // calls write.
        lineConfig = testsupport::makeTempDir("lineconfig") + "/rec.s";
        archiveDir = testsupport::makeTempDir("archive");
    }
    void TearDown() override {
        // Tears down in the reverse order of startSheet: the sheet goes before the services are
        // unregistered and destroyed. qWait then processes the Qt events left pending.
        sheet.reset();
        setLineServices(nullptr);
        services.reset();
        QTest::qWait(1);
    }

    void set(const char* section, const char* key, const std::string& value) {
        profileSetString(section, key, value.c_str(), lineConfig.c_str(), true);
    }

    RecognizerWidget& startSheet() {
        // The services are built here from lineConfig, so every set() call has to come before
        // startSheet, as the test bodies do.
        services = std::make_unique<LineServices>(lineConfig, testsupport::appDirectory());
        setLineServices(services.get());
        sheet = std::make_unique<RecognizerWidget>(freePort(), &host);
        // startRecognition returns 0 on success; on failure the recorded messages are joined into
        // the failure output.
        EXPECT_EQ(sheet->startRecognition(true), 0) << messages.texts.join(",").toStdString();
        return *sheet;
    }

    GlobalSettings* settings = nullptr;
    std::vector<BoxConfig> boxes;
    std::string lineConfig;
    std::string archiveDir;
    FakeHost host;
    RecordingMessages messages;
    std::unique_ptr<LineServices> services;
    std::unique_ptr<RecognizerWidget> sheet;
};

TEST_F(SheetLineTest, ResultsReachBrokerWebViewArchiveAndCounters) {
    // Skips rather than fails on machines without the broker program.
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    set("mqtt", "host", "127.0.0.1");
    set("mqtt", "port", std::to_string(broker.port()));
    set("mqtt", "station", "line7");
    const int webPort = freeTcpPort();
    set("web", "port", std::to_string(webPort));
    set("archive", "mode", "2");
    set("archive", "dir", archiveDir);
    set("archive", "min_free_mb", "0");
    // Subscribes to every topic under tarnwick before the sheet starts, so that no result
    // published during the scans is missed.
    MqttSubscriber subscriber(broker.port(), "tarnwick/#");
    ASSERT_TRUE(subscriber.waitSubscribed(kTimeoutMs));

    RecognizerWidget& s = startSheet();
    // The topic carries the station name set above and the sheet's own port.
    const std::string resultTopic = "tarnwick/line7/" + std::to_string(s.port()) + "/result";
    auto peer = std::make_unique<Peer>(s.tcpServer()->serverPort());
    ASSERT_TRUE(peer->connected());
    for (int i = 0; i < 3; ++i) {
        // Each scan inspects one frame of the looping folder; the reply reports the mismatch
        // because box 2's "^ZZ" fails.
        const QByteArray reply = peer->request(R"({"cmd":"scan"})");
        ASSERT_TRUE(reply.contains("Regular expression mismatch")) << reply.constData();
    }

    // The broker has every result, in order, with the texts in UTF-8.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const std::vector<ReceivedMessage>& m) {
            // Waits until exactly three result messages are present, one per scan.
            return std::count_if(m.begin(), m.end(), [&](const ReceivedMessage& x) {
                       return x.topic == resultTopic;
                   }) == 3;
        },
        kTimeoutMs));
    const auto published = subscriber.payloads(resultTopic);
    uint64_t lastFrame = 0;
    for (const std::string& json : published) {
        // The QR text must appear as raw UTF-8 bytes inside the JSON string, not escaped. Each
        // payload also holds one Yes and one No.
        EXPECT_NE(json.find("\"text\":\"" + kQrText + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"match\":\"Yes\""), std::string::npos);
        EXPECT_NE(json.find("\"match\":\"No\""), std::string::npos);
        EXPECT_NE(json.find("\"status\":\"FAIL\""), std::string::npos);
        EXPECT_NE(json.find("\"product\":\"Unknown\""), std::string::npos);
        // 15 is the length of "\"frame_number\":", so at points at the first digit; stoull stops
        // at the following comma. Since lastFrame starts at 0, the first frame number must be
        // above 0 and each later one must be above the last.
        const auto at = json.find("\"frame_number\":") + 15;
        const uint64_t frame = std::stoull(json.substr(at));
        EXPECT_GT(frame, lastFrame);
        lastFrame = frame;
    }

    // The counters over TCP, then reset.
    const QByteArray stats = peer->request(R"({"cmd":"getStats"})");
    // Three scans, all failed: fail 3, inspected 3, no no-reads or passes. The keys are matched in
    // alphabetical order, as one literal substring.
    EXPECT_TRUE(stats.startsWith(R"({"data":{"cycle_ms":{"max":)")) << stats.constData();
    EXPECT_TRUE(stats.contains(R"("fail":3,"inspected":3,"noread":0,"pass":0)"))
        << stats.constData();
    EXPECT_TRUE(stats.endsWith(R"(},"message":"","result":"PASS"})"));
    EXPECT_EQ(peer->request(R"({"cmd":"resetStats"})"), R"({"result":"PASS","message":""})");
    // After the reset, the since_reset counters are back at zero.
    EXPECT_TRUE(
        peer->request(R"({"cmd":"getStats"})")
            .contains(R"("since_reset":{"archive_dropped":0,"dropped":0,"fail":0,"inspected":0)"));
    // A reset is published too.
    ASSERT_TRUE(subscriber.waitFor(
        [&](const std::vector<ReceivedMessage>& m) {
            // Scans every message received so far for a topic ending in "/stats" whose since_reset
            // block shows zeros. The size check keeps compare from starting before the topic's
            // beginning.
            for (const auto& x : m)
                if (x.topic.size() > 6 && x.topic.compare(x.topic.size() - 6, 6, "/stats") == 0 &&
                    x.payload.find(
                        "\"since_reset\":{\"archive_dropped\":0,\"dropped\":0,\"fail\":0") !=
                        std::string::npos)
                    return true;
            return false;
        },
        kTimeoutMs));

    // The archive keeps every frame (mode 2) with its results.
    services->archive()->drain();
    // Archive mode 2 keeps all three frames, two files each.
    EXPECT_EQ(filesUnder(archiveDir), 6u);

    // The web view: the latest result, the frame, the page in a browser.
    httplib::Client web("127.0.0.1", webPort);
    // The web server listens on the configured web port; sheets are addressed by their own port
    // number.
    auto latest = web.Get(("/api/sheets/" + std::to_string(s.port()) + "/latest").c_str());
    ASSERT_TRUE(latest);
    EXPECT_NE(latest->body.find(kQrText), std::string::npos);
    auto frame = web.Get(("/api/sheets/" + std::to_string(s.port()) + "/frame.jpg").c_str());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->status, 200);
    auto metrics = web.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The inspected counter carries station, port and product labels and must stand at 3.
    EXPECT_NE(metrics->body.find("tarnwick_frames_inspected_total{station=\"line7\",port=\"" +
                                 std::to_string(s.port()) + "\",product=\"Unknown\"} 3"),
              std::string::npos)
        << metrics->body;

    // Runs only where chromium is installed. timeout kills it after 90 s, and the virtual time
    // budget lets page scripts run before --dump-dom prints the DOM.
    if (access("/usr/bin/chromium", X_OK) == 0) {
        const std::string profile = testsupport::makeTempDir("chromium");
        const auto page = testsupport::runProgram(
            "/usr/bin/timeout",
            {"90", "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--virtual-time-budget=5000", "--dump-dom",
             "http://127.0.0.1:" + std::to_string(webPort) + "/"});
        // The page must show each box's text next to a cell whose class and content are its match
        // state.
        EXPECT_NE(page.out.find("<td>" + kQrText + "</td><td class=\"Yes\">Yes</td>"),
                  std::string::npos)
            << page.out;
        EXPECT_NE(page.out.find("<td>" + kCodeText + "</td><td class=\"No\">No</td>"),
                  std::string::npos);
        EXPECT_NE(page.out.find(">running<"), std::string::npos);
    }
}

TEST_F(SheetLineTest, ModbusHandshakeReadsStatusAndTextsOfEachTrigger) {
    const int modbusPort = freeTcpPort();
    set("modbus", "port", std::to_string(modbusPort));
    RecognizerWidget& s = startSheet();
    ASSERT_TRUE(s.lineLink()->modbusListening());
    // sheet 0's Modbus server listens on the configured port, so the client below connects to
    // modbusPort directly.
    EXPECT_EQ(s.lineLink()->modbusPort(), modbusPort);  // sheet 0: the port itself

    std::vector<uint16_t> registers(kInputRegisterCount, 0);
    uint8_t bits[kInputCount] = {};
    uint16_t firstSequence = 0, secondSequence = 0, product = 99;
    bool sawChange = false;
    auto readAll = [&](modbus_t* c) {
        // Reads in blocks of at most 125 registers, the Modbus limit for one read-input-registers
        // request.
        for (int at = 0; at < kInputRegisterCount; at += 125)
            modbus_read_input_registers(c, at, std::min(125, kInputRegisterCount - at),
                                        registers.data() + at);
        modbus_read_input_bits(c, 0, kInputCount, bits);
    };
    ASSERT_TRUE(runClient(
        [&] {
            ModbusConnection c(modbusPort);
            // An early return leaves sawChange false, which fails the assertion after the client.
            if (!c.ok()) return;
            modbus_read_input_registers(c.get(), kRegSequence, 1, &firstSequence);
            modbus_read_input_bits(c.get(), 0, kInputCount, bits);
            // Triggers only if the Running input is set; otherwise no inspection would follow.
            if (!bits[kInputRunning]) return;
            // Trigger, wait for the sequence to move, read.
            modbus_write_bit(c.get(), kCoilTrigger, 1);
            // Polls the sequence register every 10 ms, at most 3000 times (about 30 s), until it
            // moves off the value read first.
            for (int i = 0; i < 3000 && !sawChange; ++i) {
                uint16_t now = firstSequence;
                modbus_read_input_registers(c.get(), kRegSequence, 1, &now);
                sawChange = now != firstSequence;
                if (!sawChange) usleep(10000);
            }
            readAll(c.get());
            // The coil goes back to 0, so the second trigger below is again a change from 0 to 1.
            modbus_write_bit(c.get(), kCoilTrigger, 0);
            // Select the second product through the holding register.
            modbus_write_register(c.get(), kHoldProduct, 1);
            // Waits 200 ms for the product change to be applied before reading the holding
            // register back.
            usleep(200000);
            modbus_read_registers(c.get(), kHoldProduct, 1, &product);
            // Trigger again: the second product has no patterns, so PASS.
            modbus_write_bit(c.get(), kCoilTrigger, 1);
            for (int i = 0; i < 3000; ++i) {
                modbus_read_input_registers(c.get(), kRegSequence, 1, &secondSequence);
                // Waits for exactly one step past the sequence captured by readAll. The uint16_t
                // cast lets 65535 wrap to 0, as the register does.
                if (secondSequence == uint16_t(registers[kRegSequence] + 1)) break;
                usleep(10000);
            }
        },
        60000));
    ASSERT_TRUE(sawChange);
    EXPECT_EQ(registers[kRegSequence], uint16_t(firstSequence + 1));
    // -5 is the FAIL status; match codes are 1 for Yes and 2 for No.
    EXPECT_EQ(static_cast<int16_t>(registers[kRegStatus]), -5);
    EXPECT_EQ(registers[kRegBoxCount], 2);
    EXPECT_EQ(registers[kRegMatchBase], 1);      // Yes
    EXPECT_EQ(registers[kRegMatchBase + 1], 2);  // No
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(registers, 0), kQrText);
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(registers, 1), kCodeText);
    EXPECT_EQ(bits[kInputFail], 1);
    EXPECT_EQ(bits[kInputPass], 0);
    EXPECT_EQ(bits[kInputBusy], 0);
    EXPECT_EQ(product, 1);
    // The product written over Modbus also shows in the sheet's product combo box.
    EXPECT_EQ(s.findChild<QComboBox*>("comboBoxProduct")->currentIndex(), 1);
    EXPECT_EQ(secondSequence, uint16_t(registers[kRegSequence] + 1));
}

TEST_F(SheetLineTest, TriggerWhileStoppedAnswersNoResultAndRunCoilStarts) {
    const int modbusPort = freeTcpPort();
    set("modbus", "port", std::to_string(modbusPort));
    RecognizerWidget& s = startSheet();
    // Stops the sheet before any trigger, so the trigger cannot start an inspection.
    s.stopRecognition();
    uint16_t before = 0, after = 0;
    uint16_t status = 0;
    uint8_t bits[kInputCount] = {};
    ASSERT_TRUE(runClient([&] {
        ModbusConnection c(modbusPort);
        modbus_read_input_registers(c.get(), kRegSequence, 1, &before);
        modbus_write_bit(c.get(), kCoilTrigger, 1);
        // 200 ms for the sheet to answer the trigger write.
        usleep(200000);
        modbus_read_input_registers(c.get(), kRegSequence, 1, &after);
        modbus_read_input_registers(c.get(), kRegStatus, 1, &status);
        modbus_read_input_bits(c.get(), 0, kInputCount, bits);
    }));
    // The sequence still advances, with status -3 and the NoResult input set, so a polling client
    // sees an answer even while the sheet is stopped.
    EXPECT_EQ(after, uint16_t(before + 1));
    EXPECT_EQ(static_cast<int16_t>(status), -3);
    EXPECT_EQ(bits[kInputNoResult], 1);
    EXPECT_EQ(bits[kInputRunning], 0);

    // Run over Modbus.
    uint8_t stopBits[kInputCount] = {};
    ASSERT_TRUE(runClient([&] {
        ModbusConnection c(modbusPort);
        // Writing 1 to the run coil starts recognition; the client gives it 300 ms before reading
        // the inputs.
        modbus_write_bit(c.get(), kCoilRun, 1);
        usleep(300000);
        modbus_read_input_bits(c.get(), 0, kInputCount, stopBits);
    }));
    EXPECT_TRUE(s.isRunning());
    EXPECT_EQ(stopBits[kInputRunning], 1);
}

}  // namespace
