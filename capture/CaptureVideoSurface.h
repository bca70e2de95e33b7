#pragma once

// The viewfinder surface of ImgCaptureQt: takes 32-bit RGB camera frames and
// hands them on as upright 8-bit BGR matrices.

#include <QAbstractVideoSurface>
#include <QList>
#include <QVideoFrame>

class ImgCaptureQt;

class CaptureVideoSurface : public QAbstractVideoSurface {
public:
    explicit CaptureVideoSurface(ImgCaptureQt* capture) : capture_(capture) {}

    // Only Format_RGB32, whatever the handle type: bytes blue, green, red and
    // one ignored byte per pixel.
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;

    // Converts the frame to BGR (flipped upright when the surface format runs
    // bottom to top) and delivers it; a frame that cannot be mapped, or whose
    // layout is not 32-bit RGB, is skipped. Always true.
    bool present(const QVideoFrame& frame) override;

private:
    ImgCaptureQt* capture_;
};
