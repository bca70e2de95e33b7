#pragma once

// tarnwick-config: reads and edits the station's scrambled configuration
// file, and defines products and their boxes in plain words.
//
//   tarnwick-config [--config PATH] dump [--defaults]     plain text of the file
//   tarnwick-config [--config PATH] get SECTION KEY       one value (exit 1 when absent)
//   tarnwick-config [--config PATH] set SECTION KEY VALUE writes one checked value
//   tarnwick-config decode IN OUT                         scrambled IN to plain OUT
//   tarnwick-config encode IN OUT                         plain IN to scrambled OUT
//   tarnwick-config [--config PATH] product list|add|delete|show ...
//   tarnwick-config [--config PATH] box list|add|set|delete ...
//
// PATH (alias --file) defaults to rec.s in the application directory. Exit
// codes: 0 done, 1 key, product or file absent, or a file that could not be
// read or written, 2 bad arguments or a refused value.

#include <ostream>
#include <string>
#include <vector>

class ConfigTool {
public:
    enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

    // Runs one command line (without the program name).
    static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    static const char* usage();
    // Every option and command, with --help.
    static std::string help();

    // The optional choices of rec.s, shown with --help.
    static const char* choicesHelp();
};
