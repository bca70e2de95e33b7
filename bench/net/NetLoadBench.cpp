// Load on the TCP command server over loopback: N clients, each sending M
// requests one after the other ("run", "getScanner", "setScanner" whose
// result code depends on the name, and now and then a malformed object, after
// which the server closes the connection and the client reconnects). Every
// reply is compared byte for byte with the one expected for that client's
// request, so a lost, corrupted or misrouted reply is counted.
//
//   tarnwick_bench_net [--clients N (8)] [--requests N per client (2000)]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Log.h"
#include "NetCmdProcesser.h"
#include "NetReply.h"
#include "TcpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both the server (BenchProcesser::setScanner) and the client's expected reply call this with the
// same name in the same process. They therefore agree on one of the five codes without sharing any
// state, as long as std::hash is the same on both sides.
int32_t codeForName(const std::string& name) {
    static const int32_t kCodes[] = {0, -2, -3, -4, -5};
    return kCodes[std::hash<std::string>()(name) % 5];
}

// Gives fixed codes for every command except setScanner, whose code follows the name. The
// setScanner reply is therefore the only one that depends on the request's content.
class BenchProcesser : public NetCmdProcesser {
public:
    int32_t setProductName(const QString&) override { return 0; }
    int32_t snap(std::vector<unsigned char>&) override { return -3; }
    int32_t scan(TcpClient*) override { return -3; }
    int32_t setScanner(const QString& description) override {
        return codeForName(description.toStdString());
    }
    int32_t run() override { return 0; }
    int32_t stopRun() override { return 0; }
    int32_t snapToLocal(std::string&) override { return -3; }
};

// main hands this list to the server through setCameraLister, and runClient builds its expected
// getScanner reply from it, so both sides must use this one list.
const QStringList kCameras = {QStringLiteral("USB2.0 Camera"), QStringLiteral("HD USB Webcam")};

// Each entry is written only by its own client thread and read by main after every thread has
// joined, so it needs no lock.
struct ClientFigures {
    std::vector<double> latenciesUs;
    long replies = 0;
    long closes = 0;
    long faults = 0;  // lost, corrupted or misrouted replies
};

// Returns -1 when the socket or connect fails. runClient's loop stops on a negative descriptor.
int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With a 5 s receive timeout, a reply that never comes makes recv return an error instead of
    // blocking the thread for ever.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    // Sends each small request at once rather than holding it back to merge with later data, which
    // would inflate the measured latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may write only part of the buffer, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into a failed return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Reads exactly size bytes; false on close or timeout.
bool receiveExactly(int fd, size_t size, std::string& out) {
    out.assign(size, '\0');
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, &out[got], size - got, 0);
        // Zero means an orderly close, and a negative value includes the SO_RCVTIMEO timeout.
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// True when the server closes the connection without sending anything.
bool closedWithoutReply(int fd) {
    char byte;
    // Only an orderly close gives 0. A byte arriving, or the 5 s timeout (-1), both give false,
    // and runClient counts that as a fault.
    return ::recv(fd, &byte, 1, 0) == 0;
}

// Each client sends `requests` requests in order, and `seq` picks the kind. Every 50th (seq % 50
// == 49) is malformed: a setScanner without a name when seq % 100 == 99, otherwise a numeric cmd.
// The rest rotate by seq % 3 through run, getScanner and setScanner. For example, seq 49 sends
// {"cmd":5}, seq 99 sends {"cmd":"setScanner"} and seq 100 sends run.
void runClient(int id, int requests, uint16_t port, ClientFigures& figures) {
    const std::string cameraList = netCameraListReply(kCameras).toStdString();
    const std::string pass = netResultReply(0).toStdString();
    int fd = connectTo(port);
    std::string reply;
    int seq = 0;
    // The loop also ends when a connect or reconnect has failed (fd < 0).
    for (; seq < requests && fd >= 0; ++seq) {
        std::string request;
        std::string expected;
        const bool malformed = seq % 50 == 49;
        if (malformed) {
            request = seq % 100 == 99 ? R"({"cmd":"setScanner"})" : R"({"cmd":5})";
        } else if (seq % 3 == 0) {
            request = R"({"cmd":"run"})";
            expected = pass;
        } else if (seq % 3 == 1) {
            request = "{\"cmd\":\"getScanner\"}\n";
            expected = cameraList;
        } else {
            // The name embeds the client id and sequence number, so the expected code can be
            // recomputed locally for every request.
            const std::string name = "client" + std::to_string(id) + "-" + std::to_string(seq);
            request = R"({"cmd":"setScanner","name":")" + name + R"("})";
            expected = netResultReply(codeForName(name)).toStdString();
        }
        // The time runs from before the send to the last expected byte. Malformed requests and
        // failed comparisons are never timed.
        const auto start = Clock::now();
        // After a break `seq` is not incremented, so this request is among those added as lost
        // below.
        if (!sendAll(fd, request)) break;
        if (malformed) {
            if (closedWithoutReply(fd)) {
                ++figures.closes;
            } else {
                ++figures.faults;
            }
            ::close(fd);
            // Reconnects whether or not the server closed the connection. If this connect fails,
            // `continue` still increments `seq` first, and the loop then stops.
            fd = connectTo(port);
            continue;
        }
        // Reads exactly as many bytes as the expected reply has, then compares them byte for byte.
        if (!receiveExactly(fd, expected.size(), reply) || reply != expected) {
            ++figures.faults;
            continue;
        }
        figures.latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++figures.replies;
    }
    // Requests never sent because the connection failed count as lost.
    figures.faults += requests - seq;
    if (fd >= 0) ::close(fd);
}

