/*
 * Refines a reference-to-frame homography by inverse compositional ECC. The constructor smooths
 * the reference once, keeps every pixel inside the inset with its value and eight steepest-descent
 * values, and sums those into all_. Each refine call then smooths the window with the same kernel
 * and samples it bilinearly at every kept pixel's warped place. It removes the pixels that fell
 * outside from the precomputed sums, solves for an increment in normalised coordinates and
 * composes its inverse into the warp. The one object can serve many frames because refine is const
 * and changes no member.
 */
#include "ImgMatcherEcc.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Fewer reference pixels than this inside the window say nothing reliable.
constexpr double kMinimumPixels = 64.0;

// Both sides go through this one function so that their values are smoothed and scaled alike; a
// sigma of 0 lets OpenCV derive it from the kernel size.
cv::Mat smoothed(const cv::Mat& grey, int gaussianSize) {
    cv::Mat values;
    grey.convertTo(values, CV_32F);
    if (gaussianSize > 1) {
        cv::GaussianBlur(values, values, cv::Size(gaussianSize, gaussianSize), 0, 0);
    }
    return values;
}

}  // namespace

// Only the upper triangle of hessian (l >= k) is filled; refine reads just that triangle and
// mirrors it.
void ImgMatcherEcc::ReferenceSums::add(const Pixel& p) {
    count += 1.0;
    value += p.value;
    squares += static_cast<double>(p.value) * p.value;
    for (int k = 0; k < kParameters; ++k) {
        const double dk = p.descent[k];
        descent[k] += dk;
        descentValue[k] += dk * p.value;
        for (int l = k; l < kParameters; ++l) hessian[k * kParameters + l] += dk * p.descent[l];
    }
}

// Gives the sums over the pixels of this set that are not in other, provided other's pixels are a
// subset of this set's pixels.
void ImgMatcherEcc::ReferenceSums::subtract(const ReferenceSums& other) {
    count -= other.count;
    value -= other.value;
    squares -= other.squares;
    for (int k = 0; k < kParameters; ++k) {
        descent[k] -= other.descent[k];
        descentValue[k] -= other.descentValue[k];
    }
    for (int i = 0; i < kParameters * kParameters; ++i) hessian[i] -= other.hessian[i];
}

// Forcing the size odd and at least 1 turns 4 into 5, 0 into 1 and -2 into max(1, -1) = 1. On an
// empty or non-8-bit image, pixels_ stays empty, so empty() is true and refine returns false,
// although referenceSize_ is already set.
ImgMatcherEcc::ImgMatcherEcc(const cv::Mat& referenceGrey, float inset, int gaussianSize)
    : referenceSize_(referenceGrey.size()), gaussianSize_(std::max(1, gaussianSize | 1)) {
    if (referenceGrey.empty() || referenceGrey.type() != CV_8UC1) return;
    const cv::Mat values = smoothed(referenceGrey, gaussianSize_);
    // The same central differences as the frame side would use.
    const cv::Matx13f difference(-0.5f, 0.0f, 0.5f);
    cv::Mat gradientX;
    cv::Mat gradientY;
    cv::filter2D(values, gradientX, -1, difference);
    cv::filter2D(values, gradientY, -1, difference.t());

    const double centreX = (referenceGrey.cols - 1) / 2.0;
    const double centreY = (referenceGrey.rows - 1) / 2.0;
    // For a 200x100 reference, halfSide is 100 and the centre is (99.5, 49.5), so x = 0 maps to
    // -0.995 and x = 199 maps to 0.995.
    const double halfSide = std::max(referenceGrey.cols, referenceGrey.rows) / 2.0;
    normalise_ = cv::Matx33d(1.0 / halfSide, 0.0, -centreX / halfSide, 0.0, 1.0 / halfSide,
                             -centreY / halfSide, 0.0, 0.0, 1.0);

    // An inset of 2.5 gives first = 3, so a 10-pixel-wide reference keeps x = 3 to 6. A reference
    // too small for the inset leaves no pixels.
    const int first = static_cast<int>(std::ceil(inset));
    const int lastX = referenceGrey.cols - 1 - first;
    const int lastY = referenceGrey.rows - 1 - first;
    if (lastX < first || lastY < first) return;
    pixels_.reserve(static_cast<std::size_t>(lastX - first + 1) * (lastY - first + 1));
    for (int y = first; y <= lastY; ++y) {
        const float* value = values.ptr<float>(y);
        const float* gx = gradientX.ptr<float>(y);
        const float* gy = gradientY.ptr<float>(y);
        const float ny = static_cast<float>((y - centreY) / halfSide);
        for (int x = first; x <= lastX; ++x) {
            const float nx = static_cast<float>((x - centreX) / halfSide);
            // Derivatives of the reference by the normalised coordinates, and
            // the common factor of the perspective parameters.
            const float a = static_cast<float>(halfSide) * gx[x];
            // Since nx = (x - centreX) / halfSide, a derivative by nx is halfSide times the
            // derivative by x.
            const float b = static_cast<float>(halfSide) * gy[x];
            const float c = -(nx * a + ny * b);
            Pixel p;
            p.x = static_cast<float>(x);
            p.y = static_cast<float>(y);
            p.value = value[x];
            // Parameter order: the homography entries (0,0), (1,0), (2,0),
            // (0,1), (1,1), (2,1), (0,2), (1,2) of the increment.
            p.descent = {a * nx, b * nx, c * nx, a * ny, b * ny, c * ny, a, b};
            pixels_.push_back(p);
            // Summing every kept pixel here lets refine work out the sums over the pixels inside
            // the window by subtracting only the ones that land outside.
            all_.add(p);
        }
    }
}

