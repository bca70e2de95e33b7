#include "DotMatrixReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "DotFont.h"

namespace {

// Height the text band is brought to before the dots are looked at.
constexpr double kWorkingHeight = 72.0;
// Blobs per expected character from which a line counts as dot print; solid
// print stays near one per character (broken strokes, the dots of i and j).
constexpr double kDotBlobsPerCharacter = 1.8;
// Below that, down to this many, the lattice decides: a line is dot print
// when its dots fit the font glyphs with at least kLatticeFitScore (solid
// print read as dots stays below 0.7), or at least kSeparatedFitScore where
// the ink dips between neighbouring dots by kDotSeparation or more (solid
// strokes do not dip at all).
constexpr double kLatticeCheckFrom = 0.5;
constexpr float kLatticeFitScore = 0.78f;
constexpr float kSeparatedFitScore = 0.6f;
constexpr float kDotSeparation = 0.015f;
// Expected character width as a share of the text band's height.
constexpr double kCharacterWidthShare = 0.7;
// Tilt searched, degrees either way, and its step.
constexpr double kMaxTilt = 4.0;
constexpr double kTiltStep = 0.25;
// Costs of the cell matching: a dot the glyph has but the image lacks costs
// less than ink where the glyph has none (printers drop dots, they rarely add
// them).
constexpr double kMissingDotCost = 1.0;
constexpr double kExtraDotCost = 1.5;
constexpr double kBlankColumnCost = 0.05;

int percentile(const cv::Mat& grey, double share) {
    int histogram[256] = {};
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* row = grey.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x) ++histogram[row[x]];
    }
    const double wanted = share * grey.total();
    double seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[level];
        if (seen >= wanted) return level;
    }
    return 255;
}

