#pragma once

// Whole-file reading and crash-safe whole-file replacement. Failures other
// than a missing file are logged (tag "FILE") with their reason.

#include <cstdint>
#include <string>

// Largest file these functions read or write: 64 MiB.
constexpr std::uintmax_t kMaxWholeFileSize = 64u << 20;

// Reads every byte of the file into bytes. Returns false (bytes emptied) when
// the file cannot be opened or read, is not a regular file (a device, a FIFO,
// a directory) or is larger than kMaxWholeFileSize; errno is then ENOENT
// exactly when the file does not exist.
bool readWholeFile(const std::string& path, std::string& bytes);

// Replaces the file's content by bytes so that the file is at every moment
// either the old content or the new one: the bytes go to a temporary file in
// the same directory, which is flushed to disk and renamed over the path. A
// symbolic link is followed, so the file it names is replaced. The old file's
// permission bits, owner and group are kept.
//
// Refused (false, nothing changed): a path that exists but is not a regular
// file, a symbolic link that leads nowhere, an existing file that this process
// may not open for writing, and content above kMaxWholeFileSize. Any other
// failure also returns false with the old file untouched and no temporary of
// this call left behind.
//
// A writer killed between naming its temporary and the rename leaves that
// one temporary; every write removes the temporaries beside the file whose
// writing process no longer exists.
//
// One case cannot be both: an existing file of another owner (or a group
// this process is not in) that this process may write. A new file could not
// be given that owner, so the content is written into the file itself, as
// opening it for writing would; a crash during that write can leave it cut.
bool writeFileAtomically(const std::string& path, const std::string& bytes);
