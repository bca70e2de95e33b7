/*
 * Turns sheet results and counters into MQTT messages without ever blocking the caller on the
 * network. publishResult and publishStats only append to a bounded queue under lock_; pumpLocked
 * hands queued messages to libmosquitto while connected, and at most kMaxInFlight of them at a
 * time. The library's network thread drives onConnect, onDisconnect and onPublish, which update
 * state_ and inFlight_ and pump again. start must come before anything is sent: until it has
 * created client_, enqueue discards every message. The destructor sets Stopped first, so callbacks
 * arriving during shutdown change nothing.
 */
#include "MqttPublisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "Log.h"
#include "Profile.h"

namespace {

// libmosquitto keeps process-wide state (and OpenSSL's); initialised once
// and never cleaned up while any client might still exist.
void initLibraryOnce() {
    // A function-local static is initialised exactly once, even when several publishers start on
    // different threads at the same time.
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

std::string readString(const char* key, const char* fallback, const std::string& path) {
    char value[1024] = {};
    profileGetString("mqtt", key, fallback, value, sizeof value, path.c_str(), true);
    return value;
}

// An empty or missing key gives the fallback without a warning. Text that is not a whole decimal
// number, or lies outside low..high, is logged and also gives the fallback: "qos = 3" yields 1,
// and "port = 80x" stops strtol at 'x' and yields 1883.
int readInt(const char* key, int fallback, int low, int high, const std::string& path) {
    char text[64] = {};
    if (!profileGetString("mqtt", key, "", text, sizeof text, path.c_str(), true) || !text[0])
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) {
        LOGW("MQTT", "[mqtt] %s %s out of range %d..%d, using %d\n", key, text, low, high,
             fallback);
        return fallback;
    }
    return static_cast<int>(value);
}

// A topic level made of the text: wildcards, separators and control
// characters would change the topic's meaning.
std::string topicLevel(const std::string& text) {
    std::string out;
    // Bytes are taken as unsigned, so UTF-8 bytes of 0x80 and up pass through unchanged. Station
    // "line/1+" becomes "line_1_", which stays a single level.
    for (unsigned char c : text) out += (c == '+' || c == '#' || c == '/' || c < 0x20) ? '_' : c;
    return out.empty() ? std::string("_") : out;
}

std::string topicPrefix(const std::string& text) {
    std::string out;
    // Unlike topicLevel, interior '/' is kept so the prefix may span several levels; "/plant/a/"
    // ends up as "plant/a".
    for (unsigned char c : text) out += (c == '+' || c == '#' || c < 0x20) ? '_' : c;
    while (!out.empty() && out.back() == '/') out.pop_back();
    while (!out.empty() && out.front() == '/') out.erase(out.begin());
    return out.empty() ? std::string("tarnwick") : out;
}

std::string hostName() {
    char name[256] = {};
    // One byte is held back so the buffer stays NUL-terminated even when the name fills it.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
    return name;
}

const char* stateWord(MqttState state) {
    switch (state) {
        case MqttState::Stopped:
            return "stopped";
        case MqttState::Connecting:
            return "connecting";
        case MqttState::Connected:
            return "connected";
        case MqttState::Disconnected:
            return "disconnected";
        case MqttState::Refused:
            return "refused";
    }
    return "";
}

}  // namespace

MqttSettings loadMqttSettings(const std::string& path) {
    MqttSettings s;
    s.host = readString("host", "", path);
    s.port = readInt("port", 1883, 1, 65535, path);
    s.prefix = readString("prefix", "tarnwick", path);
    s.station = readString("station", "", path);
    s.qos = readInt("qos", 1, 0, 2, path);
    s.username = readString("username", "", path);
    s.password = readString("password", "", path);
    s.cafile = readString("cafile", "", path);
    s.keepalive = readInt("keepalive", 30, 5, 65535, path);
    return s;
}

MqttPublisher::MqttPublisher(MqttSettings settings) : settings_(std::move(settings)) {
    // topicRoot_ is fixed here, so a station name or prefix cannot change after construction.
    if (settings_.station.empty()) settings_.station = hostName();
    topicRoot_ = topicPrefix(settings_.prefix) + "/" + topicLevel(settings_.station);
}

