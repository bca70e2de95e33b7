// tarnwick-scan: decodes image files with the station's engines, one line of
// results per image. main() parses the shared options and hands over to the
// mode they name (ScanBarcode.cpp, ScanOcr.cpp, ScanProduct.cpp).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "CommandLine.h"
#include "Log.h"
#include "ScanModes.h"

int main(int argc, char** argv) {
    ScanOptions options;
    std::string error;
    const bool parsed = parseScanOptions(argc, argv, options, error);

    // Results own standard output. The engines and the log print their
    // diagnostics there too: those go to standard error with --verbose and
    // nowhere otherwise, as do OpenCV's own warnings.
    std::FILE* results = nullptr;
    const int resultsFd = dup(STDOUT_FILENO);
    if (resultsFd >= 0) results = fdopen(resultsFd, "w");
    if (!results) results = stdout;
    std::fflush(stdout);
    if (results != stdout) {
        const int quiet = options.verbose ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(quiet >= 0 ? quiet : STDERR_FILENO, STDOUT_FILENO);
        if (quiet >= 0) close(quiet);
    }
    setLogLevel(LOG_WARN);
    if (!options.verbose) cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    if (!parsed) {
        std::fprintf(stderr, "tarnwick-scan: %s\n%s", error.c_str(), scanUsage().c_str());
        return kScanExitBadInput;
    }
    const ScanOutput::Format format = options.json  ? ScanOutput::kJson
                                      : options.csv ? ScanOutput::kCsv
                                                    : ScanOutput::kText;
    ScanOutput output(results, stderr, format);
    int code = kScanExitAllRead;
    if (options.help) {
        std::fputs(scanUsage().c_str(), results);
    } else if (options.version) {
        std::fprintf(results, "tarnwick-scan %s\n", tarnwickVersion());
    } else {
        const ScanModeRunner runner = findScanMode(options.mode);
        if (!runner) {
            std::fprintf(stderr, "tarnwick-scan: the %s mode is not part of this build\n",
                         options.mode.c_str());
            return kScanExitBadInput;
        }
        code = runner(options, output);
        output.summarise(options.mode == "product");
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
