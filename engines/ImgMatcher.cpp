/*
 * Locates a reference image inside camera frames and reports the four corners of its outline. push
 * queues a frame, and the worker's process call fetches the reference through provider_. It runs
 * the full or the fast match and passes the corners to handler_, or the frame to unlocated_. Both
 * matches pair SIFT descriptors and hand the best pairs to locate, which fits a RANSAC homography
 * and checks it. The fast path keeps the reference's features in cached_ between frames, searches
 * a shrunk frame and then refines the outline.
 */
#include "ImgMatcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "Elapsed.h"
#include "GreyImage.h"
#include "Log.h"

namespace {

// Below this many matches locate gives up; fastReferenceFeatures also keeps at least this many
// reference features when it can.
constexpr std::size_t kMinimumMatches = 12;
// Fewest RANSAC inliers accepted; enoughInliers also requires them to be at least half the matches
// used.
constexpr int kMinimumInliers = 8;
// Reprojection error in pixels under which a pair counts as an inlier, passed with the two values
// below to findHomography.
constexpr double kRansacThreshold = 3.0;
constexpr int kRansacIterations = 2000;
constexpr double kRansacConfidence = 0.995;

// The fast path detects frame features at a third of the resolution, or at a
// quarter when the reference is large enough to span kFastMinimumSide pixels
// even so (a reference of that size at a third is what smaller ones rely on).
constexpr int kFastShrink = 3;
constexpr int kFastShrinkLarge = 4;
// fastShrink picks the quarter when the shorter side is at least 4 * 75 = 300: a 400 x 300
// reference gets 4, a 400 x 299 one gets 3.
constexpr int kFastMinimumSide = 75;
// OpenCV 4.6's SIFT reports keypoints a quarter pixel off the pixel-centre
// convention the rest of the code uses.
constexpr float kSiftOffset = 0.25f;
// Refinement searches the located outline's bounding box plus this margin.
constexpr int kRefineMargin = 16;
// A refinement that moves a corner further than this is not trusted.
constexpr float kRefineMaxShift = 24.0f;
constexpr int kRefineIterations = 50;
constexpr double kRefineEpsilon = 1e-6;
constexpr int kRefineGaussian = 5;
// Reference pixels this close to its edge are left out of the refinement.
constexpr float kRefineInset = 8.0f;
// The smallest features SIFT reports are about 2 px across (its first octave
// works on the image doubled); in a frame searched at a third of its
// resolution that is 6 frame pixels, and smaller reference features find no
// counterpart there.
constexpr float kSiftSmallestFeature = 2.0f;

using Clock = std::chrono::steady_clock;

cv::Ptr<cv::SIFT> createSift() {
    return cv::SIFT::create(0, 3, 0.04, 10.0, 1.6);
}

std::vector<cv::DMatch> matchDescriptors(const cv::Mat& reference, const cv::Mat& frame) {
    std::vector<cv::DMatch> matches;
    // A side with no keypoints has empty descriptors; returning no matches lets locate reject the
    // frame.
    if (reference.empty() || frame.empty()) return matches;
    // Without cross-checking, each reference descriptor gets its nearest frame descriptor:
    // queryIdx indexes reference keypoints, trainIdx frame ones, and two reference features may
    // share one frame feature.
    cv::BFMatcher matcher(cv::NORM_L2, false);
    matcher.match(reference, frame, matches);
    return matches;
}

std::vector<cv::Point2f> referenceCorners(const cv::Size& size) {
    const float w = static_cast<float>(size.width);
    const float h = static_cast<float>(size.height);
    // Top-left, top-right, bottom-right, bottom-left: plausibleOutline's turn test and
    // refineOutline's per-corner shifts depend on this order.
    return {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
}

// The shared tail of both paths: minimum count, best-N selection, RANSAC and
// the plausibility rules. Returns the homography (empty when rejected).
cv::Mat locate(const std::vector<cv::KeyPoint>& referenceKeypoints,
               const std::vector<cv::KeyPoint>& frameKeypoints, std::vector<cv::DMatch> matches,
               const cv::Size& referenceSize, std::vector<cv::Point2f>& corners) {
    if (matches.size() < kMinimumMatches) {
        std::cout << "matches.size() less than " << kMinimumMatches << std::endl;
        return cv::Mat();
    }
    // Ascending distance puts the closest pairs first, so the resize keeps the best ones: 20
    // matches keep 16.
    std::sort(matches.begin(), matches.end(),
              [](const cv::DMatch& a, const cv::DMatch& b) { return a.distance < b.distance; });
    matches.resize(ImgMatcher::homographyMatchCount(matches.size()));

    std::vector<cv::Point2f> source;
    std::vector<cv::Point2f> destination;
    source.reserve(matches.size());
    destination.reserve(matches.size());
    for (const cv::DMatch& m : matches) {
        source.push_back(referenceKeypoints[m.queryIdx].pt);
        destination.push_back(frameKeypoints[m.trainIdx].pt);
    }

    cv::Mat inlierMask;
    cv::Mat homography = cv::findHomography(source, destination, cv::RANSAC, kRansacThreshold,
                                            inlierMask, kRansacIterations, kRansacConfidence);
    // findHomography returns an empty matrix when it cannot fit one, which this size test catches.
    if (homography.total() < 9) {
        std::cout << "H.total() < 9" << std::endl;
        return cv::Mat();
    }

    std::vector<cv::Point2f> located;
    cv::perspectiveTransform(referenceCorners(referenceSize), located, homography);
    const int inliers = inlierMask.empty() ? 0 : cv::countNonZero(inlierMask);
    const double referenceArea = static_cast<double>(referenceSize.area());
    // With 16 matches used, 8 inliers pass and 7 fail; the outline must also pass plausibleOutline
    // against the reference's pixel area.
    if (!ImgMatcher::enoughInliers(inliers, matches.size()) ||
        !ImgMatcher::plausibleOutline(located, referenceArea)) {
        std::cout << "implausible homography" << std::endl;
        return cv::Mat();
    }
    corners = std::move(located);
    return homography;
}

cv::Mat translation(double dx, double dy) {
    return (cv::Mat_<double>(3, 3) << 1, 0, dx, 0, 1, dy, 0, 0, 1);
}

}  // namespace

ImgMatcher::ImgMatcher(void* owner, ReferenceProvider provider, AlignedFrameHandler handler,
                       int alignMode)
    : ThreadAsyncList<TargetImg>(true),
      owner_(owner),
      provider_(provider),
      handler_(handler),
      alignMode_(alignMode == ALIGN_FAST ? ALIGN_FAST : ALIGN_FULL) {}

ImgMatcher::~ImgMatcher() {
    stopWorker();
}

void ImgMatcher::push(const cv::Mat& frame, const std::string& name, uint64_t number) {
    TargetImg item;
    // Assigning a cv::Mat copies only its header, so the queued item shares pixels with the
    // caller's frame.
    item.image = frame;
    item.frameNumber = number;
    item.frameName = name;
    pushItem(std::move(item));
}

void ImgMatcher::process(TargetImg item) {
    // Nothing thrown for one frame may end the worker thread: a failed
    // match leaves the frame unlocated, and a failing handler is logged.
    std::vector<cv::Point2f> corners;
    try {
        cv::Mat reference;
        // The reference is asked for on every frame; without a provider or with an empty reference
        // nothing is matched and the frame is reported unlocated.
        if (provider_) provider_(owner_, reference);
        if (!reference.empty() && !item.image.empty()) {
            const auto start = Clock::now();
            if (alignMode_ == ALIGN_FAST) {
                // The return value is not used: both matches fill corners only when the frame was
                // located.
                matchFast(item.image, reference, corners);
            } else {
                match(item.image, reference, corners);
            }
            const long long elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            LOGD("MATH", "descriptorMatch:%lld\n", elapsed);
        }
    } catch (const std::exception& error) {
        LOGE("MATH", "match failed: %s\n", error.what());
        // Cleared so a frame that failed part way is reported unlocated rather than with a partial
        // outline.
        corners.clear();
    } catch (...) {
        LOGE("MATH", "match failed: unknown exception\n");
        corners.clear();
    }

    try {
        if (corners.empty()) {
            if (unlocated_) unlocated_(owner_, item.frameName.c_str(), item.frameNumber);
        } else if (handler_) {
            handler_(owner_, item.image, item.frameName.c_str(), item.frameNumber, corners);
        }
    } catch (const std::exception& error) {
        LOGE("MATH", "frame %llu: handler failed: %s\n",
             static_cast<unsigned long long>(item.frameNumber), error.what());
    } catch (...) {
        LOGE("MATH", "frame %llu: handler failed: unknown exception\n",
             static_cast<unsigned long long>(item.frameNumber));
    }
}

std::size_t ImgMatcher::homographyMatchCount(std::size_t matchCount) {
    // 12 to 15 matches use 12 (locate lets no fewer through), 16 to 23 use 16, 24 to 31 use 24,
    // and 32 or more use 32.
    if (matchCount < 16) return std::min<std::size_t>(matchCount, 12);
    if (matchCount < 24) return 16;
    if (matchCount < 32) return 24;
    return 32;
}

bool ImgMatcher::plausibleOutline(const std::vector<cv::Point2f>& corners, double referenceArea) {
    if (corners.size() != 4 || !(referenceArea > 0.0)) return false;
    for (const cv::Point2f& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    // Every turn along the outline must go the way the reference's own
    // corners turn (top-left, top-right, bottom-right, bottom-left: clockwise
    // on screen, a positive cross product with y pointing down). Turning all
    // one way rules out concave and self-crossing outlines; turning the
    // reference's way rules out a mirror image, which a camera never sees.
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d a = corners[i];
        const cv::Point2d b = corners[(i + 1) % 4];
        const cv::Point2d c = corners[(i + 2) % 4];
        // Written as a negated test so a zero turn (three collinear corners) or a NaN product
        // fails as well.
        if (!((b - a).cross(c - b) > 0.0)) return false;
    }

    // Shoelace formula: the sum of cross products of consecutive corners is twice the signed area.
    double twiceArea = 0.0;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d a = corners[i];
        const cv::Point2d b = corners[(i + 1) % 4];
        twiceArea += a.x * b.y - b.x * a.y;
    }
    const double area = std::fabs(twiceArea) / 2.0;
    // A 200 x 100 reference (20000) accepts 5000 to 80000 square pixels, half to double in linear
    // scale.
    return area >= referenceArea / 4.0 && area <= referenceArea * 4.0;
}

