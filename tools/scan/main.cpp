// tarnwick-scan: decodes image files with the station's engines, one line of
// results per image. main() parses the shared options and hands over to the
// mode they name (ScanBarcode.cpp, ScanOcr.cpp, ScanProduct.cpp).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.h"
#include "ScanModes.h"

int main(int argc, char** argv) {
    // Results own standard output; engines and the log print diagnostics
    // there too, so those are sent to standard error instead.
    std::FILE* results = nullptr;
    const int resultsFd = dup(STDOUT_FILENO);
    if (resultsFd >= 0) results = fdopen(resultsFd, "w");
    if (!results) results = stdout;
    std::fflush(stdout);
    if (results != stdout) dup2(STDERR_FILENO, STDOUT_FILENO);
    setLogLevel(LOG_WARN);

    ScanOptions options;
    std::string error;
    if (!parseScanOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tarnwick-scan: %s\n%s", error.c_str(), scanUsage().c_str());
        return kScanExitBadInput;
    }
    ScanOutput output(results, stderr, options.json);
    int code = kScanExitAllRead;
    if (options.help) {
        std::fputs(scanUsage().c_str(), results);
    } else {
        const ScanModeRunner runner = findScanMode(options.mode);
        if (!runner) {
            std::fprintf(stderr, "tarnwick-scan: the %s mode is not part of this build\n",
                         options.mode.c_str());
            return kScanExitBadInput;
        }
        code = runner(options, output);
    }
    // Results that did not reach their file are not results: a full disk or
    // a closed pipe must not look like a finished run.
    errno = 0;
    const bool flushed = std::fflush(results) == 0 && !std::ferror(results);
    int writeError = output.writeError();
    if (writeError == 0 && !flushed) writeError = errno != 0 ? errno : EIO;
    if (writeError != 0) {
        std::fprintf(stderr, "tarnwick-scan: cannot write the results: %s\n",
                     std::strerror(writeError));
        return kScanExitBadInput;
    }
    return code;
}
