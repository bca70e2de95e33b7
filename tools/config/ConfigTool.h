#pragma once

// tarnwick-config: reads and edits the scrambled configuration file.
//
//   tarnwick-config [--file PATH] dump                   plain text of the file
//   tarnwick-config [--file PATH] get SECTION KEY        one value (exit 1 when absent)
//   tarnwick-config [--file PATH] set SECTION KEY VALUE  writes one value
//   tarnwick-config decode IN OUT                        scrambled IN to plain OUT
//   tarnwick-config encode IN OUT                        plain IN to scrambled OUT
//
// PATH defaults to rec.s in the application directory. Exit codes: 0 done,
// 1 key absent or a file could not be read or written, 2 bad arguments.

#include <ostream>
#include <string>
#include <vector>

class ConfigTool {
public:
    enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

    // Runs one command line (without the program name).
    static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    static const char* usage();

    // The optional choices of rec.s, shown with --help.
    static const char* choicesHelp();
};
