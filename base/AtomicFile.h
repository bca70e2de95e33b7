#pragma once

// Whole-file reading and crash-safe whole-file replacement.

#include <string>

// Reads every byte of the file into bytes. Returns false (bytes emptied) when
// the file cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes);

// Replaces the file's content by bytes so that the file is at every moment
// either the old content or the new one: the bytes go to a temporary file in
// the same directory, which is flushed to disk and renamed over the path. A
// symbolic link is followed, so the file it names is replaced. The old file's
// permission bits are kept. Returns false, leaving the old file untouched and
// no temporary behind, on any failure.
bool writeFileAtomically(const std::string& path, const std::string& bytes);
