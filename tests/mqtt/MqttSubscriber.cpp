/*
 * Wraps a libmosquitto client whose network loop runs on its own thread from the constructor on.
 * The callbacks run on that thread. Each successful connection subscribes to filter_ again, and
 * the subscribe and message callbacks update subscribed_ or messages_ under lock_ and wake
 * changed_. The waiting and reading members take the same lock, so tests see a consistent copy
 * while messages keep arriving.
 */
#include "MqttSubscriber.h"

#include <mosquitto.h>

#include <chrono>

MqttSubscriber::MqttSubscriber(int port, std::string filter, std::string user, std::string password)
    : filter_(std::move(filter)) {
    mosquitto_lib_init();
    // this is passed as callback user data and recovered in the static callbacks below; a clean
    // session is requested.
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client_, &MqttSubscriber::onConnect);
    mosquitto_subscribe_callback_set(client_, &MqttSubscriber::onSubscribe);
    mosquitto_message_callback_set(client_, &MqttSubscriber::onMessage);
    // Reconnects are tried every second without backoff, so a restarted broker is reached again
    // quickly.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
    mosquitto_connect_async(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
}

MqttSubscriber::~MqttSubscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

void MqttSubscriber::onConnect(mosquitto* client, void* self, int rc) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    // A refused connection subscribes to nothing, so subscribed_ stays false.
    if (rc == 0) mosquitto_subscribe(client, nullptr, subscriber->filter_.c_str(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    std::lock_guard<std::mutex> guard(subscriber->lock_);
    subscriber->subscribed_ = true;
    subscriber->changed_.notify_all();
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    ReceivedMessage received;
    received.topic = message->topic;
    // The payload is copied by its length, so zero bytes inside it are kept.
    received.payload.assign(static_cast<const char*>(message->payload), message->payloadlen);
    received.retained = message->retain;
    std::lock_guard<std::mutex> guard(subscriber->lock_);
    subscriber->messages_.push_back(std::move(received));
    subscriber->changed_.notify_all();
}

bool MqttSubscriber::waitFor(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate runs under lock_, once at once and again after each notification, so it can
    // read messages_ directly.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return predicate(messages_); });
}

bool MqttSubscriber::waitSubscribed(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return subscribed_; });
}

// Returns a copy taken under the lock, so callers can iterate over it while new messages arrive.
std::vector<ReceivedMessage> MqttSubscriber::messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

std::vector<std::string> MqttSubscriber::payloads(const std::string& topic) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const auto& m : messages_)
        if (m.topic == topic) out.push_back(m.payload);
    return out;
}
