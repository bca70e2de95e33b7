/*
 * Keeps one INI profile as a byte string and works on it by offsets. walkSection scans the
 * occurrences of a section and hands each key line to a callback; find and sectionEntries are
 * built on it. get, getInt and set turn the offsets into values or into edits of content_. Offsets
 * are worked out again on every call, so each edit sees the text the previous one left. load and
 * save move the whole text through readWholeFile and writeFileAtomically, scrambling it when
 * asked.
 */
#include "IniDocument.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"

const char kProfileKey[] = "8D87B6F1-2D9D-9D63-D5C4-54F91B3C0D72-6B9E3B75B7E3-6F28B1D9C047-Q";
static_assert(sizeof(kProfileKey) == kProfileKeyLength + 1, "the profile key has 64 characters");

namespace {

// The value buffer of the integer getter holds 31 characters and a zero.
constexpr std::size_t kIntValueLength = 31;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// Compares a candidate name, trimmed at both ends, with the wanted one.
bool profileKeyMatch(const char* begin, const char* end, const std::string& wanted) {
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    // Only the candidate is trimmed: " main " between brackets matches "main", but a wanted name
    // with its own outer spaces never matches.
    return std::size_t(end - begin) == wanted.size() &&
           std::memcmp(begin, wanted.data(), wanted.size()) == 0;
}

// Strings handed in behave as the zero-terminated texts of the file format.
std::string untilZero(const std::string& text) {
    // Construction from c_str stops at the first zero byte, so "a", a zero byte and "b" become
    // just "a".
    return std::string(text.c_str());
}

void scramble(std::string& bytes) {
    scrambleBuffer(bytes.empty() ? nullptr : &bytes[0], bytes.size(), kProfileKey);
}

}  // namespace

void scrambleBuffer(char* buffer, std::size_t length, const char* key) {
    if (!buffer || length == 0 || !key) return;
    const std::size_t keyLength = std::strlen(key);
    if (keyLength == 0) return;
    // Each byte is XORed with the key byte at the same offset modulo the key length, so a second
    // identical call restores the buffer.
    for (std::size_t i = 0; i < length; ++i) buffer[i] ^= key[i % keyLength];
}

bool IniDocument::load(const std::string& path, bool scrambled) {
    // readWholeFile empties content_ on every failure. A missing file (ENOENT) therefore gives an
    // empty document and true; any other failure gives an empty document and false.
    if (!readWholeFile(path, content_)) return errno == ENOENT;
    if (scrambled) scramble(content_);
    return true;
}

bool IniDocument::save(const std::string& path, bool scrambled) const {
    if (!scrambled) return writeFileAtomically(path, content_);
    std::string bytes = content_;
    scramble(bytes);
    return writeFileAtomically(path, bytes);
}

std::size_t IniDocument::textLength() const {
    return std::strlen(content_.c_str());
}

template <typename Visit>
IniDocument::Position IniDocument::walkSection(const std::string& section, Visit visit) const {
    Position found;
    const char* text = content_.c_str();
    const std::size_t length = textLength();
    std::size_t pos = 0;
    while (pos < length) {
        const bool lineStart = pos == 0 || isLineBreak(text[pos - 1]);
        if (!lineStart || text[pos] != '[') {
            ++pos;
            continue;
        }
        const std::size_t nameStart = pos + 1;
        std::size_t nameEnd = nameStart;
        while (nameEnd < length && text[nameEnd] != ']') ++nameEnd;
        // A header of another section is passed over one byte at a time, and the scan goes on to
        // later headers.
        if (!profileKeyMatch(text + nameStart, text + nameEnd, section)) {
            ++pos;
            continue;
        }
        // Steps past the closing bracket, if any, and skips white space including blank lines.
        // sectionFirstLine thus lands on the first non-blank byte after the header.
        std::size_t line = nameEnd < length ? nameEnd + 1 : nameEnd;
        while (line < length && isSpace(text[line])) ++line;
        // Overwritten by each matching occurrence, so when the walk does not stop early the last
        // occurrence's position is kept.
        found.sectionFound = true;
        found.sectionFirstLine = line;
        // The section ends at any line whose first byte is '[', whether or not that line is a
        // valid header.
        while (line < length && text[line] != '[') {
            std::size_t lineEnd = line;
            while (lineEnd < length && !isLineBreak(text[lineEnd])) ++lineEnd;
            // Comment lines, empty lines and lines without '=' are skipped. For "k = v " the value
            // runs from just after '=' to the line break, giving " v ".
            if (text[line] != ';' && lineEnd > line) {
                const void* equals = std::memchr(text + line, '=', lineEnd - line);
                if (equals) {
                    const char* eq = static_cast<const char*>(equals);
                    if (visit(text + line, eq, std::size_t(eq - text) + 1, lineEnd)) return found;
                }
            }
            line = lineEnd < length ? lineEnd + 1 : lineEnd;
        }
        pos = line;
    }
    return found;
}

