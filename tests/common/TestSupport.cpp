/*
 * Gives test binaries small helpers: numbered temporary directories under a root set by
 * setTempRoot, whole-file binary reads and writes, a child-process runner that captures standard
 * output and error separately, a line splitter and a loopback port probe. setTempRoot has to run
 * before makeTempDir, which builds every path from the stored root and a process-wide counter.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {
std::string g_root;
std::atomic<int> g_counter{0};
}  // namespace

void setTempRoot(const std::string& root) {
    g_root = root;
}

const std::string& appDirectory() {
    // The environment is read once, on the first call; later changes to TARNWICK_HOME are not
    // seen, and an unset variable gives an empty path.
    static const std::string dir = [] {
        const char* home = std::getenv("TARNWICK_HOME");
        return std::string(home ? home : "");
    }();
    return dir;
}

std::string makeTempDir(const std::string& prefix) {
    // With root /tmp/t and prefix config, the first call gives /tmp/t/config-1 and the next
    // /tmp/t/config-2.
    std::string path = g_root + "/" + prefix + "-" + std::to_string(++g_counter);
    mkdir(path.c_str(), 0755);
    return path;
}

std::string sharedDir() {
    struct stat st;
    const std::string dir = TARNWICK_SHARED_DIR;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "";
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& args) {
    ProgramOutcome outcome;
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps these pipe ends out of the executed program; the dup2 copies on descriptors
    // 1 and 2 do not carry the flag, so only those survive execv.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return outcome;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return outcome;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must close its write ends, or read would never see end of file and the loop would
    // run until the timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return outcome;
    }
    // Both pipes are drained together so that a program filling one of them
    // never blocks while the other is read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    // Each poll waits up to 120 seconds; a timeout or error ends the loop, the remaining ends are
    // closed and waitpid then blocks until the child exits.
    while (open > 0 && poll(fds, 2, 120000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal reports -1, like one that could not be started.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        // For "a\n\nb\n" this yields a, an empty line and b, with no entry after the final
        // newline; when no newline remains, substr takes the rest.
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace testsupport

namespace testsupport {

// Binding to port 0 lets the kernel choose a free port, read back with getsockname; any failure
// gives 0.
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace testsupport
