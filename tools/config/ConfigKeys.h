#pragma once

// The keys of rec.s that the station reads, with their defaults and the
// values the station can use, so that the tool checks a value when it is set
// and can list every key with its default.

#include <string>
#include <vector>

struct ConfigKey {
    enum Kind { kNumber, kText, kProductName, kBoxList };
    const char* section;
    // The key; a stem ending in "_" ("index_") stands for stem + a number.
    const char* key;
    Kind kind;
    long long min;
    long long max;
    const char* defaultValue;  // nullptr: no default (numbered keys)
    const char* help;
};

// Every key the station reads.
const std::vector<ConfigKey>& configKeys();

// The entry of a key ("index_6001" finds "index_"), or nullptr.
const ConfigKey* findConfigKey(const std::string& section, const std::string& key);
bool isKnownSection(const std::string& section);

// Checks a value for a key; false with a message naming the key and range.
bool checkConfigValue(const ConfigKey& entry, const std::string& section, const std::string& key,
                      const std::string& value, std::string& error);

// Every key with its default, as INI text with the ranges in comments.
std::string defaultsText();

// Whether `pattern` compiles in the grammar the station matches with
// (ECMAScript); false with a message.
bool checkPattern(const std::string& pattern, std::string& error);

// Checks a whole box list value ([boxs] box_N) as the station would use it:
// box numbers 1 to 32 without repeats, known types, one reference box at
// most, scale 0.25 to 4, threshold 0 to 255 or rotation 0/90/180/270, hex
// patterns that compile, four corners within the coordinate limit.
bool checkBoxList(const std::string& value, std::string& error);

// Limits of a box.
constexpr int kMaxBoxes = 32;
constexpr int kMaxCoordinate = 100000;
constexpr double kMinScale = 0.25;
constexpr double kMaxScale = 4.0;
