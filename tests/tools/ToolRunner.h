#pragma once

// Runs a tool as a separate process for the tool tests: standard output to
// a pipe or to a given file (such as /dev/full), standard error captured,
// standard input from a given file, and a deadline after which the process
// is killed (its pid only), so that a tool blocked for ever fails the test
// instead of holding it.

#include <string>
#include <vector>

namespace toolrunner {

struct Result {
    int code = -1;          // exit status; -1 when killed or not started
    bool timedOut = false;  // killed at the deadline
    std::string out;        // empty when standard output went to a file
    std::string err;
};

struct Setup {
    std::string stdoutPath;  // empty: captured into Result::out
    std::string stdinPath;   // empty: /dev/null
    int timeoutSeconds = 60;
    std::string workingDir;  // empty: the test's own
};

Result run(const std::string& program, const std::vector<std::string>& args, const Setup& setup = {});

// The built tools.
std::string scanTool();
std::string configTool();

}  // namespace toolrunner