bool ImgMatcher::enoughInliers(int inliers, std::size_t matchesUsed) {
    return inliers >= kMinimumInliers && 2 * static_cast<std::size_t>(inliers) >= matchesUsed;
}

int ImgMatcher::match(const cv::Mat& frame, const cv::Mat& reference,
                      std::vector<cv::Point2f>& corners, MatchTiming* timing) {
    MatchTiming local;
    auto start = Clock::now();
    cv::Ptr<cv::SIFT> sift = createSift();
    std::vector<cv::KeyPoint> referenceKeypoints;
    std::vector<cv::KeyPoint> frameKeypoints;
    cv::Mat referenceDescriptors;
    cv::Mat frameDescriptors;
    sift->detectAndCompute(reference, cv::noArray(), referenceKeypoints, referenceDescriptors);
    sift->detectAndCompute(frame, cv::noArray(), frameKeypoints, frameDescriptors);
    local.detectMs = millisecondsSince(start);

    start = Clock::now();
    std::vector<cv::DMatch> matches = matchDescriptors(referenceDescriptors, frameDescriptors);
    local.matchMs = millisecondsSince(start);

    start = Clock::now();
    const cv::Mat homography =
        locate(referenceKeypoints, frameKeypoints, std::move(matches), reference.size(), corners);
    local.homographyMs = millisecondsSince(start);
    if (timing) *timing = local;
    return homography.empty() ? 0 : 1;
}