// Rows from the first to the last holding at least 1/25 of the fullest row's
// ink; empty when there is no ink.
cv::Range inkRows(const cv::Mat& mask) {
    cv::Mat counts;
    cv::reduce(mask, counts, 1, cv::REDUCE_SUM, CV_32S);
    int fullest = 0;
    for (int y = 0; y < counts.rows; ++y) fullest = std::max(fullest, counts.at<int>(y));
    if (fullest == 0) return cv::Range(0, 0);
    const int needed = std::max(1, fullest / 25);
    int first = -1, last = -1;
    for (int y = 0; y < counts.rows; ++y) {
        if (counts.at<int>(y) >= needed) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return cv::Range(first, last + 1);
}

cv::Mat otsuMask(const cv::Mat& bright, double sigma) {
    cv::Mat soft, mask;
    cv::GaussianBlur(bright, soft, cv::Size(), sigma);
    cv::threshold(soft, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return mask;
}

std::vector<double> smoothed(const std::vector<double>& values, double sigma) {
    if (sigma < 0.5 || values.empty()) return values;
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    for (int i = -radius; i <= radius; ++i)
        kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
    std::vector<double> out(values.size(), 0.0);
    const int n = static_cast<int>(values.size());
    for (int i = 0; i < n; ++i) {
        double sum = 0, weight = 0;
        for (int k = -radius; k <= radius; ++k) {
            if (i + k < 0 || i + k >= n) continue;
            sum += values[i + k] * kernel[k + radius];
            weight += kernel[k + radius];
        }
        out[i] = sum / weight;
    }
    return out;
}

// The profile less its smooth course (a Gaussian of sigma): what is left
// repeats with the dot pitch, without the slow swell of whole characters.
std::vector<double> detrended(const std::vector<double>& values, double sigma) {
    const std::vector<double> course = smoothed(values, sigma);
    std::vector<double> rest(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) rest[i] = values[i] - course[i];
    return rest;
}

// Linear interpolation of a profile at a fractional position.
double sampleAt(const std::vector<double>& values, double position) {
    if (values.empty()) return 0.0;
    if (position <= 0) return values.front();
    const double last = static_cast<double>(values.size() - 1);
    if (position >= last) return values.back();
    const int i = static_cast<int>(position);
    const double t = position - i;
    return values[i] * (1 - t) + values[i + 1] * t;
}

// The first autocorrelation peak of a profile with a lag in [lowest, highest];
// 0 when there is none.
double autocorrelationPeak(const std::vector<double>& profile, double lowest, double highest) {
    const int n = static_cast<int>(profile.size());
    const double mean = std::accumulate(profile.begin(), profile.end(), 0.0) / std::max(1, n);
    std::vector<double> centred(profile.size());
    for (int i = 0; i < n; ++i) centred[i] = profile[i] - mean;
    const int first = std::max(1, static_cast<int>(std::floor(lowest)));
    const int last = std::min(n - 2, static_cast<int>(std::ceil(highest)) + 1);
    if (last <= first) return 0.0;
    std::vector<double> correlation(last + 2, 0.0);
    for (int lag = first - 1; lag <= last + 1; ++lag) {
        double sum = 0;
        for (int i = 0; i + lag < n; ++i) sum += centred[i] * centred[i + lag];
        correlation[lag] = sum / (n - lag);
    }
    for (int lag = first; lag <= last; ++lag) {
        if (correlation[lag] >= correlation[lag - 1] && correlation[lag] > correlation[lag + 1]) {
            // Parabolic refinement of the peak.
            const double a = correlation[lag - 1], b = correlation[lag], c = correlation[lag + 1];
            const double denominator = a - 2 * b + c;
            const double offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
            const double peak = lag + std::clamp(offset, -0.5, 0.5);
            if (peak >= lowest && peak <= highest) return peak;
        }
    }
    return 0.0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

struct Blob {
    cv::Point2d centre;
    cv::Rect box;
};

// Compact, roughly round blobs no larger than a quarter of the band: single
// dots.
std::vector<Blob> compactBlobs(const cv::Mat& mask, int bandHeight) {
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<Blob> blobs;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (w > bandHeight / 4 || h > bandHeight / 4 || w < 2 || h < 2) continue;
        if (area < 0.4 * w * h || std::max(w, h) > 2 * std::min(w, h)) continue;
        blobs.push_back(
            {{centroids.at<double>(i, 0), centroids.at<double>(i, 1)},
             {stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), w, h}});
    }
    return blobs;
}

// Median distance from each blob to its nearest neighbour along one axis
// (the other axis offset at most a third of the distance); 0 when unknown.
double nearestNeighbourPitch(const std::vector<Blob>& blobs, bool horizontal) {
    std::vector<double> distances;
    for (const Blob& blob : blobs) {
        double nearest = std::numeric_limits<double>::max();
        for (const Blob& other : blobs) {
            const double along =
                horizontal ? other.centre.x - blob.centre.x : other.centre.y - blob.centre.y;
            const double across =
                horizontal ? other.centre.y - blob.centre.y : other.centre.x - blob.centre.x;
            const double distance = std::abs(along);
            if (distance < 1.0 || std::abs(across) > distance / 3) continue;
            nearest = std::min(nearest, distance);
        }
        if (nearest < std::numeric_limits<double>::max()) distances.push_back(nearest);
    }
    return distances.size() >= 3 ? median(distances) : 0.0;
}

// Peaks of a profile: local maxima at least minimumHeight high and at least
// spacing apart (the higher one kept).
std::vector<double> profilePeaks(const std::vector<double>& profile, double minimumHeight,
                                 double spacing) {
    std::vector<int> candidates;
    const int n = static_cast<int>(profile.size());
    for (int i = 1; i + 1 < n; ++i) {
        if (profile[i] >= minimumHeight && profile[i] >= profile[i - 1] &&
            profile[i] > profile[i + 1]) {
            candidates.push_back(i);
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [&profile](int a, int b) { return profile[a] > profile[b]; });
    std::vector<int> kept;
    for (int candidate : candidates) {
        bool near = false;
        for (int other : kept) near = near || std::abs(other - candidate) < spacing;
        if (!near) kept.push_back(candidate);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<double> peaks;
    for (int i : kept) {
        const double a = profile[i - 1], b = profile[i], c = profile[i + 1];
        const double denominator = a - 2 * b + c;
        const double offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
        peaks.push_back(i + std::clamp(offset, -0.5, 0.5));
    }
    return peaks;
}

struct Decoded {
    std::string text;
    double score = 0.0;
};

// Cuts the sampled lattice (rows x columns, values 0 to 1) into character
// cells of the font and spaces.
Decoded decodeLattice(const std::vector<std::vector<double>>& lattice, const DotFont& font) {
    Decoded decoded;
    const int rows = font.rows;
    const int columns = lattice.empty() ? 0 : static_cast<int>(lattice.front().size());
    const int width = font.columns;
    if (columns < 1) return decoded;
    std::vector<double> blankCost(columns, kBlankColumnCost);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) blankCost[c] += lattice[r][c] * kExtraDotCost;
    }
    const double infinity = std::numeric_limits<double>::max() / 4;
    std::vector<double> best(columns + 1, infinity);
    std::vector<int> glyphAt(columns + 1, -1);  // glyph ending here, -1 for a blank column
    best[0] = 0;
    for (int c = 0; c < columns; ++c) {
        if (best[c] >= infinity) continue;
        if (best[c] + blankCost[c] < best[c + 1]) {
            best[c + 1] = best[c] + blankCost[c];
            glyphAt[c + 1] = -1;
        }
        if (c + width > columns) continue;
        for (std::size_t g = 0; g < font.glyphs.size(); ++g) {
            const std::vector<unsigned char>& dots = font.glyphs[g].dots;
            double cost = best[c];
            for (int r = 0; r < rows && cost < best[c + width]; ++r) {
                for (int x = 0; x < width; ++x) {
                    const double value = lattice[r][c + x];
                    cost += dots[r * width + x] ? (1.0 - value) * kMissingDotCost
                                                : value * kExtraDotCost;
                }
            }
            if (cost < best[c + width]) {
                best[c + width] = cost;
                glyphAt[c + width] = static_cast<int>(g);
            }
        }
    }
    // Back from the end: the glyphs and where their cells start.
    std::vector<std::pair<int, int>> cells;  // start column, glyph
    for (int c = columns; c > 0;) {
        if (glyphAt[c] < 0) {
            --c;
        } else {
            cells.emplace_back(c - width, glyphAt[c]);
            c -= width;
        }
    }
    std::reverse(cells.begin(), cells.end());
    if (cells.empty()) return decoded;
    // Blank columns between cells: the usual gap, and spaces beyond it.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        gaps.push_back(cells[i].first - cells[i - 1].first - width);
    }
    double usualGap = 1.0;
    if (!gaps.empty()) {
        std::vector<double> small;
        for (double gap : gaps) {
            if (gap <= width / 2.0) small.push_back(gap);
        }
        if (!small.empty()) usualGap = std::max(1.0, median(small));
    }
    double glyphCost = 0;
    int glyphDots = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            const double gap = cells[i].first - cells[i - 1].first - width;
            const int spaces =
                static_cast<int>(std::floor((gap - usualGap) / (width + usualGap) + 0.5));
            decoded.text.append(std::max(0, spaces), ' ');
        }
        const DotGlyph& glyph = font.glyphs[cells[i].second];
        decoded.text += glyph.character;
        for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < width; ++x) {
                const double value = lattice[r][cells[i].first + x];
                const bool dot = glyph.dots[r * width + x] != 0;
                glyphDots += dot;
                glyphCost += dot ? (1.0 - value) * kMissingDotCost : value * kExtraDotCost;
            }
        }
    }
    decoded.score = std::clamp(1.0 - glyphCost / std::max(1, glyphDots), 0.0, 1.0);
    return decoded;
}

