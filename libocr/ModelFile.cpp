/*
 * Returns a regular file's bytes, and refuses missing or non-regular paths and any read that falls
 * short of the size stat reported.
 */
#include "ModelFile.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string readModelFile(const std::string& path, const std::string& role) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::runtime_error("cannot read " + role + " " + path);
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in && status.st_size > 0) bytes << in.rdbuf();
    // A file that changes size between the stat and the read fails this length check.
    if (!in || in.bad() || static_cast<long long>(bytes.str().size()) != status.st_size) {
        throw std::runtime_error("cannot read " + role + " " + path);
    }
    return bytes.str();
}