int ImgMatcher::fastShrink(const cv::Size& reference) {
    return std::min(reference.width, reference.height) >= kFastShrinkLarge * kFastMinimumSide
               ? kFastShrinkLarge
               : kFastShrink;
}

std::vector<std::size_t> ImgMatcher::fastReferenceFeatures(
    const std::vector<cv::KeyPoint>& keypoints, int shrink) {
    // Features must be at least 2 px times the shrink: 6 px at a third, 8 px at a quarter.
    const float smallest = kSiftSmallestFeature * static_cast<float>(shrink);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        if (keypoints[i].size >= smallest) kept.push_back(i);
    }
    // If the size filter leaves fewer than kMinimumMatches, every keypoint is kept so the filter
    // alone cannot make locate fail.
    if (kept.size() < kMinimumMatches) {
        kept.resize(keypoints.size());
        for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    }
    return kept;
}

void ImgMatcher::refreshReferenceFeatures(const cv::Mat& reference) {
    // The cache is reused only for the same size, type and bytes; memcmp needs both matrices
    // continuous, otherwise the features are rebuilt.
    const bool same = !cached_.image.empty() && cached_.image.size() == reference.size() &&
                      cached_.image.type() == reference.type() && cached_.image.isContinuous() &&
                      reference.isContinuous() &&
                      std::memcmp(cached_.image.data, reference.data,
                                  reference.total() * reference.elemSize()) == 0;
    if (same) return;
    ReferenceFeatures fresh;
    // A deep copy, so later writes to the caller's buffer cannot change what the next comparison
    // sees.
    fresh.image = reference.clone();
    const cv::Mat grey = toGrey(fresh.image);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    createSift()->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    // Features too fine for the reduced frame would only cost matching time.
    fresh.shrink = fastShrink(fresh.image.size());
    for (std::size_t i : fastReferenceFeatures(keypoints, fresh.shrink)) {
        cv::KeyPoint k = keypoints[i];
        k.pt.x -= kSiftOffset;
        k.pt.y -= kSiftOffset;
        fresh.keypoints.push_back(k);
        // Descriptor rows are appended in the same order as the keypoints, so row k describes
        // keypoint k.
        fresh.descriptors.push_back(descriptors.row(static_cast<int>(i)));
    }
    fresh.refinement = ImgMatcherEcc(grey, kRefineInset, kRefineGaussian);
    // cached_ is replaced only once everything is built; if a step throws, the previous cache
    // stays.
    cached_ = std::move(fresh);
}