MqttPublisher::~MqttPublisher() {
    if (!client_) return;
    // State is set to Stopped under the lock, so a callback that is already running on the network
    // thread sees it and leaves both state and queue alone.
    bool wasConnected = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        wasConnected = state_ == MqttState::Connected;
        state_ = MqttState::Stopped;
    }
    if (wasConnected) {
        static const char offline[] = "offline";
        mosquitto_publish(client_, nullptr, statusTopic().c_str(), sizeof offline - 1, offline, 1,
                          true);
        // Queued packets go out before the disconnect packet.
        mosquitto_disconnect(client_);
        // With a live connection the loop is allowed to finish on its own, so the queued "offline"
        // and the disconnect reach the broker before the thread ends.
        if (loopStarted_) mosquitto_loop_stop(client_, false);
    } else {
        mosquitto_disconnect(client_);
        // Without a connection the thread may be waiting between reconnect attempts; force stops
        // it instead of waiting for it.
        if (loopStarted_) mosquitto_loop_stop(client_, true);
    }
    mosquitto_destroy(client_);
}

std::string MqttPublisher::resultTopic(uint16_t port) const {
    return topicRoot_ + "/" + std::to_string(port) + "/result";
}
std::string MqttPublisher::statsTopic(uint16_t port) const {
    return topicRoot_ + "/" + std::to_string(port) + "/stats";
}
std::string MqttPublisher::statusTopic() const {
    return topicRoot_ + "/status";
}

bool MqttPublisher::start() {
    if (client_ || !settings_.enabled()) return false;
    initLibraryOnce();
    // The process id in the client id keeps two processes of the same station from using one id,
    // which a broker would answer by dropping the older connection.
    const std::string clientId = topicRoot_ + "/" + std::to_string(getpid());
    client_ = mosquitto_new(clientId.c_str(), true, this);
    if (!client_) {
        LOGE("MQTT", "cannot create an MQTT client\n");
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::onPublish);
    mosquitto_max_inflight_messages_set(client_, 0);  // our own limit applies
    // Reconnect delay starts at 1 s and grows exponentially up to 30 s.
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    static const char offline[] = "offline";
    // The will must be set before connecting; if the process dies, the broker publishes the
    // retained "offline" for it, and onConnect later replaces it with "online".
    mosquitto_will_set(client_, statusTopic().c_str(), sizeof offline - 1, offline, 1, true);
    if (!settings_.username.empty()) {
        mosquitto_username_pw_set(
            client_, settings_.username.c_str(),
            settings_.password.empty() ? nullptr : settings_.password.c_str());
    }
    if (!settings_.cafile.empty()) {
        const int rc = mosquitto_tls_set(client_, settings_.cafile.c_str(), nullptr, nullptr,
                                         nullptr, nullptr);
        // A TLS set-up failure is only logged; start goes on and connects with the settings as
        // they stand.
        if (rc != MOSQ_ERR_SUCCESS)
            LOGE("MQTT", "TLS set-up with %s failed: %s\n", settings_.cafile.c_str(),
                 mosquitto_strerror(rc));
    }
    LOGP("MQTT", "publishing to %s:%d under %s\n", settings_.host.c_str(), settings_.port,
         topicRoot_.c_str());
    {
        std::lock_guard<std::mutex> guard(lock_);
        state_ = MqttState::Connecting;
    }
    const int rc = mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port,
                                           settings_.keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> guard(lock_);
        // A failed first call only records the reason; start still starts the loop and returns
        // true when the loop runs.
        setStateLocked(MqttState::Disconnected, rc);
    }
    // The loop reconnects by itself, also after a failed first attempt.
    loopStarted_ = mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
    if (!loopStarted_) LOGE("MQTT", "cannot start the MQTT network thread\n");
    return loopStarted_;
}

void MqttPublisher::setStateLocked(MqttState state, int rc) {
    // The same state with the same code is not logged again, so a broker that stays away produces
    // one warning rather than one per retry.
    if (state == state_ && rc == lastCode_) return;
    state_ = state;
    lastCode_ = rc;
    switch (state) {
        case MqttState::Connected:
            LOGP("MQTT", "connected to %s:%d\n", settings_.host.c_str(), settings_.port);
            break;
        case MqttState::Refused:
            LOGE("MQTT", "broker %s:%d refused the connection: %s\n", settings_.host.c_str(),
                 settings_.port, mosquitto_connack_string(rc));
            break;
        case MqttState::Disconnected:
            LOGW("MQTT", "no connection to %s:%d (%s); retrying\n", settings_.host.c_str(),
                 settings_.port, mosquitto_strerror(rc));
            break;
        default:
            LOGI("MQTT", "%s\n", stateWord(state));
            break;
    }
}

