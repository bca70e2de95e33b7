/*
 * Runs a mosquitto broker as a child process for tests. start writes a configuration into a
 * temporary folder, forks and execs the broker with its output going to a log file there, and then
 * polls until the port accepts connections. requirePassword must come before start, because start
 * reads passwordFile_ when it writes the configuration. kill and stop end the child by signal and
 * reap it. start with port 0 reuses the remembered port, so a broker restarted after kill serves
 * clients on the same address.
 */
#include "MosquittoBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "TestSupport.h"

namespace {

const char* kBroker = "/usr/sbin/mosquitto";
const char* kPasswd = "/usr/bin/mosquitto_passwd";

// A single connect probe on loopback; the socket is closed at once, whatever the outcome.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

MosquittoBroker::MosquittoBroker() : dir_(testsupport::makeTempDir("broker")) {}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

bool MosquittoBroker::available() {
    return access(kBroker, X_OK) == 0;
}

void MosquittoBroker::requirePassword(const std::string& user, const std::string& password) {
    passwordFile_ = dir_ + "/passwords";
    const pid_t child = fork();
    // The child runs mosquitto_passwd with -c, which creates the file anew on each call, and exits
    // with 127 if exec fails. The parent waits so that the file exists before start runs.
    if (child == 0) {
        execl(kPasswd, kPasswd, "-b", "-c", passwordFile_.c_str(), user.c_str(), password.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

bool MosquittoBroker::start(int port) {
    // A broker that is already running is left as it is, and the port argument is then ignored.
    if (pid_ > 0) return true;
    if (port == 0) port = port_ ? port_ : testsupport::freeLoopbackPort();
    port_ = port;
    const std::string config = dir_ + "/mosquitto.conf";
    {
        std::ofstream out(config);
        out << "listener " << port_ << " 127.0.0.1\n";
        out << "persistence false\n";
        // Started as root the broker would switch to its own user and lose
        // access to this folder.
        out << "user root\n";
        if (passwordFile_.empty()) {
            out << "allow_anonymous true\n";
        } else {
            out << "allow_anonymous false\n";
            out << "password_file " << passwordFile_ << "\n";
        }
    }
    const std::string log = dir_ + "/broker.log";
    pid_ = fork();
    if (pid_ == 0) {
        // stdout goes to the log in append mode and stderr is duplicated onto it, so a restart
        // keeps the earlier output.
        FILE* sink = std::freopen(log.c_str(), "a", stdout);
        (void)sink;
        dup2(fileno(stdout), 2);
        execl(kBroker, kBroker, "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port_)) return true;
        int status = 0;
        // A child that has already exited, for example because exec failed, ends the wait at once
        // instead of polling for the full ten seconds.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A broker that still does not accept after ten seconds is killed, so the object never keeps a
    // half-started child.
    kill();
    return false;
}

void MosquittoBroker::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}
