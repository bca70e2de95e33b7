/*
 * Tests CaptureVideoSurface, which takes QVideoFrames and hands them on as BGR cv::Mat through an
 * ImgCaptureQt to a FrameRecorder. The fixture declares recorder, capture and surface in that
 * order so that each can point at the one before it; they are destroyed in reverse order. Frames
 * are presented directly, with or without start(), and the tests check pixel order, row direction,
 * row padding, skipped layouts and numbering. The last test checks that the surface leaves a
 * frame's mapping as its sender left it.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>
#include <cstring>

#include "CaptureVideoSurface.h"
#include "FrameRecorder.h"
#include "ImgCaptureQt.h"

namespace {

// One colour per memory row, so each row's colour shows where that row ended up.
const QRgb kRowColours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};

// A 4x3 RGB32 picture whose memory rows are red, green and blue, first row first.
QImage stripes() {
    QImage image(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) image.setPixel(x, y, kRowColours[y]);
    }
    return image;
}

// A CV_8UC3 pixel holds blue, green, red in that order, so expected colours are reordered to
// match.
cv::Vec3b bgr(QRgb colour) {
    return cv::Vec3b(uchar(qBlue(colour)), uchar(qGreen(colour)), uchar(qRed(colour)));
}

class Surface : public ::testing::Test {
protected:
    FrameRecorder recorder;
    ImgCaptureQt capture{&recorder, &FrameRecorder::callback, 30};
    CaptureVideoSurface surface{&capture};
};

TEST_F(Surface, OffersOnlyRgb32) {
    const QList<QVideoFrame::PixelFormat> only{QVideoFrame::Format_RGB32};
    EXPECT_EQ(only, surface.supportedPixelFormats());
    // The same single format is offered for GL texture handles as for no handle.
    EXPECT_EQ(only, surface.supportedPixelFormats(QAbstractVideoBuffer::GLTextureHandle));
}

TEST_F(Surface, TopToBottomFramesComeAsUprightBgr) {
    // No start() call first: a frame presented without a format is taken as top to bottom.
    EXPECT_TRUE(surface.present(QVideoFrame(stripes())));
    ASSERT_EQ(1u, recorder.size());
    const RecordedFrame frame = recorder.frames().front();
    ASSERT_EQ(CV_8UC3, frame.image.type());
    ASSERT_EQ(3, frame.image.rows);
    ASSERT_EQ(4, frame.image.cols);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(bgr(kRowColours[y]), frame.image.at<cv::Vec3b>(y, x));
    }
    EXPECT_EQ(1u, frame.number);
    EXPECT_EQ("1", frame.name);
}

TEST_F(Surface, BottomToTopFramesAreFlippedUpright) {
    QVideoSurfaceFormat format(QSize(4, 3), QVideoFrame::Format_RGB32);
    format.setScanLineDirection(QVideoSurfaceFormat::BottomToTop);
    // The scan-line direction only takes effect through start(), so start comes before present.
    ASSERT_TRUE(surface.start(format));
    EXPECT_TRUE(surface.present(QVideoFrame(stripes())));
    surface.stop();
    ASSERT_EQ(1u, recorder.size());
    const cv::Mat image = recorder.frames().front().image;
    ASSERT_EQ(CV_8UC3, image.type());
    // Memory row 0 (red) is the bottom of the picture.
    EXPECT_EQ(bgr(kRowColours[2]), image.at<cv::Vec3b>(0, 0));
    // The middle row stays green; checking the last column covers the full row width.
    EXPECT_EQ(bgr(kRowColours[1]), image.at<cv::Vec3b>(1, 3));
    EXPECT_EQ(bgr(kRowColours[0]), image.at<cv::Vec3b>(2, 0));
}

TEST_F(Surface, PaddedRowsAndTheFourthByteAreIgnored) {
    // stride = 3 * 4 + 20 = 32 bytes: 12 bytes of pixels, then 20 bytes of padding per row.
    const int width = 3, height = 2, stride = width * 4 + 20;
    QVideoFrame frame(stride * height, QSize(width, height), stride, QVideoFrame::Format_RGB32);
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::WriteOnly));
    // The filler covers the padding bytes too, so any padding read as pixel data would show up as
    // wrong channel values.
    std::memset(frame.bits(), 0xEE, size_t(stride * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uchar* pixel = frame.bits() + y * stride + x * 4;
            // Bytes are written in the order the surface reads them as blue, green, red, followed
            // by the fourth byte, which it ignores.
            pixel[0] = uchar(10 * x);       // blue
            pixel[1] = uchar(100 + y);      // green
            pixel[2] = uchar(200 + x + y);  // red
            pixel[3] = 0x42;
        }
    }
    frame.unmap();
    EXPECT_TRUE(surface.present(frame));
    ASSERT_EQ(1u, recorder.size());
    const cv::Mat image = recorder.frames().front().image;
    ASSERT_EQ(cv::Size(width, height), image.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Every pixel differs: x = 2, y = 1 expects (20, 101, 203).
            EXPECT_EQ(cv::Vec3b(uchar(10 * x), uchar(100 + y), uchar(200 + x + y)),
                      image.at<cv::Vec3b>(y, x));
        }
    }
}

TEST_F(Surface, FramesAreNumberedOnAndOtherLayoutsSkipped) {
    EXPECT_TRUE(surface.present(QVideoFrame(stripes())));
    // Three bytes per pixel would be read past the end as four: skipped.
    EXPECT_TRUE(surface.present(QVideoFrame(stripes().convertToFormat(QImage::Format_RGB888))));
    EXPECT_TRUE(surface.present(QVideoFrame()));  // nothing to map
    EXPECT_TRUE(surface.present(QVideoFrame(stripes())));
    // Skipped frames use up no number, so the two accepted frames are 1 and 2.
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), recorder.numbers());
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), recorder.names());
    EXPECT_EQ(2u, capture.frameCount());
}

TEST_F(Surface, AFrameMappedByItsSenderStaysMapped) {
    QVideoFrame frame(stripes());
    // The sender mapped the frame itself; the surface must read it without unmapping it, so the
    // test unmaps afterwards.
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadOnly));
    EXPECT_TRUE(surface.present(frame));
    EXPECT_TRUE(frame.isMapped());
    frame.unmap();
    EXPECT_EQ(1u, recorder.size());
}

}  // namespace
