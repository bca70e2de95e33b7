#pragma once

// Reading a station's rec.s for the tools: only a regular file, unscrambled,
// and only when the result reads as the station's INI text. A plain INI file
// (or anything else) given where rec.s is expected is refused rather than
// read as garbage, and rewriting it would destroy it.

#include <string>

class StationConfigFile {
public:
    enum Status { kRead, kMissing, kUnreadable, kNotConfiguration };

    // The message for a file that is not a station configuration.
    static const char* notConfigurationText();

    // Reads and unscrambles `path` into `plain`. Not kRead: `message` says
    // why ("cannot read PATH: not a regular file", "PATH: not a station
    // configuration file (plain text? see encode)", "PATH is missing").
    static Status read(const std::string& path, std::string& plain, std::string& message);

    // Whether unscrambled bytes read as the station's INI text: no control
    // characters but tab and line ends, and every line a section header, a
    // comment, a key=value pair or blank, the first one a section header.
    static bool isStationIni(const std::string& plain);
};
