#pragma once

// Sends the station's results to an MQTT broker. The results path only
// queues (bounded: when the broker is away the oldest results give way and
// are counted per sheet); libmosquitto's own network thread talks to the
// broker, reconnecting with back-off. The station's status topic holds a
// retained "online" while connected and "offline" after a clean stop or,
// through the last will, after the process died.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

struct mosquitto;

struct MqttSettings {
    std::string host;  // empty: publishing is off
    int port = 1883;
    std::string prefix = "tarnwick";
    std::string station;  // empty: the machine's host name
    int qos = 1;
    std::string username;
    std::string password;
    std::string cafile;  // TLS when set
    int keepalive = 30;  // seconds

    bool enabled() const { return !host.empty(); }
};

// Reads section [mqtt] of the station's configuration file, range-checking
// every value (out-of-range values fall back to their defaults, logged).
MqttSettings loadMqttSettings(const std::string& configPath);

enum class MqttState { Stopped, Connecting, Connected, Disconnected, Refused };

class MqttPublisher {
public:
    static constexpr std::size_t kQueueLimit = 10000;
    static constexpr std::size_t kMaxInFlight = 1000;

    explicit MqttPublisher(MqttSettings settings);
    // A clean stop: "offline" is published (when connected) before the
    // connection closes.
    ~MqttPublisher();

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the network thread and the first connection attempt; false when
    // the library could not even create a client (logged). A broker that is
    // absent or refuses is not a failure: the thread keeps trying.
    bool start();

    // One result message of the sheet on port; never waits for the network.
    void publishResult(uint16_t port, const std::string& json);
    // The sheet's counters, retained.
    void publishStats(uint16_t port, const std::string& json);

    // Results of the sheet on port dropped since the last call.
    uint64_t takeDropped(uint16_t port);

    MqttState state() const;
    std::size_t queued() const;
    const MqttSettings& settings() const { return settings_; }
    std::string resultTopic(uint16_t port) const;
    std::string statsTopic(uint16_t port) const;
    std::string statusTopic() const;

    // Blocks until every queued message has been handed to the broker (QoS 1
    // acknowledged) or the timeout passes; true when all went. Benchmarks
    // and tests.
    bool flush(int timeoutMs);

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
        uint16_t port = 0;  // 0: not a result
    };

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    void enqueue(Message message);
    // Under lock_: hands queued messages to the library while connected.
    void pumpLocked();
    void setStateLocked(MqttState state, int rc);

    MqttSettings settings_;
    std::string topicRoot_;  // "<prefix>/<station>"
    mosquitto* client_ = nullptr;
    bool loopStarted_ = false;

    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::deque<Message> queue_;
    std::size_t inFlight_ = 0;
    std::map<uint16_t, uint64_t> dropped_;
    MqttState state_ = MqttState::Stopped;
    int lastCode_ = 0;
};