IniDocument::Position IniDocument::find(const std::string& section, const std::string& key) const {
    Position match;
    const Position found = walkSection(section, [&](const char* keyBegin, const char* keyEnd,
                                                    std::size_t valueStart, std::size_t valueEnd) {
        if (!profileKeyMatch(keyBegin, keyEnd, key)) return false;
        match.keyFound = true;
        match.valueStart = valueStart;
        match.valueEnd = valueEnd;
        return true;
    });
    // When the key is missing, these come from the last occurrence of the section, which is where
    // set inserts a new key.
    match.sectionFound = found.sectionFound;
    match.sectionFirstLine = found.sectionFirstLine;
    return match;
}

std::map<std::string, std::string> IniDocument::sectionEntries(
    const std::string& rawSection) const {
    std::map<std::string, std::string> entries;
    walkSection(untilZero(rawSection), [&](const char* keyBegin, const char* keyEnd,
                                           std::size_t valueStart, std::size_t valueEnd) {
        while (keyBegin < keyEnd && isSpace(*keyBegin)) ++keyBegin;
        while (keyEnd > keyBegin && isSpace(keyEnd[-1])) --keyEnd;
        // The first occurrence wins, as for get().
        entries.emplace(std::string(keyBegin, keyEnd),
                        content_.substr(valueStart, valueEnd - valueStart));
        // Returning false keeps the walk going through every occurrence.
        return false;
    });
    return entries;
}

bool IniDocument::get(const std::string& section, const std::string& key,
                      std::string& value) const {
    const Position found = find(untilZero(section), untilZero(key));
    if (!found.keyFound) return false;
    value.assign(content_, found.valueStart, found.valueEnd - found.valueStart);
    return true;
}

int IniDocument::getInt(const std::string& section, const std::string& key,
                        int defaultValue) const {
    std::string value;
    if (!get(section, key, value)) return defaultValue;
    // A 40-digit value is cut to 31 digits; strtoll then saturates at LLONG_MAX and the clamp
    // gives INT_MAX. A value without leading digits gives 0.
    if (value.size() > kIntValueLength) value.resize(kIntValueLength);
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    return int(std::clamp<long long>(number, INT_MIN, INT_MAX));
}

void IniDocument::set(const std::string& rawSection, const std::string& rawKey,
                      const std::string& rawValue) {
    const std::string section = untilZero(rawSection);
    const std::string key = untilZero(rawKey);
    const std::string value = untilZero(rawValue);
    const Position found = find(section, key);
    if (found.keyFound) {
        content_.replace(found.valueStart, found.valueEnd - found.valueStart, value);
    } else if (found.sectionFound) {
        // Inserted at the first non-blank line after the header, so the new key comes before the
        // section's existing entries.
        content_.insert(found.sectionFirstLine, key + "=" + value + "\n");
    } else {
        const std::size_t length = textLength();
        const std::string entry = "[" + section + "]\n" + key + "=" + value + "\n";
        // Inserted at textLength, before any bytes after a zero. Example: "[a]\nx=1" with
        // set("b","y","2") becomes "[a]\nx=1\n[b]\ny=2\n".
        content_.insert(length, length == 0 ? entry : "\n" + entry);
    }
}

void IniDocument::setInt(const std::string& section, const std::string& key, int value) {
    set(section, key, std::to_string(value));
}
