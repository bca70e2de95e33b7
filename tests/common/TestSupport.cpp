#include "TestSupport.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {
std::string g_root;
std::atomic<int> g_counter{0};
}  // namespace

void setTempRoot(const std::string& root) {
    g_root = root;
}

const std::string& appDirectory() {
    static const std::string dir = [] {
        const char* home = std::getenv("TARNWICK_HOME");
        return std::string(home ? home : "");
    }();
    return dir;
}

std::string makeTempDir(const std::string& prefix) {
    std::string path = g_root + "/" + prefix + "-" + std::to_string(++g_counter);
    mkdir(path.c_str(), 0755);
    return path;
}

std::string sharedDir() {
    struct stat st;
    const std::string dir = TARNWICK_SHARED_DIR;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "";
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
