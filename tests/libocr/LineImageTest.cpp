/*
 * Checks LineImage, which measures the height of the text in a grey line image, reports its
 * polarity and background, and scales the line to a target height. Lines come from
 * textlines::renderLine at known pixel sizes, so the measured height can be compared with the ink
 * box of the same rendering. Further tests add specks and a short dash that must leave the
 * measurement unchanged, and feed images with no text. The last tests pin down scaleFor's rule of
 * keeping 1.0 near the target, and the border of a prepared line.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "LineImage.h"
#include "TextLineRenderer.h"

namespace {

// Converts the rendered line to grey, the form LineImage is given in every test here.
cv::Mat greyLine(const std::string& text, const textlines::LineStyle& style) {
    cv::Mat grey;
    cv::cvtColor(textlines::renderLine(text, style), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

class LineImageHeights : public ::testing::TestWithParam<int> {};

TEST_P(LineImageHeights, TextHeightIsTheInkSpan) {
    for (bool lightOnDark : {false, true}) {
        textlines::LineStyle style;
        style.pixelSize = GetParam();
        style.lightOnDark = lightOnDark;
        const std::string text = "LOT 2024-Jy";
        const LineImage line = LineImage::analyse(greyLine(text, style));
        const int inkHeight = textlines::inkBox(textlines::renderLine(text, style), style).height;
        // The tolerance grows with size: an ink height of 30 allows 2 + 3 = 5 pixels. For light on
        // dark the expected background is 255 - ink, so the background is reported after
        // inversion.
        EXPECT_NEAR(line.textHeight, inkHeight, 2 + inkHeight / 10)
            << "light on dark " << lightOnDark;
        EXPECT_EQ(line.inverted, lightOnDark);
        EXPECT_NEAR(line.background, lightOnDark ? 255 - style.ink : style.paper, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, LineImageHeights, ::testing::Values(14, 20, 40, 72));

TEST(LineImage, StraySpecksDoNotCountAsText) {
    textlines::LineStyle style;
    style.pixelSize = 40;
    cv::Mat grey = greyLine("SN 4711", style);
    // Height of the untouched line. Both specks must leave this reference unchanged.
    const int clean = LineImage::measureTextHeight(grey);
    // Single-pixel specks above and below the text: the median filter removes them.
    grey.at<uchar>(1, 5) = 0;
    grey.at<uchar>(grey.rows - 2, grey.cols - 5) = 0;
    EXPECT_EQ(LineImage::measureTextHeight(grey), clean);
}

TEST(LineImage, ThinRuleFarFromTheTextDoesNotCount) {
    textlines::LineStyle style;
    style.pixelSize = 40;
    // The 40-pixel margin keeps the dash, at rows 3 to 5, well clear of the text.
    style.margin = 40;
    cv::Mat grey = greyLine("SN 4711-0815-AB LOT 2024", style);
    const int clean = LineImage::measureTextHeight(grey);
    // A 3-pixel dash, far less ink per row than a text row holds.
    grey(cv::Rect(10, 3, 3, 3)).setTo(0);
    EXPECT_EQ(LineImage::measureTextHeight(grey), clean);
}

TEST(LineImage, PlainImagesHaveNoText) {
    // A uniform light image, a uniform black image and an empty Mat must all measure 0.
    EXPECT_EQ(LineImage::measureTextHeight(cv::Mat(30, 80, CV_8UC1, cv::Scalar(200))), 0);
    EXPECT_EQ(LineImage::analyse(cv::Mat(30, 80, CV_8UC1, cv::Scalar(0))).textHeight, 0);
    EXPECT_EQ(LineImage::measureTextHeight(cv::Mat()), 0);
}

TEST(LineImage, ScaleIsSkippedWithinFivePercent) {
    // scaleFor(measured, target) gives target / measured, but 1.0 when the two lie within 5%. For
    // a target of 32, both 31 and 33 are about 3% off and stay at 1.0, while 30 is about 6% off
    // and gives 32 / 30 ≈ 1.067. A measured height of 0 gives 1.0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(LineImage::scaleFor(32, 32), 1.0);
    EXPECT_DOUBLE_EQ(LineImage::scaleFor(31, 32), 1.0);
    EXPECT_DOUBLE_EQ(LineImage::scaleFor(33, 32), 1.0);
    EXPECT_DOUBLE_EQ(LineImage::scaleFor(16, 32), 2.0);
    EXPECT_DOUBLE_EQ(LineImage::scaleFor(64, 32), 0.5);
    EXPECT_NEAR(LineImage::scaleFor(30, 32), 32.0 / 30.0, 1e-9);
    EXPECT_DOUBLE_EQ(LineImage::scaleFor(0, 32), 1.0);
}

TEST(LineImage, PreparedLineHasTargetHeightAndBackgroundBorder) {
    textlines::LineStyle style;
    style.pixelSize = 20;
    style.lightOnDark = true;
    const LineImage line = LineImage::analyse(greyLine("EXP 2025-12-31", style));
    ASSERT_GT(line.textHeight, 0);
    const double scale = LineImage::scaleFor(line.textHeight, 32);
    // Scale 32 / textHeight with a 10-pixel border. The two opposite corners lie in that border,
    // so they must hold the background value.
    const cv::Mat prepared = line.prepared(scale, 10);
    EXPECT_NEAR(LineImage::measureTextHeight(prepared), 32, 2);
    EXPECT_EQ(prepared.at<uchar>(0, 0), line.background);
    EXPECT_EQ(prepared.at<uchar>(prepared.rows - 1, prepared.cols - 1), line.background);
    // Dark text on light after inversion.
    EXPECT_GT(line.background, 128);
}

}  // namespace
