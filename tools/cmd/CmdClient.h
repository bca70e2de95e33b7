#pragma once

// tarnwick-cmd: sends one JSON command to a station's TCP port and prints the
// reply, for integrators trying the protocol by hand and for scripts.
//
//   tarnwick-cmd [--host HOST] [--port N] [--timeout MS] JSON
//
// Defaults: host 127.0.0.1, port 6001, timeout 10000 ms. The reply is printed
// on one line. Exit codes: 0 a reply came, 1 no connection or no reply in
// time, 2 bad arguments.

#include <ostream>
#include <string>
#include <vector>

class CmdClient {
public:
    enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

    static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    // Sends the command and reads one complete JSON object (braces counted
    // outside strings). False with a reason on failure or timeout.
    static bool exchange(const std::string& host, int port, const std::string& command,
                         int timeoutMs, std::string& reply, std::string& error);

    // Length of the first complete JSON object at the start of text (after
    // leading white space), or 0 when it is not complete yet.
    static std::size_t completeObjectLength(const std::string& text);
};
