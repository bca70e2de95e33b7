/*
 * Reads a station configuration file. The bytes are read with a 64 MiB cap, run in place through
 * scrambleBuffer with kProfileKey, and kept only if the result passes isStationIni, a line-by-line
 * test for INI text. read reports missing, unreadable and non-configuration files as separate
 * statuses with a message. plain is cleared before reading and again when the text test fails.
 */
#include "StationConfigFile.h"

#include "ImageFileReader.h"
#include "IniDocument.h"

namespace {

// rec.s stays far below this; anything larger is not a configuration.
constexpr std::size_t kMaxConfigBytes = std::size_t(64) << 20;

}  // namespace

const char* StationConfigFile::notConfigurationText() {
    return "not a station configuration file (plain text? see encode)";
}

bool StationConfigFile::isStationIni(const std::string& plain) {
    bool sectionSeen = false;
    std::size_t start = 0;
    while (start < plain.size()) {
        // Splitting at either CR or LF turns a CRLF ending into an extra empty line, which is then
        // skipped as blank.
        std::size_t end = plain.find_first_of("\r\n", start);
        if (end == std::string::npos) end = plain.size();
        const std::string line = plain.substr(start, end - start);
        start = end + 1;
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            // Control bytes other than tab, and DEL, reject the text; bytes from 0x80 up pass.
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
        }
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (line[first] == '[') {
            if (line.find(']', first) == std::string::npos) return false;
            sectionSeen = true;
            continue;
        }
        // Every content line must come after a section header and be either a ';' comment or
        // contain '='. Empty text passes.
        if (!sectionSeen) return false;
        if (line[first] != ';' && line.find('=') == std::string::npos) return false;
    }
    return true;
}

StationConfigFile::Status StationConfigFile::read(const std::string& path, std::string& plain,
                                                  std::string& message) {
    plain.clear();
    std::string reason;
    ImageFileReader::Status status = ImageFileReader::kRead;
    if (!ImageFileReader::readRegularFile(path, kMaxConfigBytes, plain, reason, &status)) {
        if (status == ImageFileReader::kMissing) {
            message = path + " is missing";
            return kMissing;
        }
        message = "cannot read " + path + ": " + reason;
        return kUnreadable;
    }
    scrambleBuffer(plain.empty() ? nullptr : &plain[0], plain.size(), kProfileKey);
    if (!isStationIni(plain)) {
        plain.clear();
        message = path + ": " + notConfigurationText();
        return kNotConfiguration;
    }
    return kRead;
}
