/*
 * Draws a line of dot-matrix text as a BGR image for the OCR tests. verticalPitch sizes the dot
 * lattice from the style. renderDotLine places each glyph's dots on that lattice in a four-times
 * supersampled image, shrinks it, and then adds tilt, blur, shading and noise in floating point.
 * randomDotStyle draws a damaged style from a caller's RNG. The missing dots, jitter and noise of
 * one rendering all come from a single cv::RNG seeded by style.seed, so equal styles give equal
 * images.
 */
#include "DotLineRenderer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "DotFont.h"

namespace dotlines {

namespace {

// Dots are drawn this many times larger and then shrunk, for smooth edges.
constexpr int kSupersample = 4;

}  // namespace

// Solves textHeight = (rows - 1) * pitch + diameter for pitch, where diameter = dotSize * pitch *
// min(1, widthRatio) because the dot follows the smaller pitch. For example, 7 rows, 32 px,
// dotSize 0.7 and ratio 1 give 32 / 6.7 ≈ 4.78 px; an unknown fontRows counts as 7 rows.
double verticalPitch(const DotStyle& style) {
    const DotFont* font = DotFont::withRows(style.fontRows);
    const int rows = font ? font->rows : 7;
    // textHeight = (rows - 1) * pitch + dot diameter.
    const double diameterShare = style.dotSize * std::min(1.0, style.widthRatio);
    return style.textHeight / (rows - 1 + diameterShare);
}

cv::Mat renderDotLine(const std::string& text, const DotStyle& style) {
    const DotFont* font = DotFont::withRows(style.fontRows);
    // An unknown row count falls back to the first font.
    if (!font) font = &DotFont::all().front();
    const double pitchY = verticalPitch(style);
    const double pitchX = pitchY * style.widthRatio;
    const double diameter = style.dotSize * std::min(pitchX, pitchY);
    const int advance = font->columns + style.gapColumns;
    // Every character, drawn or not, takes font->columns + gapColumns lattice columns, less one
    // trailing gap for the whole line. With a 5-column font and gap 1, "AB" needs 2 * 6 - 1 = 11
    // columns, so the image is 10 * pitchX + diameter wide plus the margin on each side.
    const int columns = std::max(1, static_cast<int>(text.size()) * advance - style.gapColumns);
    const double margin = std::max(6.0, style.textHeight * 0.5);
    const double width = (columns - 1) * pitchX + diameter + 2 * margin;
    const double height = style.textHeight + 2 * margin;

    // Light on dark simply swaps the two grey levels.
    const int paper = style.lightOnDark ? style.ink : style.paper;
    const int ink = style.lightOnDark ? style.paper : style.ink;
    const int s = kSupersample;
    // The canvas sides are rounded up before being scaled by 4, so they divide exactly when the
    // image is shrunk back.
    cv::Mat big(static_cast<int>(std::ceil(height)) * s, static_cast<int>(std::ceil(width)) * s,
                CV_8UC1, cv::Scalar(paper));
    cv::RNG random(style.seed);
    const double radius = diameter / 2;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const DotGlyph* glyph = font->find(text[i]);
        if (!glyph) continue;
        for (int y = 0; y < font->rows; ++y) {
            for (int x = 0; x < font->columns; ++x) {
                if (!glyph->dots[y * font->columns + x]) continue;
                // The RNG is drawn from only when the option is on, so turning missing or jitter
                // on changes every later draw for the same seed, including the noise.
                if (style.missing > 0 && random.uniform(0.0, 1.0) < style.missing) continue;
                // Centres are offset by the margin plus the radius, so the first dot row and
                // column touch the margin edge; characters without a glyph, such as spaces, still
                // take their advance because i counts every character.
                double cx = margin + radius + (i * advance + x) * pitchX;
                double cy = margin + radius + y * pitchY;
                if (style.jitter > 0) {
                    cx += random.gaussian(style.jitter * pitchX);
                    cy += random.gaussian(style.jitter * pitchY);
                }
                // Fixed-point centre and radius (4 fractional bits).
                constexpr int kShift = 4;
                // cv::circle reads the centre and radius as fixed point with kShift fractional
                // bits, so one output pixel is s * 16 = 64 units, which keeps sub-pixel centres;
                // the radius is at least one unit.
                const double unit = s * (1 << kShift);
                cv::circle(big, cv::Point(cvRound(cx * unit), cvRound(cy * unit)),
                           std::max(1, cvRound(radius * unit)), cv::Scalar(ink), cv::FILLED,
                           cv::LINE_AA, kShift);
            }
        }
    }
    cv::Mat grey;
    // INTER_AREA averages each 4x4 block, which gives the dots their anti-aliased edges.
    cv::resize(big, grey, cv::Size(big.cols / s, big.rows / s), 0, 0, cv::INTER_AREA);

