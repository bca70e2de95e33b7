#pragma once

// Debian's mosquitto broker, started by a test on a free loopback port with
// a temporary configuration and ended by its pid.

#include <sys/types.h>

#include <string>

class MosquittoBroker {
public:
    MosquittoBroker();
    ~MosquittoBroker();

    static bool available();

    // Optional user and password (the broker then refuses anonymous clients).
    void requirePassword(const std::string& user, const std::string& password);

    // Starts the broker on port (0: a free one, remembered for restarts)
    // and waits until it accepts connections; false on failure.
    bool start(int port = 0);
    // SIGKILL, as a crash would end it.
    void kill();
    // SIGTERM and wait.
    void stop();

    int port() const { return port_; }
    bool running() const { return pid_ > 0; }

private:
    std::string dir_;
    std::string passwordFile_;
    int port_ = 0;
    pid_t pid_ = -1;
};
