#pragma once

// Process-wide logging: every component reports through logWrite. A line goes
// to standard output (coloured by level on a terminal) and to the rotating
// log file once setLogFile has named one.

#include <cstddef>
#include <cstdint>

enum LogLevel {
    LOG_TRACE = 1,
    LOG_DEBUG = 2,
    LOG_INFO = 3,
    LOG_PROMPT = 4,
    LOG_WARN = 5,
    LOG_ERROR = 6,
    LOG_FATAL = 7,
};

void logWrite(const char* file, int line, int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void setLogLevel(int level);
int logLevel();
void setLogFile(const char* path);

// Directory of the running executable, without a trailing "/". The
// environment variable TARNWICK_HOME, when set and not empty, replaces it
// (tests and several station configurations on one machine use this).
const char* appDir();

// Rotation parameters, exposed so tests can exercise rotation with small files.
constexpr std::size_t kLogFileCount = 10;
constexpr long kLogSizeLimit = 10485760;
void setLogSizeLimitForTesting(long bytes);

// Builds one log line (without the trailing newline of the file) from its
// parts; used by logWrite and directly testable.
struct LogTime {
    int year, month, day, hour, minute, second, millisecond;
};
int formatLogLine(char* out, std::size_t outSize, const LogTime& time, int level, const char* tag,
                  long threadId, const char* message);
const char* logLevelName(int level);

#define LOGT(tag, ...) logWrite(__FILE__, __LINE__, LOG_TRACE, tag, __VA_ARGS__)
#define LOGD(tag, ...) logWrite(__FILE__, __LINE__, LOG_DEBUG, tag, __VA_ARGS__)
#define LOGI(tag, ...) logWrite(__FILE__, __LINE__, LOG_INFO, tag, __VA_ARGS__)
#define LOGP(tag, ...) logWrite(__FILE__, __LINE__, LOG_PROMPT, tag, __VA_ARGS__)
#define LOGW(tag, ...) logWrite(__FILE__, __LINE__, LOG_WARN, tag, __VA_ARGS__)
#define LOGE(tag, ...) logWrite(__FILE__, __LINE__, LOG_ERROR, tag, __VA_ARGS__)
#define LOGF(tag, ...) logWrite(__FILE__, __LINE__, LOG_FATAL, tag, __VA_ARGS__)
