/*
 * Writes printf-style log lines, filtered by a minimum level and stamped with local time, level
 * name, tag and kernel thread id. Each line goes to stdout, coloured per level when stdout is a
 * terminal, and is appended to an optional log file. That file is rotated into numbered backups
 * once it passes a size limit. File and stdout state are shared under one mutex. appDir caches the
 * application directory under its own lock.
 */
#include "Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

struct LevelInfo {
    const char* name;
    const char* colour;  // ANSI sequence standing in for the console attribute
};

// Indexed by level. Entry 0, with no name and the reset sequence, serves every level outside 1 to
// 7.
const LevelInfo kLevels[8] = {
    {"", "\033[0m"},         {"TRACE", "\033[0;37m"},  // grey
    {"DEBUG", "\033[0;37m"},                           // grey
    {"INFOO", "\033[0;37m"},                           // grey
    {"PROMP", "\033[1;97m"},                           // bright white
    {"WARNN", "\033[1;93m"},                           // yellow
    {"ERROR", "\033[1;91m"},                           // bright red
    {"FATAL", "\033[1;95m"},                           // bright magenta
};
const char* const kColourReset = "\033[0m";

constexpr std::size_t kMessageSize = 3967;

// Read without the lock on every call, so a message below the level is dropped before any
// formatting or locking.
std::atomic<int> g_minLevel{LOG_INFO};
std::atomic<long> g_sizeLimit{kLogSizeLimit};
// Guards g_logPath, g_logFile and the writes to stdout, so lines from different threads never
// interleave.
std::mutex g_logLock;
std::string g_logPath;
FILE* g_logFile = nullptr;

std::mutex g_appDirLock;
std::string g_appDir;
bool g_appDirKnown = false;

std::string rotatedName(int number) {
    return g_logPath + "." + std::to_string(number);
}

// The caller holds g_logLock. The highest-numbered backup is removed, each .i-1 becomes .i, and
// the current file becomes .1. A new empty file is then opened; if that open fails,
// appendToFileLocked reopens on the next line.
void rotateLocked() {
    std::fclose(g_logFile);
    g_logFile = nullptr;
    std::remove(rotatedName(int(kLogFileCount - 1)).c_str());
    for (int i = int(kLogFileCount - 1); i >= 2; --i)
        std::rename(rotatedName(i - 1).c_str(), rotatedName(i).c_str());
    std::rename(g_logPath.c_str(), rotatedName(1).c_str());
    g_logFile = std::fopen(g_logPath.c_str(), "w");
}

void appendToFileLocked(const char* line) {
    if (g_logPath.empty()) return;
    if (!g_logFile) {
        g_logFile = std::fopen(g_logPath.c_str(), "a");
        if (!g_logFile) return;
    }
    std::fputs(line, g_logFile);
    std::fputc('\n', g_logFile);
    std::fflush(g_logFile);
    // Checked after writing, so a file can pass the limit by one line. With a limit of 1000 and
    // 990 bytes written, a 50-byte line plus its line feed reaches 1041 before the rotation.
    if (std::ftell(g_logFile) > g_sizeLimit.load()) rotateLocked();
}

// Whether the formatted text of `length` characters ends in a line feed.
bool endsWithLineEnd(const char* format, va_list args, std::size_t length) {
    std::string whole(length + 1, '\0');
    std::vsnprintf(&whole[0], whole.size(), format, args);
    return length > 0 && whole[length - 1] == '\n';
}

bool stdoutIsTerminal() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace

const char* logLevelName(int level) {
    if (level < 1 || level > 7) return "";
    return kLevels[level].name;
}

int formatLogLine(char* out, std::size_t outSize, const LogTime& t, int level, const char* tag,
                  long threadId, const char* message) {
    // Returns the length of the whole line, so a result of outSize or more means the line was cut.
    return std::snprintf(out, outSize, "%02d-%02d-%02d %02d:%02d:%02d:%03d:%s:%s:%ld:%s",
                         t.year - 2000, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                         logLevelName(level), tag, threadId, message);
}

void logWrite(const char* /*file*/, int /*line*/, int level, const char* tag, const char* format,
              ...) {
    if (level < g_minLevel.load(std::memory_order_relaxed)) return;
    if (!format) format = "";

    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    va_list again;
    // A second va_list is needed because the first vsnprintf uses up args, and endsWithLineEnd
    // formats the text again at its full length.
    va_copy(again, args);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // A cut message loses its own line end; put it back when the whole text
    // had one, so that the next line does not run on after it on the console.
    if (length >= int(sizeof message) && endsWithLineEnd(format, again, std::size_t(length)))
        message[sizeof message - 2] = '\n';
    va_end(again);

    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder of the epoch milliseconds by 1000 is the millisecond within the current
    // second.
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::tm local{};
    localtime_r(&seconds, &local);
    LogTime t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,     local.tm_hour,
              local.tm_min,         local.tm_sec,     int(millis % 1000)};

    char line[kMessageSize + 128];
    const int lineLength = formatLogLine(line, sizeof line, t, level, tag ? tag : "",
                                         long(syscall(SYS_gettid)), message);
    // Only an unusually long tag can cut the line; the line end stays then too.
    const std::size_t messageLength = std::strlen(message);
    if (lineLength >= int(sizeof line) && messageLength > 0 && message[messageLength - 1] == '\n')
        line[sizeof line - 2] = '\n';

    const int colourIndex = (level >= 1 && level <= 7) ? level : 0;
    // Held across both stdout and the file, so both receive lines in the same order.
    std::lock_guard<std::mutex> lock(g_logLock);
    if (stdoutIsTerminal()) {
        std::fputs(kLevels[colourIndex].colour, stdout);
        std::fputs(line, stdout);
        std::fputs(kColourReset, stdout);
    } else {
        std::fputs(line, stdout);
    }
    std::fflush(stdout);
    appendToFileLocked(line);
}

void setLogLevel(int level) {
    g_minLevel.store(level);
}

int logLevel() {
    return g_minLevel.load();
}

// A null or empty path turns file logging off. A new path is only opened, in append mode, when the
// next line is written.
void setLogFile(const char* path) {
    std::lock_guard<std::mutex> lock(g_logLock);
    if (g_logFile) {
        std::fclose(g_logFile);
        g_logFile = nullptr;
    }
    g_logPath = path ? path : "";
}

void setLogSizeLimitForTesting(long bytes) {
    g_sizeLimit.store(bytes);
}

const char* appDir() {
    std::lock_guard<std::mutex> lock(g_appDirLock);
    if (g_appDirKnown) return g_appDir.c_str();
    // A set, non-empty environment variable wins. Trailing slashes are dropped but "/" itself
    // stays, so "/opt/x//" becomes "/opt/x".
    const char* home = std::getenv("TARNWICK_HOME");
    if (home && *home) {
        g_appDir = home;
        while (g_appDir.size() > 1 && g_appDir.back() == '/') g_appDir.pop_back();
        g_appDirKnown = true;
        return g_appDir.c_str();
    }
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // A failed readlink is not cached, so the next call tries again.
    if (n <= 0) return "";
    path[n] = '\0';
    std::string full(path);
    const auto slash = full.rfind('/');
    g_appDir = slash == std::string::npos ? std::string() : full.substr(0, slash);
    g_appDirKnown = true;
    return g_appDir.c_str();
}
