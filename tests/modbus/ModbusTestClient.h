#pragma once

// A real Modbus TCP client (libmodbus) working on its own thread while the
// test's thread runs the Qt event loop that serves it.

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "TestSupport.h"

// Runs work on a thread and the event loop until it is done.
inline bool runClient(const std::function<void()>& work, int timeoutMs = 20000) {
    std::atomic<bool> done{false};
    std::thread client([&] {
        work();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();
    return done;
}

// Spins the event loop until the condition holds.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

inline int freeTcpPort() {
    return testsupport::freeLoopbackPort();
}

class ModbusConnection {
public:
    ModbusConnection(int port, int unit = 1) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_slave(ctx_, unit);
        modbus_set_response_timeout(ctx_, 5, 0);
        ok_ = modbus_connect(ctx_) == 0;
    }
    ~ModbusConnection() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool ok() const { return ok_; }
    modbus_t* get() { return ctx_; }

private:
    modbus_t* ctx_;
    bool ok_ = false;
};
