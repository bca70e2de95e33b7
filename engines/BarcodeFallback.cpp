/*
 * Builds the image variants that the scanner group retries on, and the quick checks that choose
 * between them. dominantEdgeAngle and modulesLookSmall inspect a grey region. identity, rotated
 * and upscaled return Variants whose toRegion matrix maps variant pixels back to region pixels;
 * upscaled builds on the map of the variant it enlarges. unsharpMask and otsu return plain images
 * that callers wrap with identity, and mapPoints applies a variant's map to decoded points.
 * qrFinderCentres looks for 1:1:3:1:1 runs along rows of an inverted Otsu mask, confirms each
 * along the column and both diagonals, and merges nearby hits into weighted centres.
 */
#include "BarcodeFallback.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace barcodefallback {

double dominantEdgeAngle(const cv::Mat& grey) {
    // 16-bit gradients hold the 3x3 Sobel of 8-bit pixels exactly, and every
    // product below is exact in double, so the sums are those of float
    // gradients taken in the same order.
    cv::Mat gx, gy;
    // Both gradient images have the size of grey, so the loop below can index them with grey's
    // rows and columns.
    cv::Sobel(grey, gx, CV_16S, 1, 0, 3);
    cv::Sobel(grey, gy, CV_16S, 0, 1, 3);
    double c = 0.0, s = 0.0;
    for (int y = 0; y < grey.rows; ++y) {
        const short* rowX = gx.ptr<short>(y);
        const short* rowY = gy.ptr<short>(y);
        for (int x = 0; x < grey.cols; ++x) {
            const int dx = rowX[x], dy = rowY[x];
            const int magnitude = dx * dx + dy * dy;
            // A squared magnitude below 400 means a gradient shorter than 20. This drops flat
            // areas and noise, which would otherwise pull the mean direction.
            if (magnitude < 400) continue;
            // Doubling the gradient angle twice folds edges 90 degrees apart
            // onto one direction.
            const double cos2 = dx * dx - dy * dy;
            const double sin2 = 2.0 * dx * dy;
            // cos2 and sin2 are |g|^2 times cos 2θ and sin 2θ, so each term is |g|^2 times cos 4θ
            // or sin 4θ, and every pixel is weighted by its squared gradient. For dx = dy (θ =
            // 45°), cos2 = 0 and c gains -2dx^2, which gives atan2(0, negative) = 180°, or 45°.
            c += (cos2 * cos2 - sin2 * sin2) / magnitude;
            s += 2.0 * cos2 * sin2 / magnitude;
        }
    }
    // Also returns 0 when the contributions cancel exactly. A plain gradient along x adds only to
    // c and yields 0 as well.
    if (c == 0.0 && s == 0.0) return 0.0;
    // atan2 lies in (-180, 180], so dividing by four keeps the result in (-45, 45].
    return std::atan2(s, c) / 4.0 * 180.0 / CV_PI;
}

namespace {

// Each pixel of the outer ring is counted once. A one-row or one-column image counts its single
// line once, and an empty image gives 255.
double borderMean(const cv::Mat& grey) {
    double sum = 0.0;
    long count = 0;
    for (int x = 0; x < grey.cols; ++x) {
        sum += grey.at<uchar>(0, x);
        ++count;
        if (grey.rows > 1) {
            sum += grey.at<uchar>(grey.rows - 1, x);
            ++count;
        }
    }
    // Starts at 1 and stops before the last row, because the corners were already counted by the
    // row loop above.
    for (int y = 1; y + 1 < grey.rows; ++y) {
        sum += grey.at<uchar>(y, 0);
        ++count;
        if (grey.cols > 1) {
            sum += grey.at<uchar>(y, grey.cols - 1);
            ++count;
        }
    }
    return count ? sum / count : 255.0;
}

}  // namespace

Variant identity(const cv::Mat& grey) {
    Variant variant;
    variant.image = grey;
    // The identity affine map: a variant pixel is the region pixel with the same coordinates.
    variant.toRegion = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    return variant;
}

Variant rotated(const cv::Mat& grey, double degrees) {
    const cv::Point2f centre(grey.cols / 2.0f, grey.rows / 2.0f);
    cv::Mat forward = cv::getRotationMatrix2D(centre, degrees, 1.0);
    const double cosine = std::abs(forward.at<double>(0, 0));
    const double sine = std::abs(forward.at<double>(0, 1));
    // Bounding box of the turned rectangle. For a 100x50 region at 30°, width = ceil(50*0.5 +
    // 100*0.866) = 112 and height = ceil(50*0.866 + 100*0.5) = 94.
    const int width = static_cast<int>(std::ceil(grey.rows * sine + grey.cols * cosine));
    const int height = static_cast<int>(std::ceil(grey.rows * cosine + grey.cols * sine));
    // Moves the rotation's output so the old centre lands on the centre of the larger canvas, and
    // no corner is cut off.
    forward.at<double>(0, 2) += width / 2.0 - centre.x;
    forward.at<double>(1, 2) += height / 2.0 - centre.y;
    Variant variant;
    cv::warpAffine(grey, variant.image, forward, cv::Size(width, height), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(borderMean(grey)));
    // The inverse of the forward warp maps each pixel of the turned canvas back into the region.
    cv::invertAffineTransform(forward, variant.toRegion);
    return variant;
}

