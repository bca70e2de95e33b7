/*
 * Checks toGrey and to8Bit. Each table case builds a two-pixel image of one type, converts it, and
 * expects a two-pixel 8-bit single-channel result within one grey level of the expected value. The
 * other tests check three things: 8-bit grey input comes back sharing its pixel buffer, inputs
 * with unusable layouts come back empty, and to8Bit keeps the channel count.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "GreyImage.h"

namespace {

// A 2 x 1 image of the given type from two pixels given per channel.
cv::Mat twoPixels(int type, const cv::Scalar& first, const cv::Scalar& second) {
    // The values go through a CV_64F row so every depth, including float and signed ones, is
    // filled by one convertTo. The reshape turns the row of 2*channels numbers into two pixels of
    // channels each.
    cv::Mat image(1, 2, type);
    const int channels = image.channels();
    cv::Mat values(1, 2 * channels, CV_64F);
    for (int c = 0; c < channels; ++c) {
        values.at<double>(0, c) = first[c];
        values.at<double>(0, channels + c) = second[c];
    }
    values.reshape(channels, 1).convertTo(image, type);
    return image;
}

struct GreyCase {
    const char* name;
    int type;
    cv::Scalar first;
    cv::Scalar second;
    int greyFirst;
    int greySecond;
};

class ToGrey : public ::testing::TestWithParam<GreyCase> {};

TEST_P(ToGrey, GivesEightBitIntensity) {
    const GreyCase& c = GetParam();
    const cv::Mat grey = toGrey(twoPixels(c.type, c.first, c.second));
    ASSERT_EQ(grey.type(), CV_8UC1) << c.name;
    ASSERT_EQ(grey.size(), cv::Size(2, 1)) << c.name;
    // A tolerance of one level absorbs rounding of the weighted sum, for example 255 * 0.114 =
    // 29.07 for pure blue.
    EXPECT_NEAR(grey.at<uchar>(0, 0), c.greyFirst, 1) << c.name;
    EXPECT_NEAR(grey.at<uchar>(0, 1), c.greySecond, 1) << c.name;
}

// BGR weights 0.114, 0.587, 0.299: pure blue 29, pure red 76.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToGrey,
    ::testing::Values(
        GreyCase{"8-bit grey", CV_8UC1, {7}, {200}, 7, 200},
        GreyCase{"8-bit BGR", CV_8UC3, {255, 0, 0}, {0, 0, 255}, 29, 76},
        GreyCase{"8-bit BGRA, alpha ignored", CV_8UC4, {255, 0, 0, 0}, {0, 0, 255, 255}, 29, 76},
        GreyCase{"16-bit grey", CV_16UC1, {65535}, {25700}, 255, 100},
        GreyCase{"16-bit BGR", CV_16UC3, {65535, 0, 0}, {0, 0, 65535}, 29, 76},
        GreyCase{"16-bit BGRA", CV_16UC4, {0, 0, 65535, 0}, {65535, 65535, 65535, 0}, 76, 255},
        // Other depths are stretched from their smallest to their largest value.
        GreyCase{"float grey 0..1", CV_32FC1, {0.25}, {0.75}, 0, 255},
        GreyCase{"double BGR", CV_64FC3, {-1, -1, -1}, {3, 3, 3}, 0, 255},
        GreyCase{"signed 16-bit", CV_16SC1, {-300}, {300}, 0, 255}));

TEST(ToGrey, EightBitGreyIsReturnedItself) {
    const cv::Mat image(4, 4, CV_8UC1, cv::Scalar(9));
    // Equal data pointers show the buffer is shared rather than copied.
    EXPECT_EQ(toGrey(image).data, image.data);
    // A view keeps its own rows.
    const cv::Mat view = image(cv::Rect(1, 1, 2, 2));
    // The 2 x 2 view inside a 4 x 4 image has non-continuous rows, and it is still returned with
    // the same data pointer.
    EXPECT_EQ(toGrey(view).data, view.data);
}

TEST(ToGrey, UnreadableImagesGiveNothing) {
    EXPECT_TRUE(toGrey(cv::Mat()).empty());
    // Two or five channels match neither a grey nor a colour layout, and the three-dimensional Mat
    // has no plain rows and columns, so each gives an empty Mat.
    EXPECT_TRUE(toGrey(cv::Mat(4, 4, CV_8UC2, cv::Scalar(1, 2))).empty());
    EXPECT_TRUE(toGrey(cv::Mat(4, 4, CV_8UC(5))).empty());
    const int sizes[] = {2, 2, 2};
    EXPECT_TRUE(toGrey(cv::Mat(3, sizes, CV_8UC1, cv::Scalar(1))).empty());
}

TEST(To8Bit, KeepsChannelsAndEightBitPixels) {
    const cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(to8Bit(bgr).data, bgr.data);
    const cv::Mat wide(2, 2, CV_16UC3, cv::Scalar(0, 257, 65535));
    const cv::Mat narrow = to8Bit(wide);
    ASSERT_EQ(narrow.type(), CV_8UC3);
    // 16-bit values scale down by 257: 257 becomes 1 and 65535 becomes 255.
    EXPECT_EQ(narrow.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 1, 255));
}

}  // namespace