// Ink made bright: it lies on the far side of the median from the
// background's bulk. Empty when the image holds a single grey.
cv::Mat inkBright(const cv::Mat& grey) {
    const int low = percentile(grey, 0.02);
    const int middle = percentile(grey, 0.5);
    const int high = percentile(grey, 0.98);
    if (high - low < 8) return {};
    if (high - middle >= middle - low) return grey;
    return 255 - grey;
}

// How far the ink dips between two neighbouring dots of the lattice: 1 minus
// the median of (ink halfway) / (ink at the two dots), over neighbours both
// inked. Near 0 for strokes, which run on between lattice points.
double dotSeparation(const cv::Mat& soft, const std::vector<std::vector<double>>& lattice,
                     const std::vector<double>& columnX, const std::vector<double>& rowY) {
    auto at = [&soft](double x, double y) {
        const int column = std::clamp(static_cast<int>(std::lround(x)), 0, soft.cols - 1);
        const int row = std::clamp(static_cast<int>(std::lround(y)), 0, soft.rows - 1);
        return static_cast<double>(soft.at<uchar>(row, column));
    };
    std::vector<double> ratios;
    const int rows = static_cast<int>(rowY.size());
    const int columns = static_cast<int>(columnX.size());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (lattice[r][c] < 0.7) continue;
            const double here = at(columnX[c], rowY[r]);
            if (c + 1 < columns && lattice[r][c + 1] >= 0.7) {
                const double there = at(columnX[c + 1], rowY[r]);
                const double between = at((columnX[c] + columnX[c + 1]) / 2, rowY[r]);
                if (here + there > 0) ratios.push_back(2 * between / (here + there));
            }
            if (r + 1 < rows && lattice[r + 1][c] >= 0.7) {
                const double there = at(columnX[c], rowY[r + 1]);
                const double between = at(columnX[c], (rowY[r] + rowY[r + 1]) / 2);
                if (here + there > 0) ratios.push_back(2 * between / (here + there));
            }
        }
    }
    return ratios.size() < 4 ? 0.0 : std::clamp(1.0 - median(ratios), -1.0, 1.0);
}

}  // namespace