void MqttPublisher::onConnect(mosquitto* client, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> guard(publisher->lock_);
    if (publisher->state_ == MqttState::Stopped) return;
    // A non-zero code is the broker's CONNACK refusal; it stays as Refused because onDisconnect
    // does not overwrite that state.
    if (rc != 0) {
        publisher->setStateLocked(MqttState::Refused, rc);
        return;
    }
    publisher->setStateLocked(MqttState::Connected, 0);
    static const char online[] = "online";
    // Messages the library still held from before are sent again by it;
    // they report through onPublish like new ones.
    publisher->inFlight_ = 0;
    if (mosquitto_publish(client, nullptr, publisher->statusTopic().c_str(), sizeof online - 1,
                          online, 1, true) == MOSQ_ERR_SUCCESS)
        ++publisher->inFlight_;
    // Messages queued while the link was down are sent now, up to the in-flight limit.
    publisher->pumpLocked();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> guard(publisher->lock_);
    if (publisher->state_ == MqttState::Stopped) return;
    if (publisher->state_ == MqttState::Refused) return;  // keep the reason
    publisher->setStateLocked(MqttState::Disconnected, rc);
}

void MqttPublisher::onPublish(mosquitto*, void* self, int) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> guard(publisher->lock_);
    // The check keeps the counter from wrapping when completions arrive for messages sent before
    // inFlight_ was reset.
    if (publisher->inFlight_ > 0) --publisher->inFlight_;
    publisher->pumpLocked();
    // This wakes flush once everything has gone out.
    if (publisher->queue_.empty() && publisher->inFlight_ == 0) publisher->idle_.notify_all();
}

void MqttPublisher::publishResult(uint16_t port, const std::string& json) {
    // Results are not retained and carry their port, so losing one is counted for that sheet.
    enqueue(Message{resultTopic(port), json, false, port});
}

void MqttPublisher::publishStats(uint16_t port, const std::string& json) {
    // Stats are retained, so a subscriber that joins late gets the latest counters. Port 0 keeps
    // their loss out of the drop counts.
    enqueue(Message{statsTopic(port), json, true, 0});
}

void MqttPublisher::enqueue(Message message) {
    if (!client_) return;
    std::lock_guard<std::mutex> guard(lock_);
    // When full, the oldest message makes room. With 10000 queued, the next one pushes out the
    // front; if that was a result of port 5020, dropped_[5020] goes up by one.
    if (queue_.size() >= kQueueLimit) {
        const Message& oldest = queue_.front();
        if (oldest.port != 0) ++dropped_[oldest.port];
        queue_.pop_front();
    }
    queue_.push_back(std::move(message));
    // Pumping right away sends the message at once when connected and below the limit, instead of
    // waiting for the next callback.
    pumpLocked();
}

void MqttPublisher::pumpLocked() {
    if (state_ != MqttState::Connected) return;
    // Messages over the in-flight limit stay queued until onPublish frees a slot.
    while (!queue_.empty() && inFlight_ < kMaxInFlight) {
        Message& next = queue_.front();
        // mosquitto_publish takes the length as int, so a larger payload cannot be sent at all; it
        // is discarded without being counted.
        if (next.payload.size() > static_cast<std::size_t>(INT_MAX)) {
            queue_.pop_front();
            continue;
        }
        const int rc = mosquitto_publish(client_, nullptr, next.topic.c_str(),
                                         static_cast<int>(next.payload.size()), next.payload.data(),
                                         settings_.qos, next.retain);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Connection lost under us: keep the message for the next one.
            if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
                // The message stays at the front of the queue, and onConnect pumps again after the
                // reconnect.
                setStateLocked(MqttState::Disconnected, rc);
                return;
            }
            LOGW("MQTT", "publish to %s failed: %s\n", next.topic.c_str(), mosquitto_strerror(rc));
            // Any other error discards the message, and only result messages are counted as
            // dropped.
            if (next.port != 0) ++dropped_[next.port];
            queue_.pop_front();
            continue;
        }
        ++inFlight_;
        queue_.pop_front();
    }
}

uint64_t MqttPublisher::takeDropped(uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = dropped_.find(port);
    if (it == dropped_.end()) return 0;
    const uint64_t count = it->second;
    // Erasing the entry means the next call reports only drops that happen after this one.
    dropped_.erase(it);
    return count;
}

MqttState MqttPublisher::state() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

std::size_t MqttPublisher::queued() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

bool MqttPublisher::flush(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is checked before any waiting, so an idle publisher returns true at once.
    // While disconnected nothing drains, so a non-empty queue waits out the whole timeout and
    // returns false.
    return idle_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty() && inFlight_ == 0; });
}