    cv::Mat line;
    // Working in float from here on lets shading and noise go outside 0..255; the final convertTo
    // to 8 bits rounds and saturates.
    grey.convertTo(line, CV_32F);
    if (style.angle != 0.0) {
        const cv::Point2f centre(line.cols / 2.0f, line.rows / 2.0f);
        const cv::Mat rotation = cv::getRotationMatrix2D(centre, style.angle, 1.0);
        // Corners that the turn uncovers are filled with the background grey, which after the swap
        // is the actual paper colour.
        cv::warpAffine(line, line, rotation, line.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(paper));
    }
    if (style.blur > 0) cv::GaussianBlur(line, line, cv::Size(), style.blur);
    if (style.shading != 0.0) {
        // A background that darkens (or lightens) from left to right.
        for (int y = 0; y < line.rows; ++y) {
            float* row = line.ptr<float>(y);
            for (int x = 0; x < line.cols; ++x) {
                // Adds shading * (x / cols - 0.5); with shading 40, the left edge drops by 20 and
                // the right edge rises by nearly 20.
                row[x] += static_cast<float>(style.shading * (x / double(line.cols) - 0.5));
            }
        }
    }
    if (style.noise > 0) {
        cv::Mat noise(line.size(), CV_32F);
        // Zero-mean normal noise with a standard deviation of style.noise, drawn from the same
        // seeded RNG after the dots.
        random.fill(noise, cv::RNG::NORMAL, 0, style.noise);
        line += noise;
    }
    cv::Mat out8;
    line.convertTo(out8, CV_8U);
    cv::Mat bgr;
    cv::cvtColor(out8, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

DotStyle randomDotStyle(cv::RNG& random, double textHeight) {
    DotStyle style;
    // cv::RNG::uniform on ints excludes the upper bound, so the 9-row font comes up one time in
    // three, a two-column gap one time in four, and light on dark one time in two.
    style.fontRows = random.uniform(0, 3) == 0 ? 9 : 7;
    style.textHeight = textHeight;
    style.widthRatio = random.uniform(0.85, 1.2);
    style.dotSize = random.uniform(0.4, 0.9);
    style.gapColumns = random.uniform(0, 4) == 0 ? 2 : 1;
    style.lightOnDark = random.uniform(0, 2) == 1;
    if (style.lightOnDark) {
        // Light ink on dark plastic, often faint.
        style.ink = random.uniform(20, 70);
        style.paper = random.uniform(130, 230);
    } else {
        style.ink = random.uniform(10, 90);
        style.paper = random.uniform(170, 245);
    }
    // The blur sigma reaches at most a quarter pixel per 10 px of text height, capped at 1, so at
    // 32 px it is at most 0.8.
    style.blur = random.uniform(0.0, 0.25) * std::min(4.0, textHeight / 10.0);
    style.noise = random.uniform(0.0, 10.0);
    style.shading = random.uniform(-40.0, 40.0);
    style.angle = random.uniform(-3.0, 3.0);
    style.jitter = random.uniform(0.0, 0.06);
    style.missing = random.uniform(0.0, 0.03);
    // Each style gets its own seed, so rendering it never draws from the caller's generator.
    style.seed = static_cast<unsigned>(random.next());
    return style;
}

}  // namespace dotlines
