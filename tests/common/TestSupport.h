#pragma once

// Helpers shared by the test binaries.

#include <string>

namespace testsupport {

// The temporary application directory of this test binary (TARNWICK_HOME),
// created fresh by the test main and removed at exit.
const std::string& appDirectory();

// A new empty directory under the binary's temporary area.
std::string makeTempDir(const std::string& prefix);

// Path of the optional shared test data folder (../shared beside the
// checkout), or "" when it is not there.
std::string sharedDir();

// Writes bytes to a file; returns false on failure.
bool writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace testsupport
