#pragma once

// The station's INI profile file functions. Every call reads the whole file,
// works on it in memory (IniDocument rules) and, for a setter, replaces the
// file whole; there is no cache and no lock. With the scrambled flag the file
// is stored XORed with the profile key (scrambleBuffer), byte i with key[i % 64].

#include <cstddef>

// Copies the value into out (at most outSize - 1 bytes, the rest of out zero)
// and returns 1 when the key exists; otherwise copies the default like strncpy
// (when one is given, else leaves out alone) and returns 0.
int profileGetString(const char* section, const char* key, const char* defaultValue, char* out,
                     std::size_t outSize, const char* path, bool scrambled);

// The value converted like atoi, or the default when the key is missing.
int profileGetInt(const char* section, const char* key, int defaultValue, const char* path,
                  bool scrambled);

// Writes the key; 1 when the file now holds the new content, 0 when it could
// not be written (the old file is then left as it was). A missing file is
// created; a file that exists but cannot be read is left alone (0).
int profileSetString(const char* section, const char* key, const char* value, const char* path,
                     bool scrambled);
int profileSetInt(const char* section, const char* key, int value, const char* path,
                  bool scrambled);