bool ImgMatcher::refineOutline(const cv::Mat& referenceGrey, const cv::Mat& frameGrey,
                               const cv::Mat& coarseHomography,
                               const std::vector<cv::Point2f>& coarse,
                               std::vector<cv::Point2f>& corners) {
    return refineOutline(ImgMatcherEcc(toGrey(referenceGrey), kRefineInset, kRefineGaussian),
                         frameGrey, coarseHomography, coarse, corners);
}

bool ImgMatcher::refineOutline(const ImgMatcherEcc& reference, const cv::Mat& frameGrey,
                               const cv::Mat& coarseHomography,
                               const std::vector<cv::Point2f>& coarse,
                               std::vector<cv::Point2f>& corners) {
    // Starting from the coarse outline means every false return leaves corners equal to coarse.
    corners = coarse;
    if (reference.empty() || frameGrey.empty() || coarseHomography.empty()) return false;
    const cv::Rect frameRect(0, 0, frameGrey.cols, frameGrey.rows);
    // Bounding box grown by 16 px each side and clipped to the frame: a box at (100, 50) of 200 x
    // 100 becomes (84, 34) of 232 x 132.
    cv::Rect window = cv::boundingRect(coarse);
    window.x -= kRefineMargin;
    window.y -= kRefineMargin;
    window.width += 2 * kRefineMargin;
    window.height += 2 * kRefineMargin;
    window &= frameRect;
    if (window.width <= 1 || window.height <= 1) return false;

    // The refinement's warp maps reference pixels into the window: move the
    // coarse homography into window coordinates and back afterwards.
    cv::Mat coarseWarp;
    coarseHomography.convertTo(coarseWarp, CV_64F);
    // The shift makes the warp land in window pixels: with the window at (84, 34), a point the
    // coarse warp sends to (100, 50) lands at (16, 16).
    cv::Mat warp = translation(-window.x, -window.y) * coarseWarp;
    warp /= warp.at<double>(2, 2);
    if (!reference.refine(frameGrey(window), warp, kRefineIterations, kRefineEpsilon)) {
        return false;  // no maximum found: the coarse outline stands
    }
    const cv::Mat refined = translation(window.x, window.y) * warp;
    std::vector<cv::Point2f> moved;
    cv::perspectiveTransform(referenceCorners(reference.referenceSize()), moved, refined);
    // If any one corner moves more than kRefineMaxShift or becomes non-finite, all four stay
    // coarse.
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f shift = moved[i] - coarse[i];
        if (!std::isfinite(shift.x) || !std::isfinite(shift.y) ||
            std::hypot(shift.x, shift.y) > kRefineMaxShift) {
            return false;
        }
    }
    corners = std::move(moved);
    return true;
}