Variant upscaled(const Variant& source) {
    Variant variant;
    cv::resize(source.image, variant.image, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    // Clones the map so that halving it does not change the source variant's matrix.
    variant.toRegion = source.toRegion.clone();
    // A pixel of the upscaled image lies at half its coordinates in the source.
    variant.toRegion.at<double>(0, 0) /= 2.0;
    variant.toRegion.at<double>(0, 1) /= 2.0;
    variant.toRegion.at<double>(1, 0) /= 2.0;
    variant.toRegion.at<double>(1, 1) /= 2.0;
    return variant;
}

cv::Mat otsu(const cv::Mat& grey) {
    cv::Mat binary;
    // With THRESH_OTSU the threshold argument 0 is ignored. The level is chosen from the
    // histogram, and pixels above it become 255.
    cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binary;
}

bool modulesLookSmall(const cv::Mat& grey) {
    const cv::Mat binary = otsu(grey);
    std::vector<int> lengths;
    std::vector<int> rowRuns;
    // Samples every second row only.
    for (int y = 0; y < binary.rows; y += 2) {
        const uchar* row = binary.ptr<uchar>(y);
        rowRuns.clear();
        // Run-length pass. Each change of value closes a run, and the final run is added after the
        // loop.
        int length = 1;
        for (int x = 1; x < binary.cols; ++x) {
            if (row[x] == row[x - 1]) {
                ++length;
            } else {
                rowRuns.push_back(length);
                length = 1;
            }
        }
        if (binary.cols > 0) rowRuns.push_back(length);
        // Rows with fewer than 8 runs add nothing. They are taken to cross too few bars or modules
        // to measure.
        if (rowRuns.size() < 8) continue;
        // The first and last runs touch the image edge and may be cut off, so they are left out.
        lengths.insert(lengths.end(), rowRuns.begin() + 1, rowRuns.end() - 1);
    }
    if (lengths.empty()) return false;
    auto middle = lengths.begin() + lengths.size() / 2;
    // Picks the upper median for an even count. For {2, 3, 5, 6}, index 2 holds 5, so the result
    // is false.
    std::nth_element(lengths.begin(), middle, lengths.end());
    return *middle <= 4;
}

cv::Mat unsharpMask(const cv::Mat& grey) {
    cv::Mat blurred, sharpened;
    cv::GaussianBlur(grey, blurred, cv::Size(), 2.0);
    // 2*grey - blurred, saturated to the 0..255 range of the 8-bit result. The kernel size is
    // derived from sigma 2.
    cv::addWeighted(grey, 2.0, blurred, -1.0, 0.0, sharpened);
    return sharpened;
}

void mapPoints(std::vector<BarcodeResult>& results, const cv::Mat& toRegion) {
    const double a = toRegion.at<double>(0, 0), b = toRegion.at<double>(0, 1),
                 c = toRegion.at<double>(0, 2), d = toRegion.at<double>(1, 0),
                 e = toRegion.at<double>(1, 1), f = toRegion.at<double>(1, 2);
    for (BarcodeResult& result : results) {
        for (cv::Point& point : result.points) {
            const double x = point.x, y = point.y;
            // Applies x' = a*x + b*y + c and y' = d*x + e*y + f. lround rounds halves away from
            // zero.
            point = cv::Point(static_cast<int>(std::lround(a * x + b * y + c)),
                              static_cast<int>(std::lround(d * x + e * y + f)));
        }
    }
}

namespace {

// 1:1:3:1:1 within 0.6 module on the thin runs and 1.2 on the centre.
bool finderRatio(const int (&runs)[5]) {
    // Any empty run rejects the pattern. A total below 7 cannot hold one pixel per module.
    int total = 0;
    for (int run : runs) {
        if (run <= 0) return false;
        total += run;
    }
    if (total < 7) return false;
    // Tolerances scale with the pattern. {2, 2, 6, 2, 2} has module 2 and thin 1.2, and the centre
    // 6 must lie within 2.4 of 6.
    const double module = total / 7.0;
    const double thin = 0.6 * module;
    return std::abs(runs[0] - module) <= thin && std::abs(runs[1] - module) <= thin &&
           std::abs(runs[2] - 3.0 * module) <= 1.2 * module && std::abs(runs[3] - module) <= thin &&
           std::abs(runs[4] - module) <= thin;
}

// Runs dark-light-dark-light-dark through a dark pixel along (dx, dy);
// `centreOffset` is where the pixel lies in the centre run, from its start.
bool runsAlong(const cv::Mat& dark, int x, int y, int dx, int dy, int (&runs)[5],
               int& centreOffset) {
    // Pixels outside the image count as light.
    auto isDark = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < dark.cols && py < dark.rows &&
               dark.at<uchar>(py, px) != 0;
    };
    auto inside = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < dark.cols && py < dark.rows;
    };
    // The walk must start on a dark pixel, which becomes part of the centre run.
    if (!isDark(x, y)) return false;
    int forward[3] = {0, 0, 0};   // centre part, light, dark outward in +dir
    int backward[3] = {0, 0, 0};  // the same in -dir
    for (int sign : {1, -1}) {
        int* counts = sign > 0 ? forward : backward;
        int px = x, py = y;
        bool wantDark = true;
        for (int part = 0; part < 3; ++part) {
            // Each part counts pixels while their darkness matches: dark for the centre, light
            // next, then dark outward.
            while (inside(px, py) && isDark(px, py) == wantDark) {
                ++counts[part];
                px += sign * dx;
                py += sign * dy;
            }
            // The centre and light runs must end inside the image. The outer dark run may run into
            // the border and still count.
            if (part < 2 && !inside(px, py)) return false;
            wantDark = !wantDark;
        }
    }
    runs[0] = backward[2];
    runs[1] = backward[1];
    // The start pixel was counted in both directions, hence the -1. A centre spanning rows 10..14
    // and started at 12 gives 3 + 3 - 1 = 5.
    runs[2] = forward[0] + backward[0] - 1;
    runs[3] = forward[1];
    runs[4] = forward[2];
    // Number of centre pixels before the start pixel. In that example it is 2, so the run starts
    // at 12 - 2 = 10.
    centreOffset = backward[0] - 1;
    return true;
}

}  // namespace