std::vector<cv::Rect> DotMatrixReader::findLines(const cv::Mat& grey) {
    std::vector<cv::Rect> lines;
    if (grey.empty() || grey.type() != CV_8UC1 || grey.rows < 4 || grey.cols < 4) return lines;
    const cv::Mat bright = inkBright(grey);
    if (bright.empty()) return lines;
    cv::Mat mask = otsuMask(bright, 1.0);
    // The gaps between dot rows are at most about one and a half dots high:
    // closing over twice the usual blob height joins a line's rows.
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<double> heights;
    for (int i = 1; i < count; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= 2) {
            heights.push_back(stats.at<int>(i, cv::CC_STAT_HEIGHT));
        }
    }
    if (heights.empty()) return lines;
    const int reach = std::max(3, static_cast<int>(2 * median(heights)) + 1);
    cv::Mat closed;
    cv::morphologyEx(mask, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, reach)));
    cv::Mat rowCounts;
    cv::reduce(closed / 255, rowCounts, 1, cv::REDUCE_SUM, CV_32S);
    int fullest = 0;
    for (int y = 0; y < rowCounts.rows; ++y) fullest = std::max(fullest, rowCounts.at<int>(y));
    const int needed = std::max(1, fullest / 50);
    for (int y = 0; y < rowCounts.rows;) {
        if (rowCounts.at<int>(y) < needed) {
            ++y;
            continue;
        }
        const int top = y;
        while (y < rowCounts.rows && rowCounts.at<int>(y) >= needed) ++y;
        const int height = y - top;
        if (height < 5) continue;
        cv::Mat columnCounts;
        cv::reduce(mask.rowRange(top, y), columnCounts, 0, cv::REDUCE_MAX, CV_8U);
        int left = -1, right = -1;
        for (int x = 0; x < columnCounts.cols; ++x) {
            if (columnCounts.at<uchar>(x)) {
                if (left < 0) left = x;
                right = x;
            }
        }
        if (left < 0) continue;
        const int margin = std::max(2, height / 3);
        lines.push_back(cv::Rect(left - margin, top - margin, right - left + 1 + 2 * margin,
                                 height + 2 * margin) &
                        cv::Rect(0, 0, grey.cols, grey.rows));
    }
    return lines;
}

