#pragma once

// Helpers for the configuration tests: an independent scrambler written from
// the file format's description, and a store on a fresh rec.s.

#include <string>

#include "ConfigStore.h"
#include "TestSupport.h"

namespace configtest {

inline std::string scramble(std::string bytes) {
    static const char key[] = "8D87B6F1-2D9D-9D63-D5C4-54F91B3C0D72-6B9E3B75B7E3-6F28B1D9C047-Q";
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % 64];
    return bytes;
}

inline std::string readPlain(const std::string& path) {
    return scramble(testsupport::readFile(path));
}

inline bool writePlain(const std::string& path, const std::string& plain) {
    return testsupport::writeFile(path, scramble(plain));
}

}  // namespace configtest
