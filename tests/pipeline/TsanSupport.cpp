// Settings for runs under ThreadSanitizer (-DTARNWICK_TSAN=ON); nothing in
// other builds. OpenCV is not built with the sanitizer, so the
// synchronisation inside it is invisible: its thread pool is switched off,
// and the frees that its atomic reference count hands to whichever thread
// lets go of a shared cv::Mat last are not reported.

#if defined(__SANITIZE_THREAD__)

#include <opencv2/core.hpp>

extern "C" const char* __tsan_default_suppressions() {
    return "race:cv::Mat::deallocate\n"
           "race:cv::Mat::release\n";
}

namespace {

struct SequentialOpenCv {
    SequentialOpenCv() { cv::setNumThreads(0); }
};

const SequentialOpenCv sequentialOpenCv;

}  // namespace

#endif
