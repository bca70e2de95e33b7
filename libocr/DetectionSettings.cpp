/*
 * Reads the line finder's settings from "name value" text. One table ties each known name to its
 * field and its allowed range, each valid line overwrites the default of its field, and the page
 * segmentation mode is checked once all lines are read. Any bad line throws at once with the
 * origin and the line number, so a file is either taken whole or not at all.
 */
#include "DetectionSettings.h"

#include <sstream>
#include <stdexcept>

#include "ModelFile.h"

namespace {

// Ties a setting's name in the file to the DetectionSettings field it sets and to its inclusive
// range.
struct IntSetting {
    const char* name;
    int DetectionSettings::*field;
    int minimum;
    int maximum;
};

const IntSetting kIntSettings[] = {
    {"psm", &DetectionSettings::pageSegMode, 3, 13},
    {"black_level", &DetectionSettings::blackLevel, 0, 254},
    {"retry_below", &DetectionSettings::retryBelow, 0, 100},
    {"retry_height", &DetectionSettings::retryHeight, 8, 400},
};

// The only modes parse() accepts for psm, even though the table allows 3 to 13.
bool isLineFindingMode(int mode) {
    return mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 11;
}

}  // namespace

DetectionSettings DetectionSettings::load(const std::string& path) {
    return parse(readModelFile(path, "detection settings"), path);
}

DetectionSettings DetectionSettings::parse(const std::string& text, const std::string& origin) {
    DetectionSettings settings;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::istringstream fields(line);
        std::string name;
        // A line with no words, or whose first word starts with #, is skipped; a # further on is
        // allowed only after the value.
        if (!(fields >> name) || name[0] == '#') continue;
        const std::string where =
            "detection settings " + origin + " line " + std::to_string(lineNumber) + ": ";
        const IntSetting* setting = nullptr;
        for (const IntSetting& candidate : kIntSettings) {
            if (name == candidate.name) setting = &candidate;
        }
        if (!setting) throw std::runtime_error(where + "unknown setting \"" + name + "\"");
        long value = 0;
        std::string rest;
        // The value is read as a long and range-checked before it is narrowed. "6 # note" passes,
        // but "6.5" fails because ".5" is left over, "6 x" fails on its trailing word, and an
        // overflowing number fails its read.
        if (!(fields >> value) || (fields >> rest && rest[0] != '#') || value < setting->minimum ||
            value > setting->maximum) {
            throw std::runtime_error(where + "\"" + name + "\" needs a whole number from " +
                                     std::to_string(setting->minimum) + " to " +
                                     std::to_string(setting->maximum));
        }
        // A name given twice in the text keeps its last value.
        settings.*(setting->field) = static_cast<int>(value);
    }
    // Checked after the loop, so the default 6 passes when psm is absent, and the error names no
    // line.
    if (!isLineFindingMode(settings.pageSegMode)) {
        throw std::runtime_error("detection settings " + origin + ": psm must be 3, 4, 6, 7 or 11");
    }
    return settings;
}
