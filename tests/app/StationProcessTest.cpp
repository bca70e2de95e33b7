// The station program as a process: start-up in a fresh application
// directory, the fatal language failure, the single-instance hand-over
// between two stations and after a kill -9, the clean stop on SIGTERM, and
// the demonstration answering over TCP.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <string>

#include "ChildProcess.h"
#include "CmdClient.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "Profile.h"
#include "TestSupport.h"

namespace {

const QString kStation = QStringLiteral(TARNWICK_STATION_PATH);
const std::string kDemoTool = TARNWICK_DEMO_TOOL_PATH;

// An application directory laid out as the set-up does (languages, models).
std::string layOutAppDir(const std::string& name) {
    const std::string dir = testsupport::makeTempDir(name);
    // The directory is single-quoted for bash and the script's output discarded; a failing script
    // marks the test failed but the directory is still returned.
    const std::string command = "bash '" + std::string(TARNWICK_SOURCE_DIR) +
                                "/scripts/layout-appdir.sh' '" + dir + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

uint16_t freePort() {
    return static_cast<uint16_t>(testsupport::freeLoopbackPort());
}

// The demonstration on a port of its own, so that the test meets no other
// station.
std::string demoAppDir(const std::string& name, uint16_t port, uint16_t webPort = 0) {
    const std::string dir = layOutAppDir(name);
    // The demonstration tool fills the directory for the station, taking its TCP port and web port
    // as arguments.
    const testsupport::ProgramOutcome demo = testsupport::runProgram(
        kDemoTool, {"--port", std::to_string(port), "--web-port", std::to_string(webPort), dir});
    EXPECT_EQ(demo.code, 0) << demo.err;
    return dir;
}

// The station prints this once start-up is through; its absence means the program never got that
// far.
const QString kRunning = QStringLiteral("running in");

TEST(StationProcess, StartsInAFreshFolderAndStopsCleanlyOnSigterm) {
    const std::string dir = demoAppDir("station-start", freePort());
    ChildProcess station(kStation, {}, dir);
    ASSERT_TRUE(station.waitForOutput(kRunning)) << station.output().toStdString();
    EXPECT_TRUE(station.output().contains("on the offscreen platform with 1 sheet(s)"))
        << station.output().toStdString();
    // The offscreen platform is forced by ChildProcess, so the station reports one sheet and no
    // tray.
    EXPECT_TRUE(station.output().contains("no system tray here"));

    // After SIGTERM the exit code must be 0 and rec.log, inside the application directory, must
    // record both the signal and the stop.
    station.signal(SIGTERM);
    EXPECT_EQ(station.waitForExit(), 0);
    const std::string log = testsupport::readFile(dir + "/rec.log");
    EXPECT_NE(log.find("SIGTERM received: stopping"), std::string::npos);
    EXPECT_NE(log.find("stopped with code 0"), std::string::npos);
}

TEST(StationProcess, MissingLanguageTableEndsBeforeAnyWindow) {
    // A bare temporary folder, not laid out by the script, so the language table is missing and
    // start-up must fail.
    const std::string dir = testsupport::makeTempDir("station-nolang");
    ChildProcess station(kStation, {}, dir);
    // 255 is how an exit value of -1 reads as an 8-bit status, the same code the probe's hand-over
    // gives.
    EXPECT_EQ(station.waitForExit(), 255);
    EXPECT_TRUE(station.output().contains("failed to init_multi_lang -1"))
        << station.output().toStdString();
    EXPECT_FALSE(station.output().contains(kRunning));
}

TEST(StationProcess, SecondStartActivatesTheFirstEvenAfterAKill) {
    const std::string dir = demoAppDir("station-single", freePort());
    {
        // Killing hard inside its own scope leaves the guard's leftovers behind, and the
        // destructor has finished before the next start.
        ChildProcess killed(kStation, {}, dir);
        ASSERT_TRUE(killed.waitForOutput(kRunning)) << killed.output().toStdString();
        killed.killHard();
    }
    ChildProcess first(kStation, {}, dir);
    ASSERT_TRUE(first.waitForOutput(kRunning)) << first.output().toStdString();

    ChildProcess second(kStation, {}, dir);
    // The second start must end with 255 without reaching running, and the first must report the
    // activation instead.
    EXPECT_EQ(second.waitForExit(), 255) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(kRunning));
    EXPECT_TRUE(first.waitForOutput("asked to show the window"));
    EXPECT_TRUE(first.running());

    // SIGINT must end the station as cleanly as SIGTERM does.
    first.signal(SIGINT);
    EXPECT_EQ(first.waitForExit(), 0);
}

// What ./run.sh shows on a first run: the demonstration answers getScanner
// with its folder and a scan with its texts within 10 s of the start.
TEST(StationProcess, DemonstrationAnswersOverTcp) {
    const uint16_t port = freePort();
    const std::string dir = demoAppDir("station-demo", port);
    ChildProcess station(kStation, {}, dir);
    QElapsedTimer clock;
    clock.start();

    std::string reply;
    std::string error;
    bool listed = false;
    // getScanner is retried with 1 s attempts until it answers, 10 s have passed, or the station
    // has ended, which stops the wait early and reports its output.
    while (!listed && clock.elapsed() < 10000 && station.running())
        listed =
            CmdClient::exchange("127.0.0.1", port, "{\"cmd\":\"getScanner\"}", 1000, reply, error);
    ASSERT_TRUE(listed) << error << "\n" << station.output().toStdString();
    EXPECT_NE(reply.find("\"name\":\"demo\""), std::string::npos) << reply;

    // What remains of the 10 s becomes the scan's timeout, so both exchanges fit in 10 s from the
    // start; the assertion keeps that timeout positive.
    const int left = int(10000 - clock.elapsed());
    ASSERT_GT(left, 0);
    ASSERT_TRUE(CmdClient::exchange("127.0.0.1", port, "{\"cmd\":\"scan\"}", left, reply, error))
        << error;
    EXPECT_NE(reply.find("\"result\":\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("LOT-A1234"), std::string::npos) << reply;
    EXPECT_NE(reply.find("TW-DEMO-"), std::string::npos) << reply;
    // The elapsed time goes into the test report as a property.
    RecordProperty("scan_reply_ms", std::to_string(clock.elapsed()));

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitForExit(), 0);
}

// The real program with the line services on: its results reach the broker
// and its web view, and a kill -9 leaves "offline" through the last will.
TEST(StationProcess, ResultsReachBrokerAndWebAndAKillLeavesOffline) {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    const uint16_t webPort = freePort();
    // Two free ports: one for the TCP commands, one for the web view.
    const std::string dir = demoAppDir("station-line", freePort(), webPort);
    const std::string config = dir + "/rec.s";
    // These settings are written into rec.s before the station starts; the station name "proc" is
    // what puts its topics under tarnwick/proc/.
    profileSetString("mqtt", "host", "127.0.0.1", config.c_str(), true);
    profileSetString("mqtt", "port", std::to_string(broker.port()).c_str(), config.c_str(), true);
    profileSetString("mqtt", "station", "proc", config.c_str(), true);
    // Subscribing before the station starts lets the first status message reach the subscriber.
    MqttSubscriber subscriber(broker.port(), "tarnwick/proc/#");
    ASSERT_TRUE(subscriber.waitSubscribed(20000));

    ChildProcess station(kStation, {}, dir);
    ASSERT_TRUE(station.waitForOutput(kRunning)) << station.output().toStdString();
    // The predicate looks only at the newest status message, so an earlier "online" cannot satisfy
    // a later wait for "offline"; with no status message yet it is false.
    const auto lastStatusIs = [](const char* word) {
        return [word](const std::vector<ReceivedMessage>& messages) {
            for (auto it = messages.rbegin(); it != messages.rend(); ++it)
                if (it->topic == "tarnwick/proc/status") return it->payload == word;
            return false;
        };
    };
    ASSERT_TRUE(subscriber.waitFor(lastStatusIs("online"), 20000));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<ReceivedMessage>& messages) {
            for (const auto& m : messages)
                if (m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/result") == 0 &&
                    m.payload.find("TW-DEMO-") != std::string::npos)
                    return true;
            return false;
        },
        30000))
        << station.output().toStdString();

    httplib::Client web("127.0.0.1", webPort);
    web.set_read_timeout(10, 0);
    auto sheets = web.Get("/api/sheets");
    ASSERT_TRUE(sheets);
    EXPECT_NE(sheets->body.find("\"product\":\"Demo\""), std::string::npos) << sheets->body;
    EXPECT_NE(sheets->body.find("\"running\":true"), std::string::npos);

    station.signal(SIGKILL);
    // The exit value is ignored: a killed process reports -2000 here.
    station.waitForExit();
    EXPECT_TRUE(subscriber.waitFor(lastStatusIs("offline"), 20000));
}

}  // namespace
