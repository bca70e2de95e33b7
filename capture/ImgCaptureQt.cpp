/*
 * Opens a Qt camera picked by its enumeration index and sets a CaptureVideoSurface, built with
 * this source, as its viewfinder; close() tears both down.
 */
#include "ImgCaptureQt.h"

#include <QCamera>
#include <cstdlib>

#include "CameraEnumeration.h"
#include "CaptureVideoSurface.h"
#include "Log.h"

ImgCaptureQt::ImgCaptureQt(void* owner, FrameCallback frameCallback, uint32_t rate)
    : ImgCapture(owner, frameCallback, rate) {}

ImgCaptureQt::~ImgCaptureQt() {
    close();
}

int ImgCaptureQt::open(const char* source) {
    const char* text = source ? source : "";
    LOGP("CaQt", "ImgCaptureQt name %s\n", text);
    const int index = std::atoi(text);
    QList<QCameraInfo> cameras;
    QList<int> indexes;
    enumerateCameras(cameras, indexes);
    // The decimal text is matched against the listed indexes, not used as a list position; text
    // that is not a number becomes 0 through std::atoi.
    const int position = indexes.indexOf(index);
    if (position < 0) {
        LOGP("CaQt", "ImgCaptureQt invalid index\n");
        return -1;
    }
    // An unknown index leaves a running camera untouched; only a valid one replaces it.
    close();
    camera_ = std::make_unique<QCamera>(cameras.at(position));
    surface_ = std::make_unique<CaptureVideoSurface>(this);
    camera_->setViewfinder(surface_.get());
    camera_->start();
    return 0;
}

void ImgCaptureQt::close() {
    if (camera_) {
        camera_->stop();
        camera_.reset();
    }
    surface_.reset();
}