std::vector<cv::Point2f> qrFinderCentres(const cv::Mat& grey) {
    std::vector<cv::Point2f> centres;
    std::vector<float> widths;
    std::vector<int> weights;
    if (grey.empty()) return centres;
    cv::Mat dark;
    // THRESH_BINARY_INV with maxval 1 makes dark pixels (at or below the Otsu level) 1 and light
    // pixels 0.
    cv::threshold(grey, dark, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);

    std::vector<int> starts, lengths;
    for (int y = 0; y < dark.rows; ++y) {
        const uchar* row = dark.ptr<uchar>(y);
        starts.clear();
        lengths.clear();
        // Splits the row into runs of equal value, recording each run's start and length.
        for (int x = 0; x < dark.cols;) {
            int end = x + 1;
            while (end < dark.cols && row[end] == row[x]) ++end;
            starts.push_back(x);
            lengths.push_back(end - x);
            x = end;
        }
        // Slides a window of five consecutive runs. The run split makes neighbouring runs
        // alternate, so a dark first run gives dark-light-dark-light-dark.
        for (std::size_t i = 0; i + 4 < lengths.size(); ++i) {
            if (!row[starts[i]]) continue;
            const int horizontal[5] = {lengths[i], lengths[i + 1], lengths[i + 2], lengths[i + 3],
                                       lengths[i + 4]};
            if (!finderRatio(horizontal)) continue;
            const int width =
                horizontal[0] + horizontal[1] + horizontal[2] + horizontal[3] + horizontal[4];
            // cx is the middle of the horizontal centre run.
            const int cx = starts[i + 2] + lengths[i + 2] / 2;

            int vertical[5];
            int offset = 0;
            // Checks the column through (cx, y), which must itself be dark.
            if (!runsAlong(dark, cx, y, 0, 1, vertical, offset) || !finderRatio(vertical)) continue;
            const int height = vertical[0] + vertical[1] + vertical[2] + vertical[3] + vertical[4];
            // The vertical extent must stay within half the width of the horizontal one. Width 14
            // allows heights 7 to 21.
            if (std::abs(height - width) > 0.5 * width) continue;
            // y - offset is where the vertical centre run starts, so cy is its middle.
            const int cy = y - offset + vertical[2] / 2;

            int diagonal[5];
            // The diagonal checks count steps, not distances, and finderRatio only compares
            // ratios. offset is overwritten here but not used again.
            if (!runsAlong(dark, cx, cy, 1, 1, diagonal, offset) || !finderRatio(diagonal))
                continue;
            if (!runsAlong(dark, cx, cy, 1, -1, diagonal, offset) || !finderRatio(diagonal))
                continue;

            bool merged = false;
            // Each row crossing the same pattern hits again. A hit within half the larger width of
            // a known centre joins the first such centre.
            for (std::size_t k = 0; k < centres.size(); ++k) {
                const float limit = std::max(widths[k], static_cast<float>(width)) / 2.0f;
                if (std::hypot(centres[k].x - cx, centres[k].y - cy) < limit) {
                    const float n = static_cast<float>(weights[k]);
                    // Running mean weighted by the number of hits already merged, applied to both
                    // the position and the width.
                    centres[k] = (centres[k] * n + cv::Point2f(cx, cy)) / (n + 1.0f);
                    widths[k] = (widths[k] * n + width) / (n + 1.0f);
                    ++weights[k];
                    merged = true;
                    break;
                }
            }
            if (!merged) {
                centres.emplace_back(static_cast<float>(cx), static_cast<float>(cy));
                widths.push_back(static_cast<float>(width));
                weights.push_back(1);
            }
        }
    }
    return centres;
}

bool looksLikeQr(const cv::Mat& grey) {
    // One finder centre alone is not enough to count as a QR code.
    return qrFinderCentres(grey).size() >= 2;
}

}  // namespace barcodefallback
