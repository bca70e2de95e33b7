#pragma once

// The content of one INI profile file held in memory, read and changed by the
// station's INI rules, and written back whole in one step. Several changes can
// be applied before a single save; the resulting file is the same as if each
// change had been written on its own.
//
// Rules: lines end at LF, CR or CR LF. A line beginning with "[" is a section
// header; its name runs to the next "]" and is compared with white space at
// both ends removed. Inside a section, a line beginning with ";" is a comment;
// otherwise the key is the text before the first "=" (trimmed) and the value
// everything after it to the line's end, spaces kept. Sections may repeat; the
// first match in file order wins. Names are case-sensitive. A zero byte ends
// the text that is searched; bytes after it are kept as they are.

#include <cstddef>
#include <map>
#include <string>

// The 64-character key of scrambled profile files.
extern const char kProfileKey[];
constexpr std::size_t kProfileKeyLength = 64;

// XORs length bytes in place with key, restarting at the key's first byte.
// Does nothing for a null buffer or a length of 0. Its own inverse.
void scrambleBuffer(char* buffer, std::size_t length, const char* key);

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string plainContent) : content_(std::move(plainContent)) {}

    // Reads the whole file, unscrambling it when asked. A missing file is an
    // empty document. A file that exists but cannot be read also leaves the
    // document empty and returns false: writing that document back would
    // destroy the file's content.
    bool load(const std::string& path, bool scrambled);
    // Replaces the file by the content (scrambled when asked) through a
    // temporary file and a rename; false, with the old file left, on failure.
    bool save(const std::string& path, bool scrambled) const;

    const std::string& content() const { return content_; }
    void setContent(std::string plainContent) { content_ = std::move(plainContent); }

    // True and the value when the key exists in the section.
    bool get(const std::string& section, const std::string& key, std::string& value) const;
    // The value read as atoi would read it (after the profile's 31-byte cut),
    // or the default when the key is missing. A number beyond the int range
    // gives INT_MAX or INT_MIN.
    int getInt(const std::string& section, const std::string& key, int defaultValue) const;
    // Every key of the section (all its occurrences) with the value get()
    // would return for it, read in one pass over the content.
    std::map<std::string, std::string> sectionEntries(const std::string& section) const;

    // Replaces the key's value in place; a new key becomes the first entry of
    // its section (the last occurrence of a repeated section); a new section is
    // appended at the end.
    void set(const std::string& section, const std::string& key, const std::string& value);
    void setInt(const std::string& section, const std::string& key, int value);

private:
    struct Position {
        bool sectionFound = false;
        std::size_t sectionFirstLine = 0;
        bool keyFound = false;
        std::size_t valueStart = 0;
        std::size_t valueEnd = 0;
    };
    Position find(const std::string& section, const std::string& key) const;
    // Walks the entries of every occurrence of the section in file order,
    // calling visit(keyBegin, keyEnd, valueStart, valueEnd) until it returns
    // true. Fills the section fields of the returned position.
    template <typename Visit>
    Position walkSection(const std::string& section, Visit visit) const;
    // Length of the searched text: up to the first zero byte.
    std::size_t textLength() const;

    std::string content_;
};
