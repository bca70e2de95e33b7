#pragma once

// Generated scenes for the matcher and pipeline tests and benchmarks: a
// textured card with barcodes on it, placed on a cluttered background in a
// known pose. Everything is drawn from seeded random numbers, so a scene is
// the same on every run.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ConfigStore.h"

namespace scene {

// A barcode drawn on the card: its text and where it lies on the card.
struct CodeSpot {
    std::string text;
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::QRCode;
    cv::Rect area;  // card pixels, quiet zone included
};

// Black-on-white symbol of the given size, three channels.
inline cv::Mat makeCode(const std::string& text, ZXing::BarcodeFormat format, cv::Size size) {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(0);
    const ZXing::BitMatrix bits = writer.encode(text, size.width, size.height);
    cv::Mat grey(bits.height(), bits.width(), CV_8UC1);
    for (int y = 0; y < bits.height(); ++y) {
        for (int x = 0; x < bits.width(); ++x) grey.at<uint8_t>(y, x) = bits.get(x, y) ? 0 : 255;
    }
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    if (bgr.size() != size) cv::resize(bgr, bgr, size, 0, 0, cv::INTER_NEAREST);
    return bgr;
}

// Random rectangles, circles, lines and words: plenty of corners for SIFT.
inline void drawClutter(cv::Mat& image, unsigned seed, int shapes, cv::Scalar base) {
    cv::RNG rng(seed);
    image.setTo(base);
    const int w = image.cols;
    const int h = image.rows;
    const int span = std::max(8, std::min(w, h) / 6);
    for (int i = 0; i < shapes; ++i) {
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const cv::Point p(rng.uniform(0, w), rng.uniform(0, h));
        switch (i % 4) {
            case 0:
                cv::rectangle(image, p, p + cv::Point(rng.uniform(4, span), rng.uniform(4, span)),
                              colour, cv::FILLED);
                break;
            case 1:
                cv::circle(image, p, rng.uniform(3, span / 2 + 4), colour, cv::FILLED, cv::LINE_AA);
                break;
            case 2:
                cv::line(image, p, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), colour,
                         rng.uniform(1, 4), cv::LINE_AA);
                break;
            default:
                cv::putText(image, "T" + std::to_string(rng.uniform(100, 999)), p,
                            cv::FONT_HERSHEY_SIMPLEX, rng.uniform(0.4, 1.2), colour, 2,
                            cv::LINE_AA);
                break;
        }
    }
}

// A card of the given size: clutter everywhere except on the code spots,
// which carry their symbols on white.
inline cv::Mat makeCard(cv::Size size, unsigned seed, const std::vector<CodeSpot>& codes) {
    cv::Mat card(size, CV_8UC3);
    drawClutter(card, seed, 90, cv::Scalar(200, 215, 225));
    cv::rectangle(card, cv::Rect(0, 0, size.width, size.height), cv::Scalar(40, 40, 40), 3);
    for (const CodeSpot& spot : codes) {
        card(spot.area).setTo(cv::Scalar::all(255));
        const int quiet = 8;
        const cv::Rect inner(spot.area.x + quiet, spot.area.y + quiet, spot.area.width - 2 * quiet,
                             spot.area.height - 2 * quiet);
        makeCode(spot.text, spot.format, inner.size()).copyTo(card(inner));
    }
    return card;
}

// Background clutter unrelated to any card.
inline cv::Mat makeBackground(cv::Size size, unsigned seed) {
    cv::Mat background(size, CV_8UC3);
    drawClutter(background, seed, 400, cv::Scalar(90, 100, 110));
    return background;
}

// The homography that turns a card by angle degrees about its centre, scales
// it and puts its centre at `centre` in the frame.
inline cv::Mat pose(cv::Size card, cv::Point2d centre, double angleDegrees, double scale = 1.0) {
    const cv::Point2d middle((card.width) / 2.0, (card.height) / 2.0);
    cv::Mat rotation = cv::getRotationMatrix2D(middle, angleDegrees, scale);
    rotation.at<double>(0, 2) += centre.x - middle.x;
    rotation.at<double>(1, 2) += centre.y - middle.y;
    cv::Mat homography = cv::Mat::eye(3, 3, CV_64F);
    rotation.copyTo(homography(cv::Rect(0, 0, 3, 2)));
    return homography;
}

inline std::vector<cv::Point2f> cardCorners(cv::Size card) {
    const float w = static_cast<float>(card.width);
    const float h = static_cast<float>(card.height);
    return {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
}

// The card's corners in the frame for a given pose.
inline std::vector<cv::Point2f> placedCorners(cv::Size card, const cv::Mat& homography) {
    std::vector<cv::Point2f> corners;
    cv::perspectiveTransform(cardCorners(card), corners, homography);
    return corners;
}

// The background with the card drawn on it in the given pose.
inline cv::Mat placeCard(const cv::Mat& background, const cv::Mat& card,
                         const cv::Mat& homography) {
    cv::Mat warped;
    cv::Mat mask;
    cv::warpPerspective(card, warped, homography, background.size(), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT);
    cv::warpPerspective(cv::Mat(card.size(), CV_8UC1, cv::Scalar(255)), mask, homography,
                        background.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    cv::Mat frame = background.clone();
    warped.copyTo(frame, mask);
    return frame;
}

inline double cornerError(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        worst = std::max(worst, std::hypot(double(a[i].x) - b[i].x, double(a[i].y) - b[i].y));
    }
    return worst;
}

// The card most pipeline tests inspect: a textured 400x300 card holding a QR
// code and a Code 128, lying at (200, 150) in the reference pose.
inline const cv::Size kCardSize(400, 300);
inline const cv::Point kCardOrigin(200, 150);

inline const std::vector<CodeSpot>& codes() {
    static const std::vector<CodeSpot> spots = {
        {"TW-0001", ZXing::BarcodeFormat::QRCode, {20, 20, 120, 120}},
        {"CODE128-42", ZXing::BarcodeFormat::Code128, {170, 200, 210, 80}}};
    return spots;
}

inline const cv::Mat& card() {
    static const cv::Mat image = makeCard(kCardSize, 7, codes());
    return image;
}

// A box with the editor's four corners for a rectangle.
inline BoxConfig box(int number, BoxType type, const cv::Rect& r, float scale = 1.0f,
                     int param = 0) {
    BoxConfig b;
    b.number = number;
    b.type = type;
    b.scale = scale;
    b.param = param;
    b.points = {
        {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    return b;
}

// A rectangle moved by an offset.
inline cv::Rect shifted(const cv::Rect& r, cv::Point offset) {
    return r + offset;
}

}  // namespace scene