double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0.0;
    // Takes the nearest rank by truncation, clamped to the last element. For example, 200 samples
    // at 0.99 give index 198, and a single sample gives index 0 for any fraction.
    const size_t index = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine("tarnwick_bench_net");
    commandLine.option("--clients", "N", "clients at once, 1 to 256 (default 8)");
    commandLine.option("--requests", "N", "requests per client, 1 to 1000000 (default 2000)");
    // A non-negative result is an exit code to return immediately, because parsing has already
    // answered the request itself (for example, help).
    const int answered =
        commandLine.parseOptionsOnly(argc, argv, "Load on the TCP command server over loopback.\n");
    if (answered >= 0) return answered;
    // These start at the defaults given in the option help and are passed by reference to
    // wholeNumber together with the allowed range.
    long long clientCount = 8;
    long long requestCount = 2000;
    std::string error;
    if (!commandLine.wholeNumber("--clients", 1, 256, clientCount, error) ||
        !commandLine.wholeNumber("--requests", 1, 1000000, requestCount, error)) {
        std::fprintf(stderr, "tarnwick_bench_net: %s\n", error.c_str());
        return 2;
    }
    const int clients = int(clientCount);
    const int requests = int(requestCount);
    // The server's work is done by app.exec() on this thread, while the clients run on threads of
    // their own.
    QCoreApplication app(argc, argv);
    setLogLevel(LOG_FATAL);  // accept/close lines would dominate the measurement

    BenchProcesser processer;
    // Built with port 0, and the port actually in use is read back through serverPort() below.
    TcpServer server(0, &processer);
    if (!server.isListening()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    server.setCameraLister([] { return kCameras; });
    const uint16_t port = server.serverPort();

    // Sized once before any thread starts, so the references handed to the threads stay valid.
    std::vector<ClientFigures> figures(static_cast<size_t>(clients));
    Clock::time_point start;
    Clock::time_point end;
    // Starting and joining the clients on a separate thread keeps the main thread free to run the
    // event loop. The quit is queued to the application's thread, so exec() returns only after
    // every client has finished. `start` and `end` are read only after driver.join().
    std::thread driver([&] {
        start = Clock::now();
        std::vector<std::thread> threads;
        for (int id = 0; id < clients; ++id) {
            threads.emplace_back(runClient, id, requests, port, std::ref(figures[size_t(id)]));
        }
        for (auto& thread : threads) thread.join();
        end = Clock::now();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();

    std::vector<double> latencies;
    long replies = 0;
    long closes = 0;
    long faults = 0;
    for (const auto& client : figures) {
        latencies.insert(latencies.end(), client.latenciesUs.begin(), client.latenciesUs.end());
        replies += client.replies;
        closes += client.closes;
        faults += client.faults;
    }
    // Sorted once for the percentiles, which also makes the last element the maximum.
    std::sort(latencies.begin(), latencies.end());
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("clients %d, requests per client %d\n", clients, requests);
    std::printf("replies %ld, closes after malformed objects %ld, faults %ld\n", replies, closes,
                faults);
    // The rate counts only replies that matched; closes and faults are left out.
    std::printf("elapsed %.3f s, %.0f replies/s\n", seconds, double(replies) / seconds);
    std::printf("latency us: p50 %.1f, p99 %.1f, max %.1f\n", percentile(latencies, 0.50),
                percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    // The exit status is non-zero when any reply was lost, corrupted or misrouted, or when any
    // request could not be sent.
    return faults == 0 ? 0 : 1;
}
