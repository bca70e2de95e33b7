/*
 * Tests MqttPublisher against a real mosquitto broker, started for each test on a free port, and
 * observes what arrives through MqttSubscriber clients. The tests cover ordered results, retained
 * status and stats, offline status on a clean stop and through the last will after a kill, a
 * bounded queue while the broker is gone, a broker that never existed, password checks and
 * settings fallback. The publisher works on its own threads, so tests poll its state with
 * waitState and block on subscriber predicates, with a common timeout of 20 seconds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "MosquittoBroker.h"
#include "MqttPublisher.h"
#include "MqttSubscriber.h"
#include "Profile.h"
#include "TestSupport.h"

namespace {

constexpr int kWaitMs = 20000;

MqttSettings settingsFor(int port) {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.prefix = "line";
    s.station = "st1";
    return s;
}

// Polls every 10 ms because the state changes on the publisher's own thread. Returns false once
// timeoutMs passes without the state being reached.
bool waitState(MqttPublisher& publisher, MqttState state, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (publisher.state() == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

auto countOn(const std::string& topic, std::size_t n) {
    return [topic, n](const std::vector<ReceivedMessage>& messages) {
        std::size_t count = 0;
        for (const auto& m : messages) count += m.topic == topic;
        return count >= n;
    };
}

// Only the most recent message on the topic counts. For example, online followed by offline never
// satisfies lastOn(topic, "online"), even though an earlier message matched.
auto lastOn(const std::string& topic, const std::string& payload) {
    return [topic, payload](const std::vector<ReceivedMessage>& messages) {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->topic == topic) return it->payload == payload;
        return false;
    };
}

class MqttPublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests are skipped rather than failed where the broker binary is missing.
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(broker.start());
    }
    MosquittoBroker broker;
};

TEST_F(MqttPublisherTest, ResultsArriveInOrderAndStatusIsRetainedOnline) {
    MqttSubscriber subscriber(broker.port(), "line/#");
    ASSERT_TRUE(subscriber.waitSubscribed(kWaitMs));
    MqttPublisher publisher(settingsFor(broker.port()));
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(waitState(publisher, MqttState::Connected, kWaitMs));
    EXPECT_EQ(publisher.resultTopic(6001), "line/st1/6001/result");

    // Five hundred results on one topic must arrive in publishing order, which is checked payload
    // by payload once all of them have come.
    for (int i = 0; i < 500; ++i)
        publisher.publishResult(6001, "{\"n\":" + std::to_string(i) + "}");
    publisher.publishResult(6002, "{\"other\":1}");
    ASSERT_TRUE(subscriber.waitFor(countOn("line/st1/6001/result", 500), kWaitMs));
    const auto results = subscriber.payloads("line/st1/6001/result");
    for (int i = 0; i < 500; ++i) ASSERT_EQ(results[i], "{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(subscriber.waitFor(countOn("line/st1/6002/result", 1), kWaitMs));

    // A consumer that comes later sees the retained status and stats only.
    publisher.publishStats(6001, "{\"pass\":1}");
    // flush waits until the queued messages are sent, so the stats are with the broker before the
    // late subscriber connects.
    ASSERT_TRUE(publisher.flush(kWaitMs));
    MqttSubscriber late(broker.port(), "line/#");
    ASSERT_TRUE(late.waitFor(countOn("line/st1/6001/stats", 1), kWaitMs));
    ASSERT_TRUE(late.waitFor(countOn("line/st1/status", 1), kWaitMs));
    // A subscriber that connects late gets only retained messages, so no result may appear and
    // everything it sees must be marked retained.
    for (const auto& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
        EXPECT_NE(m.topic, "line/st1/6001/result");
    }
    EXPECT_EQ(late.payloads("line/st1/status").back(), "online");
    EXPECT_EQ(late.payloads("line/st1/6001/stats").back(), "{\"pass\":1}");
}

TEST_F(MqttPublisherTest, CleanStopLeavesOfflineRetained) {
    MqttSubscriber subscriber(broker.port(), "line/st1/status");
    ASSERT_TRUE(subscriber.waitSubscribed(kWaitMs));
    {
        MqttPublisher publisher(settingsFor(broker.port()));
        ASSERT_TRUE(publisher.start());
        ASSERT_TRUE(subscriber.waitFor(lastOn("line/st1/status", "online"), kWaitMs));
    }
    // Destroying the publisher at the end of the block above must leave offline as the latest
    // status.
    ASSERT_TRUE(subscriber.waitFor(lastOn("line/st1/status", "offline"), kWaitMs));
}

TEST_F(MqttPublisherTest, KilledStationLeavesOfflineThroughItsLastWill) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The publisher is never deleted and the child never returns, so after SIGKILL only the
        // broker's last will can report it offline.
        MqttPublisher* publisher = new MqttPublisher(settingsFor(broker.port()));
        publisher->start();
        waitState(*publisher, MqttState::Connected, kWaitMs);
        publisher->flush(kWaitMs);  // "online" acknowledged
        const char byte = 1;
        // One byte on the pipe tells the parent that online was acknowledged. The parent closes
        // its write end first, so its read returns rather than hangs if the child dies before
        // writing.
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    MqttSubscriber subscriber(broker.port(), "line/st1/status");
    // The subscriber connects after online was published, so it receives online as a retained
    // message.
    ASSERT_TRUE(subscriber.waitFor(lastOn("line/st1/status", "online"), kWaitMs));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(subscriber.waitFor(lastOn("line/st1/status", "offline"), kWaitMs));
}

TEST_F(MqttPublisherTest, BrokerGoneAndBackLosesOnlyWhatExceedsTheQueue) {
    MqttPublisher publisher(settingsFor(broker.port()));
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(waitState(publisher, MqttState::Connected, kWaitMs));
    publisher.publishResult(6001, "before");
    ASSERT_TRUE(publisher.flush(kWaitMs));

    broker.kill();
    // broker.kill sends SIGKILL, so the publisher only sees its connection drop.
    ASSERT_TRUE(waitState(publisher, MqttState::Disconnected, kWaitMs));
    // The results path never waits, and the queue never passes its bound.
    const std::size_t extra = 250;
    const auto begin = std::chrono::steady_clock::now();
    // kQueueLimit plus 250 results fill the queue and overflow it by 250. Publishing them must
    // still take less than five seconds with no broker.
    for (std::size_t i = 0; i < MqttPublisher::kQueueLimit + extra; ++i)
        publisher.publishResult(6001, "m" + std::to_string(i));
    const auto spent = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(spent, std::chrono::seconds(5));
    EXPECT_EQ(publisher.queued(), MqttPublisher::kQueueLimit);
    // takeDropped reports the dropped count for that id and resets it, so a second call gives 0.
    EXPECT_EQ(publisher.takeDropped(6001), extra);
    EXPECT_EQ(publisher.takeDropped(6001), 0u);

    // start with no port reuses the remembered one, so the publisher can reconnect to the same
    // address.
    ASSERT_TRUE(broker.start());
    MqttSubscriber subscriber(broker.port(), "line/st1/6001/result");
    ASSERT_TRUE(subscriber.waitSubscribed(kWaitMs));
    ASSERT_TRUE(waitState(publisher, MqttState::Connected, kWaitMs));
    // What was kept goes out, oldest first, and new results follow it.
    publisher.publishResult(6001, "after");
    ASSERT_TRUE(subscriber.waitFor(lastOn("line/st1/6001/result", "after"), kWaitMs));
    const auto got = subscriber.payloads("line/st1/6001/result");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), "after");
    // The second-to-last payload is the last one queued while disconnected. The newest results
    // therefore survived the overflow and went out before the fresh one.
    EXPECT_EQ(got[got.size() - 2], "m" + std::to_string(MqttPublisher::kQueueLimit + extra - 1));
}

TEST_F(MqttPublisherTest, AbsentBrokerNeverHoldsTheStationBack) {
    // The port was free when it was chosen and nothing listens on it, so the publisher never
    // connects.
    MqttSettings settings = settingsFor(testsupport::freeLoopbackPort());
    auto publisher = std::make_unique<MqttPublisher>(settings);
    ASSERT_TRUE(publisher->start());
    for (int i = 0; i < 100; ++i) publisher->publishResult(6001, "x");
    EXPECT_NE(publisher->state(), MqttState::Connected);
    const auto begin = std::chrono::steady_clock::now();
    // Destroying the publisher must not wait long on the unreachable broker.
    publisher.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

class MqttPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
        // The password file is written before start, so the generated configuration refuses
        // anonymous clients.
        broker.requirePassword("station", "s3cret");
        ASSERT_TRUE(broker.start());
    }
    MosquittoBroker broker;
};

TEST_F(MqttPasswordTest, RightCredentialsConnectWrongOnesAreRefused) {
    MqttSettings good = settingsFor(broker.port());
    good.username = "station";
    good.password = "s3cret";
    MqttPublisher accepted(good);
    ASSERT_TRUE(accepted.start());
    EXPECT_TRUE(waitState(accepted, MqttState::Connected, kWaitMs));

    MqttSettings bad = good;
    bad.password = "wrong";
    // A different station name gives the refused client topics of its own.
    bad.station = "st2";
    MqttPublisher refused(bad);
    ASSERT_TRUE(refused.start());
    EXPECT_TRUE(waitState(refused, MqttState::Refused, kWaitMs));
    // Results are still queued while the broker refuses the credentials.
    refused.publishResult(6001, "x");  // still only queued
    EXPECT_EQ(refused.queued(), 1u);
}

TEST(MqttSettingsTest, OutOfRangeValuesFallBackToDefaults) {
    const std::string path = testsupport::makeTempDir("mqttcfg") + "/rec.s";
    // A fresh file has no host, so MQTT is off.
    EXPECT_FALSE(loadMqttSettings(path).enabled());
    profileSetString("mqtt", "host", "broker.line", path.c_str(), true);
    profileSetString("mqtt", "port", "70000", path.c_str(), true);
    profileSetString("mqtt", "qos", "3", path.c_str(), true);
    profileSetString("mqtt", "keepalive", "-1", path.c_str(), true);
    profileSetString("mqtt", "station", "st/9", path.c_str(), true);
    const MqttSettings s = loadMqttSettings(path);
    EXPECT_TRUE(s.enabled());
    EXPECT_EQ(s.host, "broker.line");
    // A station name cannot add topic levels.
    EXPECT_EQ(MqttPublisher(s).statusTopic(), "tarnwick/st_9/status");
    // Port 70000, qos 3 and keepalive -1 are out of range and fall back to 1883, 1 and 30. The
    // prefix was never set and keeps its default.
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.qos, 1);
    EXPECT_EQ(s.prefix, "tarnwick");
    EXPECT_EQ(s.keepalive, 30);
}

}  // namespace
