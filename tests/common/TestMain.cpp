// Test main shared by every test binary: before anything runs, it creates a
// temporary application directory and points TARNWICK_HOME at it, so no test
// touches the real station's files. The directory is removed at exit unless
// TARNWICK_KEEP_TEST_DIRS is set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#ifdef TARNWICK_TEST_WITH_QAPP
#include <QApplication>
#endif

namespace testsupport {
void setTempRoot(const std::string& root);
}

// Sanitizer suppressions come from the environment that CTest sets
// (tests/lsan.supp, tests/tsan.supp). Allocation stacks are taken in full so
// that leaks kept by uninstrumented libraries can be suppressed by library
// name. Under ThreadSanitizer OpenCV's thread pool is switched off: its
// synchronisation is invisible there.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
// Test discovery runs the binary without CTest's environment.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libusb-1.0.so\n"
           "leak:libgphoto2_port.so\n"
           "leak:libgphoto2.so\n"
           "leak:tesseract::make_single_row\n";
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
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(0);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!std::getenv("TARNWICK_KEEP_TEST_DIRS")) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return result;
}
