/*
 * Picks the USB cameras out of Qt's camera list. enumerateCameras collects every device name from
 * QCameraInfo::availableCameras, and usbCameraPositions keeps the positions that isUsbCameraDevice
 * accepts. The matching QCameraInfo entries and their positions are then appended in list order.
 * On Linux the decision follows the video4linux node's sysfs device link; elsewhere it rests on
 * the device name alone.
 */
#include "CameraEnumeration.h"

#include <QFileInfo>

#include "Log.h"

#ifdef Q_OS_LINUX
bool isUsbCameraDevice(const QString& deviceName, const QString& sysfsRoot) {
    // /dev/v4l/by-id/... style names are links to the node itself.
    const QFileInfo node(deviceName);
    const QString canonicalNode = node.canonicalFilePath();
    // When the node does not resolve (canonicalFilePath is empty for a path that does not exist),
    // the given name's own file part is looked up in sysfs instead.
    const QString nodeName =
        canonicalNode.isEmpty() ? node.fileName() : QFileInfo(canonicalNode).fileName();
    if (nodeName.isEmpty()) return false;

    const QString device = QFileInfo(sysfsRoot + QStringLiteral("/class/video4linux/") + nodeName +
                                     QStringLiteral("/device"))
                               .canonicalFilePath();
    // An unresolvable device link means there is no sysfs entry for the node, so the camera is not
    // offered.
    if (device.isEmpty()) return false;
    // Judge only the part below the sysfs root, so a root whose own path
    // happens to hold "usb" does not count.
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    // Example: with root /sys and device /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0,
    // the part kept is /devices/..., which holds "usb".
    const QString below = (!root.isEmpty() && device.startsWith(root + QLatin1Char('/')))
                              ? device.mid(root.size())
                              : device;
    return below.contains(QLatin1String("usb"));
}
#else
bool isUsbCameraDevice(const QString& deviceName, const QString& /*sysfsRoot*/) {
    return deviceName.contains(QLatin1String("usb"));
}
#endif

QList<int> usbCameraPositions(const QStringList& deviceNames, const QString& sysfsRoot) {
    QList<int> positions;
    for (int i = 0; i < deviceNames.size(); ++i) {
        if (isUsbCameraDevice(deviceNames.at(i), sysfsRoot)) positions.append(i);
    }
    return positions;
}

void enumerateCameras(QList<QCameraInfo>& cameras, QList<int>& indexes) {
    cameras.clear();
    indexes.clear();
    const QList<QCameraInfo> available = QCameraInfo::availableCameras();
    LOGP("CaQt", "QCameraInfo::availableCameras size %d\n", int(available.size()));
    QStringList deviceNames;
    for (const QCameraInfo& camera : available) {
        LOGP("CaQt", "Camera ID:%s\n", camera.deviceName().toLocal8Bit().constData());
        LOGP("CaQt", "Camera Description:%s\n", camera.description().toLocal8Bit().constData());
        deviceNames.append(camera.deviceName());
    }
    // Each position indexes into `available`, because deviceNames was built from it in the same
    // order.
    for (int position : usbCameraPositions(deviceNames)) {
        cameras.append(available.at(position));
        indexes.append(position);
    }
}
