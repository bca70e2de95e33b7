/*
 * Places the reference card, which carries two barcodes, onto a generated 1280x720 background at a
 * shifted and rotated pose. It then checks that boxes defined on the reference pose decode their
 * codes only after the frame is aligned back. Each case locates the card with ImgMatcher and warps
 * the frame with the RegionPrep routine of its mode, fast or full. The four cases cover two poses
 * under each mode.
 */
#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8  // Result::text() as UTF-8
#endif

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ImgMatcher.h"
#include "RegionPrep.h"
#include "SceneMaker.h"

namespace {

using scene::card;
using scene::codes;
using scene::kCardOrigin;
using scene::kCardSize;

// Boxes drawn on the reference pose: the card itself, then one box per code.
std::vector<BoxConfig> referenceBoxes() {
    // Code areas are relative to the card, so shifting them by kCardOrigin puts them where the
    // codes sit in the reference pose; boxes[1] is the first code.
    return {scene::box(1, BOX_REFIMG, {kCardOrigin, kCardSize}),
            scene::box(2, BOX_BARCODE, scene::shifted(codes()[0].area, kCardOrigin)),
            scene::box(3, BOX_BARCODE, scene::shifted(codes()[1].area, kCardOrigin))};
}

// ZXing reads single-channel luminance here, and grey.step is passed as the row stride; an
// unreadable region yields an empty string, which never equals an expected text.
std::string readCode(const cv::Mat& region) {
    cv::Mat grey;
    cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(grey.data, grey.cols, grey.rows,
                                            ZXing::ImageFormat::Lum, static_cast<int>(grey.step)),
                           hints);
    return result.isValid() ? result.text() : std::string();
}

struct AlignCase {
    int mode;
    double angle;
    double x;
    double y;
};

class AlignedBoxes : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignedBoxes, ReadTheCodesTheyWereDrawnOn) {
    const AlignCase& c = GetParam();
    const cv::Mat background = scene::makeBackground({1280, 720}, 21);
    const cv::Mat frame =
        scene::placeCard(background, card(), scene::pose(kCardSize, {c.x, c.y}, c.angle));
    const std::vector<BoxConfig> boxes = referenceBoxes();

    // In the moved frame the boxes no longer lie on their codes.
    EXPECT_NE(readCode(RegionPrep::cropBox(frame, boxes[1])), "TW-0001");

    ImgMatcher matcher(nullptr, nullptr, nullptr, c.mode);
    std::vector<cv::Point2f> located;
    testing::internal::CaptureStdout();
    // The fast mode uses the matcher instance and the full mode the static match; either way
    // exactly one located card is required before aligning.
    const int found = c.mode == ALIGN_FAST ? matcher.matchFast(frame, card(), located)
                                           : ImgMatcher::match(frame, card(), located);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(found, 1);

    cv::Mat aligned;
    const bool ok = c.mode == ALIGN_FAST
                        ? RegionPrep::alignCoveredBoxes(frame, boxes, located, aligned)
                        : RegionPrep::alignToReference(frame, boxes, located, aligned);
    ASSERT_TRUE(ok);
    EXPECT_EQ(aligned.size(), frame.size());
    EXPECT_EQ(readCode(RegionPrep::cropBox(aligned, boxes[1])), "TW-0001");
    EXPECT_EQ(readCode(RegionPrep::cropBox(aligned, boxes[2])), "CODE128-42");
}

INSTANTIATE_TEST_SUITE_P(Poses, AlignedBoxes,
                         ::testing::Values(AlignCase{ALIGN_FULL, 17.0, 760.4, 420.3},
                                           AlignCase{ALIGN_FULL, -25.0, 640.0, 360.0},
                                           AlignCase{ALIGN_FAST, 17.0, 760.4, 420.3},
                                           AlignCase{ALIGN_FAST, -25.0, 640.0, 360.0}));

}  // namespace
