/*
 * Sends one JSON command over TCP and prints the first complete JSON object that comes back. run
 * reads the arguments and accepts the command only when completeObjectLength finds a whole object
 * in it, then hands host, port and timeout to exchange. exchange spends a single deadline, taken
 * at its start, on connecting, sending and reading, using a non-blocking socket waited on with
 * poll. completeObjectLength also decides when enough of the reply has arrived.
 */
#include "CmdClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] = "usage: tarnwick-cmd [--host HOST] [--port N] [--timeout MS] JSON\n";

// Closes the descriptor when it goes out of scope.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so only one object closes the descriptor; a negative fd, as ::socket
    // returns on failure, is never closed.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Clamped at 0, so once the deadline has passed poll returns at once with nothing ready, which
// every caller reports as a timeout.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Accepts only a whole base-10 number within [low, high]. "80x" fails because end stops at 'x', an
// empty string fails, and an overflowing text saturates and falls outside the ranges used here.
bool readNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// Skips white space, then scans from the first '{', tracking brace depth outside strings. Inside a
// string, a backslash hides the next character, so an escaped quote does not end it. The result
// counts from the start of text, leading spaces included. For two spaces then {"a":"}"}, the brace
// inside the string is ignored and the final '}' at index 10 gives 11.
std::size_t CmdClient::completeObjectLength(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size() || text[i] != '{') return 0;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

bool CmdClient::exchange(const std::string& host, int port, const std::string& command,
                         int timeoutMs, std::string& reply, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error = "unknown host " + host;
        return false;
    }
    // Only the first resolved address is tried; SOCK_NONBLOCK makes connect return at once so the
    // wait can be bounded by poll.
    Socket socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           found->ai_protocol));
    const int connected =
        socket.fd() < 0 ? -1 : ::connect(socket.fd(), found->ai_addr, found->ai_addrlen);
    // errno is saved before freeaddrinfo can change it; EINPROGRESS is the normal answer of a
    // non-blocking connect still under way.
    const int connectErrno = errno;
    freeaddrinfo(found);
    if (socket.fd() < 0 || (connected != 0 && connectErrno != EINPROGRESS)) {
        error = "cannot connect to " + host + ":" + service;
        return false;
    }
    pollfd watch{socket.fd(), POLLOUT, 0};
    // If connect finished at once there is nothing to wait for. Otherwise writability only means
    // the attempt ended, and SO_ERROR tells whether it succeeded.
    if (connected != 0) {
        if (poll(&watch, 1, remainingMs(deadline)) != 1) {
            error = "no connection to " + host + ":" + service + " in time";
            return false;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            error = "cannot connect to " + host + ":" + service + ": " + std::strerror(soError);
            return false;
        }
    }
    std::size_t sent = 0;
    while (sent < command.size()) {
        watch = {socket.fd(), POLLOUT, 0};
        if (poll(&watch, 1, remainingMs(deadline)) != 1) {
            error = "cannot send the command in time";
            return false;
        }
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. EAGAIN and EINTR just
        // loop back to poll, and a partial send advances sent.
        const ssize_t n =
            ::send(socket.fd(), command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            error = "connection lost while sending";
            return false;
        }
        if (n > 0) sent += std::size_t(n);
    }
    std::string received;
    for (;;) {
        // The buffer is checked before each wait, so the reply returns as soon as its closing
        // brace arrives and any later bytes are dropped. length includes leading white space, so
        // start is subtracted: length 11 and start 2 give substr(2, 9).
        const std::size_t length = completeObjectLength(received);
        if (length > 0) {
            const std::size_t start = received.find('{');
            reply = received.substr(start, length - start);
            return true;
        }
        watch = {socket.fd(), POLLIN, 0};
        const int ready = poll(&watch, 1, remainingMs(deadline));
        if (ready != 1) {
            error = "no reply within " + std::to_string(timeoutMs) + " ms";
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n == 0) {
            error = "the station closed the connection without a reply";
            return false;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            error = "connection lost while reading";
            return false;
        }
        if (n > 0) received.append(buffer, std::size_t(n));
    }
}

int CmdClient::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string host = "127.0.0.1";
    long port = 6001;
    long timeoutMs = 10000;
    std::string command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option given last has no value and falls through to the final branch as a usage
        // error; so does a second JSON argument, since command is already set.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--host" && hasValue) {
            host = args[++i];
        } else if (arg == "--port" && hasValue) {
            if (!readNumber(args[++i], 1, 65535, port)) {
                err << kUsage;
                return kUsage;
            }
        } else if (arg == "--timeout" && hasValue) {
            if (!readNumber(args[++i], 1, 3600000, timeoutMs)) {
                err << kUsage;
                return kUsage;
            }
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return kOk;
        } else if (command.empty() && completeObjectLength(arg) > 0) {
            command = arg;
        } else {
            err << kUsage;
            return kUsage;
        }
    }
    if (command.empty()) {
        err << kUsage;
        return kUsage;
    }
    std::string reply;
    std::string error;
    if (!exchange(host, int(port), command, int(timeoutMs), reply, error)) {
        err << "tarnwick-cmd: " << error << "\n";
        return kFailed;
    }
    out << reply << "\n";
    return kOk;
}
