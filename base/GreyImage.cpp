/*
 * Brings images of any depth to 8 bits and then to one grey channel: toGrey turns away shapes it
 * cannot handle and passes the rest through to8Bit. Only three- and four-channel results then go
 * through OpenCV's colour conversion.
 */
#include "GreyImage.h"

#include <opencv2/imgproc.hpp>

cv::Mat to8Bit(const cv::Mat& image) {
    if (image.empty() || image.depth() == CV_8U) return image;
    cv::Mat converted;
    if (image.depth() == CV_16U) {
        // This is fixed scaling, not stretching: 65535 becomes 255 and 32768 becomes 128, whatever
        // range the image really uses.
        image.convertTo(converted, CV_8U, 255.0 / 65535.0);
        return converted;
    }
    cv::Mat source = image;
    // Half floats have no minimum and maximum of their own in OpenCV.
    if (image.depth() == CV_16F) image.convertTo(source, CV_32F);
    cv::normalize(source, converted, 0, 255, cv::NORM_MINMAX, CV_8U);
    return converted;
}

cv::Mat toGrey(const cv::Mat& image) {
    if (image.empty() || image.dims != 2) return cv::Mat();
    const int channels = image.channels();
    if (channels != 1 && channels != 3 && channels != 4) return cv::Mat();
    const cv::Mat eight = to8Bit(image);
    if (channels == 1) return eight;
    cv::Mat grey;
    cv::cvtColor(eight, grey, channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}
