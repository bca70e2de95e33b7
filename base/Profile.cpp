/*
 * Reads and writes single profile keys by building a fresh IniDocument for each call. Each call
 * loads the file, scrambled or not, then gets one key, or sets one and saves the whole document
 * back. profileSetInt goes through profileSetString with the decimal text of the number.
 */
#include "Profile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "IniDocument.h"

int profileGetString(const char* section, const char* key, const char* defaultValue, char* out,
                     std::size_t outSize, const char* path, bool scrambled) {
    std::string value;
    bool found = false;
    if (section && key && path) {
        IniDocument document;
        document.load(path, scrambled);
        found = document.get(section, key, value);
    }
    if (!found) {
        if (defaultValue && out && outSize > 0) std::strncpy(out, defaultValue, outSize);
        return 0;
    }
    if (out && outSize > 0) {
        std::memset(out, 0, outSize);
        // Zeroing out first and copying at most outSize - 1 bytes leaves out terminated: a 10-byte
        // value with outSize 8 keeps 7 bytes and a zero.
        std::memcpy(out, value.data(), std::min(value.size(), outSize - 1));
    }
    return 1;
}

int profileGetInt(const char* section, const char* key, int defaultValue, const char* path,
                  bool scrambled) {
    if (!section || !key || !path) return defaultValue;
    IniDocument document;
    document.load(path, scrambled);
    return document.getInt(section, key, defaultValue);
}

int profileSetString(const char* section, const char* key, const char* value, const char* path,
                     bool scrambled) {
    if (!section || !key || !path) return 0;
    IniDocument document;
    // Stopping when load fails means save never runs, so an unreadable file is not replaced by a
    // document holding only this key.
    if (!document.load(path, scrambled)) return 0;
    document.set(section, key, value ? value : "");
    return document.save(path, scrambled) ? 1 : 0;
}

int profileSetInt(const char* section, const char* key, int value, const char* path,
                  bool scrambled) {
    return profileSetString(section, key, std::to_string(value).c_str(), path, scrambled);
}
