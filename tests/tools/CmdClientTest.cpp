// tarnwick-cmd: framing of the reply, a reply that comes in pieces, and the
// failures a script has to tell apart.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CmdClient.h"

namespace {

// completeObjectLength must count leading whitespace: in "  {\"a\":1}rest" the 2 spaces plus the
// 7-character object give 9. It ignores braces and escaped quotes inside strings, and gives 0 for
// text that does not start with an object or whose object is still open.
TEST(CmdClient, CompleteObjectLength) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"{", 0},
        {"{}", 2},
        {"  {\"a\":1}rest", 9},
        {"{\"a\":{\"b\":2}}", 13},
        {"{\"name\":\"A{1}\"}", 15},
        {"{\"name\":\"A}\\\"}\"}", 16},
        {"{\"name\":\"open {", 0},
        {"x{}", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CmdClient::completeObjectLength(c.text), c.length) << c.text;
}

// A one-connection server on a free loopback port that answers with the
// given pieces, or keeps silent.
class OneShotServer {
public:
    // Port 0 in the value-initialised address lets the kernel choose a free port, and getsockname
    // then reads back which port it chose.
    explicit OneShotServer(std::vector<std::string> pieces) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread serves one connection. It takes a single recv of at most 256 bytes as the
        // request, then sends the pieces one by one, yielding between them so that the client is
        // likely to see them arrive separately.
        thread_ = std::thread([this, pieces] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[256];
            received_ = std::string(buffer, std::size_t(std::max<ssize_t>(
                                                0, ::recv(client, buffer, sizeof buffer, 0))));
            for (const std::string& piece : pieces) {
                ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::yield();
            }
            if (pieces.empty()) {
                // Silent: wait for the client to give up.
                ::recv(client, buffer, sizeof buffer, 0);
            }
            ::close(client);
        });
    }
    // Shutting the listener down makes a pending accept fail if no client ever connected, so the
    // thread returns and join cannot hang. The socket is closed only after the join.
    ~OneShotServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    const std::string& received() const { return received_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string received_;
};

// Runs the client in process and hands back its output, its errors and its exit code.
int runClient(const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::ostringstream o;
    std::ostringstream e;
    const int code = CmdClient::run(args, o, e);
    out = o.str();
    err = e.str();
    return code;
}

TEST(CmdClient, PrintsTheReplyAssembledFromPieces) {
    std::string out;
    std::string err;
    int code = 0;
    {
        // The reply is split inside a string and between keys, so the client has to keep reading
        // until the object is complete before it prints the reply with a newline.
        OneShotServer server(
            {"{\"data\":[{\"name\":\"de", "mo\"}],\"message\":\"\",", "\"result\":\"PASS\"}"});
        code = runClient({"--port", std::to_string(server.port()), "{\"cmd\":\"getScanner\"}"}, out,
                         err);
        EXPECT_EQ(server.received(), "{\"cmd\":\"getScanner\"}");
    }
    EXPECT_EQ(code, CmdClient::kOk) << err;
    EXPECT_EQ(out, "{\"data\":[{\"name\":\"demo\"}],\"message\":\"\",\"result\":\"PASS\"}\n");
}

TEST(CmdClient, FailuresAndBadArguments) {
    std::string out;
    std::string err;
    {
        // The server never answers, so the 200 ms timeout must end the run as kFailed with a
        // message that names the time limit.
        OneShotServer silent({});
        EXPECT_EQ(runClient({"--port", std::to_string(silent.port()), "--timeout", "200",
                             "{\"cmd\":\"scan\"}"},
                            out, err),
                  CmdClient::kFailed);
        EXPECT_NE(err.find("no reply within 200 ms"), std::string::npos) << err;
    }
    {
        // The connection closes after an incomplete object, and that must count as a failure and
        // not as a reply.
        OneShotServer closing({"{\"result\":"});
        EXPECT_EQ(
            runClient({"--port", std::to_string(closing.port()), "{\"cmd\":\"scan\"}"}, out, err),
            CmdClient::kFailed);
    }
    // Each set must give kUsage: no arguments, a request that is not JSON, ports 0 and 70000 that
    // are out of range, a timeout that is not a number, and two requests.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"not json"},
                                               {"--port", "0", "{}"},
                                               {"--port", "70000", "{}"},
                                               {"--timeout", "x", "{}"},
                                               {"{}", "{}"}}) {
        EXPECT_EQ(runClient(bad, out, err), CmdClient::kUsage);
    }
}

}  // namespace
