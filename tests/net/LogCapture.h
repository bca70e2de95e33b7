#pragma once

// Points the station log at a fresh file for the lifetime of the object, so
// a test can look for the lines it caused.

#include <string>

#include "Log.h"
#include "TestSupport.h"

class LogCapture {
public:
    LogCapture() : path(testsupport::makeTempDir("netlog") + "/rec.log") {
        setLogFile(path.c_str());
    }
    ~LogCapture() { setLogFile(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return testsupport::readFile(path); }
    bool contains(const std::string& piece) const {
        return text().find(piece) != std::string::npos;
    }
    // A line written at that level name ("ERROR") with that tag whose message
    // starts with message.
    bool hasLine(const std::string& level, const std::string& tag,
                 const std::string& message) const {
        const std::string all = text();
        const std::string prefix = ":" + level + ":" + tag + ":";
        for (auto at = all.find(prefix); at != std::string::npos; at = all.find(prefix, at + 1)) {
            const auto tid = all.find(':', at + prefix.size());
            if (tid != std::string::npos && all.compare(tid + 1, message.size(), message) == 0) {
                return true;
            }
        }
        return false;
    }
    int count(const std::string& piece) const {
        const std::string all = text();
        int found = 0;
        for (auto at = all.find(piece); at != std::string::npos; at = all.find(piece, at + 1)) {
            ++found;
        }
        return found;
    }

private:
    std::string path;
};