int ImgMatcher::matchFast(const cv::Mat& frame, const cv::Mat& reference,
                          std::vector<cv::Point2f>& corners, MatchTiming* timing) {
    MatchTiming local;
    auto start = Clock::now();
    refreshReferenceFeatures(reference.isContinuous() ? reference : reference.clone());

    const cv::Mat frameGrey = toGrey(frame);
    // Integer division with a floor of one pixel, so a frame narrower than the shrink still gives
    // a 1-pixel-wide image.
    const cv::Size smallSize(std::max(1, frameGrey.cols / cached_.shrink),
                             std::max(1, frameGrey.rows / cached_.shrink));
    cv::Mat small;
    cv::resize(frameGrey, small, smallSize, 0, 0, cv::INTER_AREA);
    std::vector<cv::KeyPoint> frameKeypoints;
    cv::Mat frameDescriptors;
    createSift()->detectAndCompute(small, cv::noArray(), frameKeypoints, frameDescriptors);
    // The true ratio, not the shrink: 1000 columns shrunk by 3 give 333, a scale of about 3.003.
    const float scaleX = static_cast<float>(frameGrey.cols) / static_cast<float>(small.cols);
    const float scaleY = static_cast<float>(frameGrey.rows) / static_cast<float>(small.rows);
    for (cv::KeyPoint& k : frameKeypoints) {
        // Pixel centres map as (x + 0.5) * s - 0.5: with s = 3, small pixel 0 lands on 1.0, the
        // centre of frame pixels 0 to 2.
        k.pt.x = (k.pt.x - kSiftOffset + 0.5f) * scaleX - 0.5f;
        k.pt.y = (k.pt.y - kSiftOffset + 0.5f) * scaleY - 0.5f;
    }
    local.detectMs = millisecondsSince(start);

    start = Clock::now();
    std::vector<cv::DMatch> matches = matchDescriptors(cached_.descriptors, frameDescriptors);
    local.matchMs = millisecondsSince(start);

    start = Clock::now();
    std::vector<cv::Point2f> coarse;
    cv::Mat homography =
        locate(cached_.keypoints, frameKeypoints, std::move(matches), cached_.image.size(), coarse);
    local.homographyMs = millisecondsSince(start);
    if (homography.empty()) {
        if (timing) *timing = local;
        return 0;
    }

    start = Clock::now();
    // Its result is not checked: corners ends as either the refined or the coarse outline, and the
    // frame counts as located either way.
    refineOutline(cached_.refinement, frameGrey, homography, coarse, corners);
    local.refineMs = millisecondsSince(start);
    if (timing) *timing = local;
    return 1;
}
