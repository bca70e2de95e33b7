/*
 * Converts each presented 32-bit camera frame into an owned BGR cv::Mat and passes it to the
 * owning ImgCaptureQt through deliverPresentedFrame.
 */
#include "CaptureVideoSurface.h"

#include <QVideoSurfaceFormat>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgCaptureQt.h"

QList<QVideoFrame::PixelFormat> CaptureVideoSurface::supportedPixelFormats(
    QAbstractVideoBuffer::HandleType /*type*/) const {
    return {QVideoFrame::Format_RGB32};
}

bool CaptureVideoSurface::present(const QVideoFrame& frame) {
    // A shallow copy, so that the const frame can be mapped; it is unmapped afterwards only if it
    // was mapped here.
    QVideoFrame copy(frame);
    bool mappedHere = false;
    if (!copy.isReadable()) {
        // A frame that cannot be mapped is dropped but still reported as presented.
        if (!copy.map(QAbstractVideoBuffer::ReadOnly)) return true;
        mappedHere = true;
    }
    const int width = copy.width();
    const int height = copy.height();
    const int stride = copy.bytesPerLine();
    // Reading other layouts as four bytes per pixel would run past the buffer.
    const QVideoFrame::PixelFormat format = copy.pixelFormat();
    const bool layoutOk =
        (format == QVideoFrame::Format_RGB32 || format == QVideoFrame::Format_ARGB32) &&
        width > 0 && height > 0 && copy.bits() && stride >= width * 4 &&
        static_cast<qint64>(copy.mappedBytes()) >= static_cast<qint64>(stride) * height;
    if (layoutOk) {
        const bool bottomToTop =
            surfaceFormat().scanLineDirection() == QVideoSurfaceFormat::BottomToTop;
        // Wraps the mapped bits without copying. cvtColor then writes a separate BGR buffer, so
        // the delivered matrix stays valid after the unmap.
        const cv::Mat bgra(height, width, CV_8UC4, copy.bits(), static_cast<size_t>(stride));
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        if (bottomToTop) cv::flip(bgr, bgr, 0);
        if (capture_) capture_->deliverPresentedFrame(bgr);
    }
    if (mappedHere) copy.unmap();
    return true;
}