bool ImgMatcherEcc::refine(const cv::Mat& windowGrey, cv::Mat& homography, int maxIterations,
                           double epsilon) const {
    if (empty() || windowGrey.empty() || windowGrey.type() != CV_8UC1 || homography.empty() ||
        homography.rows != 3 || homography.cols != 3) {
        return false;
    }
    const cv::Mat window = smoothed(windowGrey, gaussianSize_);
    // Near its edge the smoothing saw pixels mirrored at the edge, not the
    // frame's: samples there are left out.
    const float border = static_cast<float>(gaussianSize_ / 2);
    const float right = static_cast<float>(window.cols - 1) - border;
    const float bottom = static_cast<float>(window.rows - 1) - border;

    cv::Mat start;
    homography.convertTo(start, CV_64F);
    cv::Matx33d warp(start.ptr<double>());
    const cv::Matx33d denormalise = normalise_.inv();

    double rho = -1.0;
    // With these start values the first iteration always runs for a small epsilon: for epsilon
    // 0.001, |-1 - (-0.001)| = 0.999.
    double lastRho = -epsilon;
    for (int iteration = 1; iteration <= maxIterations && std::fabs(rho - lastRho) >= epsilon;
         ++iteration) {
        // Sample the frame at every reference pixel's place under the warp.
        const float m[9] = {static_cast<float>(warp(0, 0)), static_cast<float>(warp(0, 1)),
                            static_cast<float>(warp(0, 2)), static_cast<float>(warp(1, 0)),
                            static_cast<float>(warp(1, 1)), static_cast<float>(warp(1, 2)),
                            static_cast<float>(warp(2, 0)), static_cast<float>(warp(2, 1)),
                            static_cast<float>(warp(2, 2))};
        double count = 0, sum = 0, squares = 0, product = 0;
        Vector descentSample{};
        ReferenceSums outside;
        for (const Pixel& p : pixels_) {
            const float w = m[6] * p.x + m[7] * p.y + m[8];
            const float u = (m[0] * p.x + m[1] * p.y + m[2]) / w;
            const float v = (m[3] * p.x + m[4] * p.y + m[5]) / w;
            // The condition is negated so that a NaN u or v, as a zero w gives, counts as outside.
            // u < right keeps x0 + 1 inside the window.
            if (!(u >= border && v >= border && u < right && v < bottom)) {
                outside.add(p);
                continue;
            }
            const int x0 = static_cast<int>(u);
            const int y0 = static_cast<int>(v);
            const float fx = u - static_cast<float>(x0);
            const float fy = v - static_cast<float>(y0);
            const float* row0 = window.ptr<float>(y0) + x0;
            const float* row1 = window.ptr<float>(y0 + 1) + x0;
            const float top = row0[0] + fx * (row0[1] - row0[0]);
            const float low = row1[0] + fx * (row1[1] - row1[0]);
            const double sample = top + fy * (low - top);
            count += 1.0;
            sum += sample;
            squares += sample * sample;
            product += sample * p.value;
            for (int k = 0; k < kParameters; ++k) descentSample[k] += sample * p.descent[k];
        }
        // The early return leaves homography as it came in, because only the local warp has
        // changed.
        if (count < kMinimumPixels) return false;
        ReferenceSums inside = all_;
        // Collecting the outside pixels costs work only for those few; summing the inside pixels'
        // 8x8 products would repeat that work for almost every pixel on each iteration.
        if (outside.count > 0) inside.subtract(outside);

        // Zero-mean forms of the sums over the pixels inside the window.
        const double frameMean = sum / count;
        const double referenceMean = inside.value / count;
        const double frameNorm2 = squares - count * frameMean * frameMean;
        const double referenceNorm2 = inside.squares - count * referenceMean * referenceMean;
        const double correlation = product - count * frameMean * referenceMean;
        // A uniform window or reference gives a zero norm and would divide by zero in rho.
        if (!(frameNorm2 > 0.0) || !(referenceNorm2 > 0.0)) return false;
        lastRho = rho;
        rho = correlation / std::sqrt(frameNorm2 * referenceNorm2);
        if (!std::isfinite(rho)) return false;

        // This is the covariance of the descent images, sum of d_k d_l minus count times the
        // product of their means. Cholesky fails when it is not positive definite, for example
        // when the pixels inside constrain too few directions.
        cv::Matx<double, kParameters, kParameters> hessian;
        cv::Matx<double, kParameters, 1> descentReference;
        cv::Matx<double, kParameters, 1> descentFrame;
        for (int k = 0; k < kParameters; ++k) {
            const double meanK = inside.descent[k] / count;
            descentReference(k) = inside.descentValue[k] - count * meanK * referenceMean;
            descentFrame(k) = descentSample[k] - count * meanK * frameMean;
            for (int l = k; l < kParameters; ++l) {
                const double h = inside.hessian[k * kParameters + l] -
                                 count * meanK * (inside.descent[l] / count);
                hessian(k, l) = h;
                hessian(l, k) = h;
            }
        }
        cv::Matx<double, kParameters, 1> solvedReference;
        cv::Matx<double, kParameters, 1> solvedFrame;
        if (!cv::solve(hessian, descentReference, solvedReference, cv::DECOMP_CHOLESKY) ||
            !cv::solve(hessian, descentFrame, solvedFrame, cv::DECOMP_CHOLESKY)) {
            return false;
        }
        // The reference, moved by the increment, is to match the frame scaled
        // by lambda (which absorbs a change of contrast).
        const double lambdaNumerator = referenceNorm2 - descentReference.dot(solvedReference);
        const double lambdaDenominator = correlation - descentFrame.dot(solvedReference);
        // A non-positive denominator means the frame and the reference, projected onto the descent
        // images, do not correlate positively.
        if (!(lambdaDenominator > 0.0)) return false;
        const double lambda = lambdaNumerator / lambdaDenominator;
        const cv::Matx<double, kParameters, 1> step = lambda * solvedFrame - solvedReference;

        // The increment moves the reference; the frame's warp takes its
        // inverse: warp = warp * increment^-1, in reference pixels.
        const cv::Matx33d increment(1.0 + step(0), step(3), step(6), step(1), 1.0 + step(4),
                                    step(7), step(2), step(5), 1.0);
        bool invertible = true;
        const cv::Matx33d inverse = increment.inv(cv::DECOMP_LU, &invertible);
        if (!invertible) return false;
        // Conjugating with normalise_ carries the increment, which is found in normalised
        // coordinates, into reference pixels before it is composed.
        warp = warp * (denormalise * inverse * normalise_);
        if (!(std::fabs(warp(2, 2)) > 0.0)) return false;
        // Rescaling so that entry (2,2) is 1 keeps the projective scale from drifting over the
        // iterations.
        warp *= 1.0 / warp(2, 2);
        for (int i = 0; i < 9; ++i) {
            if (!std::isfinite(warp.val[i])) return false;
        }
    }
    // copyTo gives homography the type and size of the result, 3x3 CV_64F, even if it came in as
    // another depth.
    cv::Mat(warp).copyTo(homography);
    return true;
}
