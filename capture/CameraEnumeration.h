#pragma once

// Which cameras the station offers: the USB cameras among those Qt reports,
// each with its position in Qt's full camera list. That position, written in
// decimal, identifies the camera in the sheet's camera list, in the source
// text of ImgCaptureQt::open and in the stored per-sheet camera index.

#include <QCameraInfo>
#include <QList>
#include <QString>
#include <QStringList>

// Fills `cameras` and `indexes` (cleared first) with the offered cameras and
// their positions in QCameraInfo::availableCameras().
void enumerateCameras(QList<QCameraInfo>& cameras, QList<int>& indexes);

// Positions in `deviceNames` (Qt's device names, in list order) of the
// cameras that sit on a USB bus.
QList<int> usbCameraPositions(const QStringList& deviceNames,
                              const QString& sysfsRoot = QStringLiteral("/sys"));

// Whether the camera Qt names `deviceName` is a USB camera. On Linux the name
// is a device node (/dev/videoN); the camera is a USB one when its sysfs
// device (<sysfsRoot>/class/video4linux/videoN/device, links resolved) lies
// below a USB bus. Elsewhere the device name itself carries "usb".
bool isUsbCameraDevice(const QString& deviceName,
                       const QString& sysfsRoot = QStringLiteral("/sys"));