DotMatrixReader::DotMatrixReader(const cv::Mat& grey) {
    if (grey.empty() || grey.type() != CV_8UC1 || grey.rows < 4 || grey.cols < 4) return;
    const cv::Mat bright = inkBright(grey);
    if (bright.empty()) return;
    const cv::Mat roughInk = otsuMask(bright, 1.0);
    const cv::Range rows = inkRows(roughInk);
    if (rows.size() < 4) return;
    // Only the ink and a margin are worked on.
    cv::Mat inkColumns;
    cv::reduce(roughInk.rowRange(rows.start, rows.end), inkColumns, 0, cv::REDUCE_MAX, CV_8U);
    int left = -1, right = -1;
    for (int x = 0; x < inkColumns.cols; ++x) {
        if (inkColumns.at<uchar>(x)) {
            if (left < 0) left = x;
            right = x;
        }
    }
    const int margin = std::max(2, rows.size() / 4);
    origin_ = cv::Rect(left - margin, rows.start - margin, right - left + 1 + 2 * margin,
                       rows.size() + 2 * margin) &
              cv::Rect(0, 0, grey.cols, grey.rows);
    scale_ = std::clamp(kWorkingHeight / rows.size(), 0.25, 8.0);
    cv::Mat scaled;
    cv::resize(bright(origin_), scaled, cv::Size(), scale_, scale_,
               scale_ > 1.0 ? cv::INTER_CUBIC : cv::INTER_AREA);
    // Background: a grey opening wider than any stroke or dot, taken on a
    // quarter-size copy (it is smooth anyway).
    cv::Mat small, background;
    cv::resize(scaled, small, cv::Size(std::max(1, scaled.cols / 4), std::max(1, scaled.rows / 4)),
               0, 0, cv::INTER_AREA);
    const int side = std::max(3, static_cast<int>(kWorkingHeight / 2 * 0.25) | 1);
    cv::morphologyEx(small, background, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
    cv::resize(background, background, scaled.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat flat;
    cv::subtract(scaled, background, flat);
    // Stretch so that the brightest ink (not a single hot pixel) is 255.
    const int top = std::max(1, percentile(flat, 0.995));
    flat.convertTo(ink_, CV_8U, 255.0 / top);
    band_ = cv::Rect(0, 0, ink_.cols, ink_.rows);
    mask_ = blobMask();
    const cv::Range inkBand = inkRows(mask_);
    if (inkBand.size() > 0) band_ = cv::Rect(0, inkBand.start, ink_.cols, inkBand.size());
}

cv::Mat DotMatrixReader::blobMask() const {
    cv::Mat mask = otsuMask(ink_, 1.0);
    // Specks far smaller than the smallest dot are noise.
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const int smallest = std::max(4, static_cast<int>(kWorkingHeight * kWorkingHeight / 1500));
    std::vector<uchar> keep(count, 0);
    for (int i = 1; i < count; ++i) keep[i] = stats.at<int>(i, cv::CC_STAT_AREA) >= smallest;
    for (int y = 0; y < mask.rows; ++y) {
        uchar* row = mask.ptr<uchar>(y);
        const int* label = labels.ptr<int>(y);
        for (int x = 0; x < mask.cols; ++x) row[x] = keep[label[x]] ? 255 : 0;
    }
    return mask;
}

DotMatrixReader::Detection DotMatrixReader::detect() const {
    Detection detection;
    readIfDots(&detection);
    return detection;
}

DotMatrixReader::Reading DotMatrixReader::readIfDots(Detection* result) const {
    Detection detection = countBlobs();
    Reading reading;
    if (detection.dots || detection.blobsPerCharacter >= kLatticeCheckFrom) {
        reading = read();
        detection.latticeScore = reading.score;
        if (!detection.dots) {
            detection.dots =
                reading.score >= kLatticeFitScore ||
                (reading.score >= kSeparatedFitScore && reading.separation >= kDotSeparation);
        }
    }
    if (!detection.dots) reading = Reading();
    if (result) *result = detection;
    return reading;
}

DotMatrixReader::Detection DotMatrixReader::countBlobs() const {
    Detection detection;
    if (ink_.empty()) return detection;
    const cv::Mat& mask = mask_;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int left = mask.cols, right = -1;
    for (int i = 1; i < count; ++i) {
        left = std::min(left, stats.at<int>(i, cv::CC_STAT_LEFT));
        right = std::max(right,
                         stats.at<int>(i, cv::CC_STAT_LEFT) + stats.at<int>(i, cv::CC_STAT_WIDTH));
    }
    if (right <= left || band_.height < 4) return detection;
    const double characters = std::max(1.0, (right - left) / (kCharacterWidthShare * band_.height));
    detection.blobsPerCharacter = (count - 1) / characters;
    detection.dots = detection.blobsPerCharacter >= kDotBlobsPerCharacter;
    return detection;
}

cv::Size2d DotMatrixReader::estimatePitch() const {
    if (ink_.empty() || band_.height < 4) return {};
    // 7 rows span 6.4 to 6.9 pitches, 9 rows 8.4 to 8.9.
    const double lowest = band_.height / 12.0;
    const double highest = band_.height / 4.0;
    auto valid = [&](double pitch) { return pitch >= lowest && pitch <= highest; };
    const cv::Mat& mask = mask_;
    const std::vector<Blob> blobs = compactBlobs(mask, band_.height);
    cv::Mat rowSums, columnSums;
    const cv::Mat band = ink_(band_);
    cv::reduce(band, rowSums, 1, cv::REDUCE_SUM, CV_64F);
    cv::reduce(band, columnSums, 0, cv::REDUCE_SUM, CV_64F);
    const std::vector<double> rowProfile =
        detrended(std::vector<double>(rowSums.begin<double>(), rowSums.end<double>()), highest / 2);
    const std::vector<double> columnProfile = detrended(
        std::vector<double>(columnSums.begin<double>(), columnSums.end<double>()), highest / 2);
    double pitch[2] = {0, 0};  // horizontal, vertical
    const double estimates[2][2] = {
        {nearestNeighbourPitch(blobs, true), autocorrelationPeak(columnProfile, lowest, highest)},
        {nearestNeighbourPitch(blobs, false), autocorrelationPeak(rowProfile, lowest, highest)}};
    for (int axis = 0; axis < 2; ++axis) {
        for (double estimate : estimates[axis]) {
            if (valid(estimate) && (pitch[axis] == 0 || estimate < pitch[axis])) {
                pitch[axis] = estimate;
            }
        }
    }
    return {pitch[0] / scale_, pitch[1] / scale_};
}

DotMatrixReader::Reading DotMatrixReader::read() const {
    Reading reading;
    if (ink_.empty() || band_.height < 8) return reading;
    const cv::Mat& mask = mask_;

    // Tilt: the angle whose row projection of the ink is sharpest.
    std::vector<cv::Point> points;
    cv::findNonZero(mask, points);
    if (points.size() < 20) return reading;
    const std::size_t step = std::max<std::size_t>(1, points.size() / 5000);
    const double centreX = mask.cols / 2.0, centreY = mask.rows / 2.0;
    const int bins = static_cast<int>(std::hypot(mask.cols, mask.rows)) + 2;
    double bestAngle = 0, bestSharpness = -1;
    std::vector<int> histogram(bins);
    for (double angle = -kMaxTilt; angle <= kMaxTilt + 1e-9; angle += kTiltStep) {
        const double radians = angle * CV_PI / 180.0;
        const double sine = std::sin(radians), cosine = std::cos(radians);
        std::fill(histogram.begin(), histogram.end(), 0);
        for (std::size_t i = 0; i < points.size(); i += step) {
            const double y = -(points[i].x - centreX) * sine + (points[i].y - centreY) * cosine;
            const int bin = static_cast<int>(y + bins / 2.0);
            if (bin >= 0 && bin < bins) ++histogram[bin];
        }
        double sharpness = 0;
        for (int count : histogram) sharpness += double(count) * count;
        // Ties go to the smaller tilt.
        if (sharpness > bestSharpness * (1 + 1e-6) ||
            (sharpness >= bestSharpness && std::abs(angle) < std::abs(bestAngle))) {
            bestSharpness = sharpness;
            bestAngle = angle;
        }
    }
    cv::Mat upright = ink_;
    cv::Mat uprightMask = mask;
    if (bestAngle != 0) {
        const cv::Mat rotation =
            cv::getRotationMatrix2D(cv::Point2f(centreX, centreY), bestAngle, 1.0);
        cv::warpAffine(ink_, upright, rotation, ink_.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
        cv::warpAffine(mask, uprightMask, rotation, mask.size(), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    }
    const cv::Range bandRows = inkRows(uprightMask);
    if (bandRows.size() < 8) return reading;
    const double bandHeight = bandRows.size();

    cv::Mat rowSums;
    cv::reduce(upright, rowSums, 1, cv::REDUCE_SUM, CV_64F);
    const std::vector<double> rowProfile =
        smoothed(std::vector<double>(rowSums.begin<double>(), rowSums.end<double>()), 1.0);

    cv::Mat soft;
    double bestScore = -1;
    for (const DotFont& font : DotFont::all()) {
        const int rows = font.rows;
        // Rows: the lattice y0 + k * pitch (k < rows) with the most ink,
        // where the band spans (rows - 1) pitches plus one dot.
        double pitchY = 0, firstRow = 0, bestInk = -1;
        const double smallestPitch = bandHeight / (rows - 1 + 1.0);
        const double largestPitch = bandHeight / (rows - 1 + 0.3);
        for (double pitch = smallestPitch; pitch <= largestPitch; pitch += 0.2) {
            for (double y0 = bandRows.start; y0 <= bandRows.start + 0.6 * pitch; y0 += 0.5) {
                double sum = 0;
                for (int k = 0; k < rows; ++k) sum += sampleAt(rowProfile, y0 + k * pitch);
                if (sum > bestInk) {
                    bestInk = sum;
                    pitchY = pitch;
                    firstRow = y0;
                }
            }
        }
        if (pitchY <= 0) continue;

        // Columns: peaks of the column profile across the dot rows.
        const int top = std::max(0, static_cast<int>(firstRow - pitchY / 2));
        const int bottom =
            std::min(upright.rows, static_cast<int>(firstRow + (rows - 0.5) * pitchY) + 1);
        if (bottom <= top) continue;
        cv::Mat columnSums;
        cv::reduce(upright.rowRange(top, bottom), columnSums, 0, cv::REDUCE_SUM, CV_64F);
        std::vector<double> columnProfile(columnSums.begin<double>(), columnSums.end<double>());
        double pitchX =
            autocorrelationPeak(smoothed(columnProfile, pitchY / 8), 0.6 * pitchY, 1.5 * pitchY);
        if (pitchX <= 0) pitchX = pitchY;
        columnProfile = smoothed(columnProfile, pitchX / 6);
        const double highestColumn = *std::max_element(columnProfile.begin(), columnProfile.end());
        const std::vector<double> peaks =
            profilePeaks(columnProfile, 0.06 * highestColumn, 0.6 * pitchX);
        if (peaks.size() < 2) continue;
        // Lattice numbers of the peaks, left to right: each gap counts in
        // pitches measured between neighbouring columns (the median, so
        // that wide gaps such as spaces do not take on a drift).
        std::vector<double> unitGaps;
        for (std::size_t i = 1; i < peaks.size(); ++i) {
            const double gap = peaks[i] - peaks[i - 1];
            if (gap >= 0.7 * pitchX && gap <= 1.35 * pitchX) unitGaps.push_back(gap);
        }
        const double unitPitch = unitGaps.size() >= 3 ? median(unitGaps) : pitchX;
        std::vector<int> index(peaks.size(), 0);
        for (std::size_t i = 1; i < peaks.size(); ++i) {
            const double gap = peaks[i] - peaks[i - 1];
            index[i] = index[i - 1] + std::max(1, static_cast<int>(std::lround(gap / unitPitch)));
        }
        // Blank lattice columns on either side, so that a glyph whose
        // outer columns are empty (1, ., :) still fits its cell there.
        const int pad = font.columns - 1;
        const int columns = index.back() + 1 + 2 * pad;
        if (columns > 4000) continue;
        std::vector<double> columnX(columns, 0.0);
        for (std::size_t i = 0; i + 1 < peaks.size(); ++i) {
            for (int k = index[i]; k <= index[i + 1]; ++k) {
                const double t = double(k - index[i]) / (index[i + 1] - index[i]);
                columnX[k + pad] = peaks[i] + t * (peaks[i + 1] - peaks[i]);
            }
        }
        for (int k = 0; k < pad; ++k) {
            columnX[k] = peaks.front() - (pad - k) * pitchX;
            columnX[columns - 1 - k] = peaks.back() + (pad - k) * pitchX;
        }
        // Row centres from the lattice fit.
        std::vector<double> rowY(rows);
        for (int k = 0; k < rows; ++k) rowY[k] = firstRow + k * pitchY;

        // Ink at each lattice point: the brightest of a small window of a
        // lightly blurred copy, so that jittered dots are still met.
        if (soft.empty()) cv::GaussianBlur(upright, soft, cv::Size(), 0.12 * kWorkingHeight / 7);
        const int reach = std::max(1, static_cast<int>(0.2 * std::min(pitchX, pitchY)));
        std::vector<std::vector<double>> lattice(rows, std::vector<double>(columns, 0.0));
        std::vector<double> values;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const int cx = static_cast<int>(std::lround(columnX[c]));
                const int cy = static_cast<int>(std::lround(rowY[r]));
                const cv::Rect window =
                    cv::Rect(cx - reach, cy - reach, 2 * reach + 1, 2 * reach + 1) &
                    cv::Rect(0, 0, soft.cols, soft.rows);
                double brightest = 0;
                if (!window.empty()) cv::minMaxLoc(soft(window), nullptr, &brightest);
                lattice[r][c] = brightest;
                values.push_back(brightest);
            }
        }
        // Two levels, dot and no dot, by iterated mean split.
        double threshold = 0.5 * (*std::min_element(values.begin(), values.end()) +
                                  *std::max_element(values.begin(), values.end()));
        double dotLevel = 0, blankLevel = 0;
        for (int iteration = 0; iteration < 20; ++iteration) {
            double above = 0, below = 0;
            int aboveCount = 0, belowCount = 0;
            for (double value : values) {
                if (value > threshold) {
                    above += value;
                    ++aboveCount;
                } else {
                    below += value;
                    ++belowCount;
                }
            }
            if (aboveCount == 0 || belowCount == 0) break;
            dotLevel = above / aboveCount;
            blankLevel = below / belowCount;
            threshold = 0.5 * (dotLevel + blankLevel);
        }
        if (dotLevel - blankLevel < 20) continue;
        for (auto& row : lattice) {
            for (double& value : row) {
                value = std::clamp((value - blankLevel) / (dotLevel - blankLevel), 0.0, 1.0);
            }
        }
        const Decoded decoded = decodeLattice(lattice, font);
        if (!decoded.text.empty() && decoded.score > bestScore) {
            bestScore = decoded.score;
            reading.text = decoded.text;
            reading.score = static_cast<float>(decoded.score);
            reading.fontRows = rows;
            reading.separation = dotSeparation(soft, lattice, columnX, rowY);
        }
    }
    if (reading.text.empty()) return reading;
    // The box of the ink, back in input coordinates.
    const cv::Rect inkBox = cv::boundingRect(points);
    const double back = 1.0 / scale_;
    reading.box = cv::Rect(origin_.x + static_cast<int>(std::floor(inkBox.x * back)),
                           origin_.y + static_cast<int>(std::floor(inkBox.y * back)),
                           static_cast<int>(std::ceil(inkBox.width * back)),
                           static_cast<int>(std::ceil(inkBox.height * back)));
    return reading;
}
