#pragma once

// Locates a product's reference image in frames. Frames are queued to the
// matcher's own worker thread; for each one it finds SIFT features in the
// reference and in the frame, matches them by brute force and estimates a
// homography with RANSAC. Frames in which the reference is located are
// handed to the aligned-frame handler with the reference's four corners in
// frame pixels; other frames are not reported at all.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ThreadAsyncList.h"
#include "WorkItems.h"

// Fills out with the current reference image, or leaves it empty when there
// is none. Called on the matcher's worker thread.
using ReferenceProvider = void (*)(void* owner, cv::Mat& out);

// Receives every frame in which the reference was located, with the
// reference's corners top-left, top-right, bottom-right, bottom-left.
using AlignedFrameHandler = void (*)(void* owner, const cv::Mat& frame, const char* name,
                                     uint64_t number, const std::vector<cv::Point2f>& corners);

// Optional: receives every frame that was not located (no reference image,
// too few matches, no believable homography).
using UnlocatedFrameHandler = void (*)(void* owner, const char* name, uint64_t number);

// Time spent in the stages of one match, in milliseconds.
struct MatchTiming {
    double detectMs = 0.0;
    double matchMs = 0.0;
    double homographyMs = 0.0;
    double refineMs = 0.0;
};

enum AlignMode {
    ALIGN_FULL = 0,  // SIFT on the whole frame and the whole reference, every frame
    ALIGN_FAST = 1,  // cached reference features, frame at one third, ECC refinement
};

class ImgMatcher : public ThreadAsyncList<TargetImg> {
public:
    ImgMatcher(void* owner, ReferenceProvider provider, AlignedFrameHandler handler,
               int alignMode = ALIGN_FULL);
    ~ImgMatcher() override;

    void push(const cv::Mat& frame, const std::string& name, uint64_t number);
    void process(TargetImg item) override;

    int alignMode() const { return alignMode_; }

    // Set before the first push.
    void setUnlocatedHandler(UnlocatedFrameHandler handler) { unlocated_ = handler; }

    // Locates reference in frame with features of both images computed anew.
    // Returns 1 and fills corners when located, 0 otherwise.
    static int match(const cv::Mat& frame, const cv::Mat& reference,
                     std::vector<cv::Point2f>& corners, MatchTiming* timing = nullptr);

    // The same with the fast path: the reference's features come from a cache
    // that is rebuilt whenever the reference's pixels change.
    int matchFast(const cv::Mat& frame, const cv::Mat& reference, std::vector<cv::Point2f>& corners,
                  MatchTiming* timing = nullptr);

    // Sharpens a located outline with ECC: the grey reference against the
    // grey frame inside the outline's bounds plus 16 px. corners becomes the
    // refined outline, or stays the coarse one (returning false) when ECC
    // fails or would move a corner by more than 24 px.
    static bool refineOutline(const cv::Mat& referenceGrey, const cv::Mat& frameGrey,
                              const cv::Mat& coarseHomography,
                              const std::vector<cv::Point2f>& coarse,
                              std::vector<cv::Point2f>& corners);

    // How many of the best matches enter RANSAC for a given match count.
    static std::size_t homographyMatchCount(std::size_t matchCount);

    // A located outline is believable when it is a convex quadrilateral that
    // does not cross itself and whose area lies between a quarter and four
    // times the reference image's area.
    static bool plausibleOutline(const std::vector<cv::Point2f>& corners, double referenceArea);

    // RANSAC's verdict is trusted only when at least 8 matches, and at least
    // half of the matches it was given, are inliers.
    static bool enoughInliers(int inliers, std::size_t matchesUsed);

private:
    struct ReferenceFeatures {
        cv::Mat image;  // the pixels the features were computed from
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        cv::Mat grey;
    };

    void refreshReferenceFeatures(const cv::Mat& reference);

    void* owner_;
    ReferenceProvider provider_;
    AlignedFrameHandler handler_;
    UnlocatedFrameHandler unlocated_ = nullptr;
    const int alignMode_;
    ReferenceFeatures cached_;  // used only on the worker thread (or by direct callers)
};
