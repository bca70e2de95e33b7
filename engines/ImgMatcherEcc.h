#pragma once

// Sharpens a homography between a reference image and a frame by maximising
// their enhanced correlation coefficient (ECC), the criterion of Evangelidis
// and Psarakis, in its inverse compositional form: the reference side (its
// smoothed pixels, their gradients and the Hessian of the criterion) is
// prepared once and serves every frame, so that an iteration only samples the
// frame once per reference pixel.
//
// Both images are smoothed with the same Gaussian before they are compared;
// only reference pixels at least `inset` pixels inside its edge take part
// (the smoothed border of the reference cannot agree with the frame, where
// other things surround the product).

#include <array>
#include <opencv2/core.hpp>
#include <vector>

class ImgMatcherEcc {
public:
    ImgMatcherEcc() = default;
    // referenceGrey: 8-bit single channel. gaussianSize: odd kernel size of
    // the smoothing (1: none).
    ImgMatcherEcc(const cv::Mat& referenceGrey, float inset, int gaussianSize);

    bool empty() const { return pixels_.empty(); }
    cv::Size referenceSize() const { return referenceSize_; }

    // homography: 3x3 CV_64F from reference pixels to window pixels. Iterates
    // until the correlation changes by less than epsilon from one iteration to
    // the next, or maxIterations have run, and leaves the result in
    // homography. False (homography untouched) when the criterion cannot be
    // maximised: too few reference pixels inside the window, no contrast,
    // the images do not correlate, or a number that is not finite.
    bool refine(const cv::Mat& windowGrey, cv::Mat& homography, int maxIterations,
                double epsilon) const;

private:
    static constexpr int kParameters = 8;
    using Vector = std::array<double, kParameters>;
    using Matrix = std::array<double, kParameters * kParameters>;

    // A reference pixel that takes part, with its steepest-descent values.
    struct Pixel {
        float x, y;   // reference pixel coordinates
        float value;  // smoothed reference value
        std::array<float, kParameters> descent;
    };

    // Sums over a set of reference pixels that do not depend on the frame.
    struct ReferenceSums {
        double count = 0, value = 0, squares = 0;
        Vector descent{}, descentValue{};
        Matrix hessian{};
        void add(const Pixel& p);
        void subtract(const ReferenceSums& other);
    };

    std::vector<Pixel> pixels_;
    ReferenceSums all_;
    cv::Size referenceSize_;
    // Reference pixel -> the normalised coordinates the parameters refer to
    // (centred, the longer side from -1 to 1), which keeps the Hessian well
    // conditioned.
    cv::Matx33d normalise_ = cv::Matx33d::eye();
    int gaussianSize_ = 1;
};
