// Settings for runs under ThreadSanitizer (-DTARNWICK_TSAN=ON); nothing in
// other builds. OpenCV is not built with the sanitizer, so the
// synchronisation inside it is invisible: its thread pool is switched off,
// and the frees that its atomic reference count hands to whichever thread
// lets go of a shared cv::Mat last are not reported. Nor is the order in
// which GDAL, which OpenCV's image codecs register on their first use, takes
// its own internal locks.

#if defined(__SANITIZE_THREAD__)

#include <opencv2/core.hpp>

extern "C" const char* __tsan_default_suppressions() {
    return "race:cv::Mat::deallocate\n"
           "race:cv::Mat::release\n"
           "deadlock:libgdal.so\n";
}

namespace {

struct SequentialOpenCv {
    SequentialOpenCv() { cv::setNumThreads(0); }
};

const SequentialOpenCv sequentialOpenCv;

}  // namespace

#endif
