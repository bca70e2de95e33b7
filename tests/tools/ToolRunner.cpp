/*
 * Runs a program in a forked child for the tool tests and collects its output. The child rewires
 * descriptors 0 to 2 onto files or close-on-exec pipes, changes folder and execs, while the parent
 * polls both pipe read ends until each reaches end of file or the deadline passes. The pipes are
 * drained while the child runs and waitpid comes only afterwards, so a child that fills a pipe
 * buffer keeps being read from.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace toolrunner {

std::string scanTool() {
    return std::string(TARNWICK_BIN_DIR) + "/tarnwick-scan";
}

std::string configTool() {
    return std::string(TARNWICK_BIN_DIR) + "/tarnwick-config";
}

Result run(const std::string& program, const std::vector<std::string>& args, const Setup& setup) {
    Result result;
    int outPipe[2] = {-1, -1};
    int errPipe[2];
    // outPipe stays at -1 when an output file is set; later steps check outPipe[0] to tell the two
    // cases apart, and poll skips the negative entry.
    if (setup.stdoutPath.empty() && pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        if (outPipe[0] >= 0) {
            close(outPipe[0]);
            close(outPipe[1]);
        }
        return result;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const std::string input = setup.stdinPath.empty() ? "/dev/null" : setup.stdinPath;
        const int in = open(input.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        if (setup.stdoutPath.empty()) {
            dup2(outPipe[1], 1);
        } else {
            const int out = open(setup.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Statuses 126 (output file or working folder unusable) and 127 (exec failed) reach
            // Result::code like any other exit status.
            if (out < 0) _exit(126);
            dup2(out, 1);
        }
        dup2(errPipe[1], 2);
        if (!setup.workingDir.empty() && chdir(setup.workingDir.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Unless the parent closes its write ends, read would never see end of file after the child
    // exits.
    if (outPipe[1] >= 0) close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        if (outPipe[0] >= 0) close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = outPipe[0] >= 0 ? 2 : 1;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed; waitpid below still reaps it, and code becomes
        // -1.
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            result.timedOut = true;
            break;
        }
        if (poll(fds, 2, int(left.count())) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                // Zero means end of file, and a read error retires the pipe as well; open reaching
                // 0 ends the loop.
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
    result.code = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace toolrunner
