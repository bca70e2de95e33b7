// Test main shared by every test binary: before anything runs, it creates a
// temporary application directory and points TARNWICK_HOME at it, so no test
// touches the real station's files. The directory is removed at exit unless
// TARNWICK_KEEP_TEST_DIRS is set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef TARNWICK_TEST_WITH_QAPP
#include <QApplication>
#endif

namespace testsupport {
void setTempRoot(const std::string& root);
}

// Sanitizer builds: full stacks for allocations made inside uninstrumented
// libraries, so that the leaks those libraries keep until exit (Qt's
// offscreen screen, libusb's context opened by the camera back ends) can be
// suppressed by library name without hiding leaks of our own code.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libusb-1.0.so\n";
}

int main(int argc, char** argv) {
    char pattern[] = "/tmp/tarnwick-test-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) return 2;
    const std::string home = std::string(root) + "/app";
    std::filesystem::create_directories(home + "/model");
    std::filesystem::create_directories(home + "/refimg");
    std::filesystem::create_directories(home + "/snapshot");
    setenv("TARNWICK_HOME", home.c_str(), 1);
    testsupport::setTempRoot(root);

#ifdef TARNWICK_TEST_WITH_QAPP
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!std::getenv("TARNWICK_KEEP_TEST_DIRS")) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return result;
}
