#pragma once

// Helpers shared by the test binaries.

#include <string>
#include <vector>

namespace testsupport {

// The temporary application directory of this test binary (TARNWICK_HOME),
// created fresh by the test main and removed at exit.
const std::string& appDirectory();

// A new empty directory under the binary's temporary area.
std::string makeTempDir(const std::string& prefix);

// Path of the optional shared test data folder (../shared beside the
// checkout), or "" when it is not there.
std::string sharedDir();

// Writes bytes to a file; returns false on failure.
bool writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// What a program run by runProgram did: its exit status (-1 when it did not
// exit normally or could not start) and everything it wrote.
struct ProgramOutcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with the given arguments, inheriting the environment (and
// so the test's application directory), and captures its standard output
// and error separately.
ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& args);

// A TCP port on 127.0.0.1 that was free a moment ago (the probe socket is
// closed again, so a server can take it).
int freeLoopbackPort();

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace testsupport
