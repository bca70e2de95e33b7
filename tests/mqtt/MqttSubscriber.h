#pragma once

// A test's view of a broker: subscribes to a topic filter (again after every
// reconnection) and keeps what arrives, in order.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttSubscriber {
public:
    MqttSubscriber(int port, std::string filter, std::string user = std::string(),
                   std::string password = std::string());
    ~MqttSubscriber();

    // Waits until the predicate holds over the messages so far.
    bool waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate,
                 int timeoutMs);
    bool waitSubscribed(int timeoutMs);
    std::vector<ReceivedMessage> messages();
    // Payloads of messages on topic, in order.
    std::vector<std::string> payloads(const std::string& topic);

private:
    static void onConnect(mosquitto*, void*, int);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);
    static void onMessage(mosquitto*, void*, const struct mosquitto_message*);

    mosquitto* client_ = nullptr;
    std::string filter_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ReceivedMessage> messages_;
    bool subscribed_ = false;
};
