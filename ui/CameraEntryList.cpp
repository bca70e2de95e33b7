/*
 * Builds the list a sheet offers for choosing its image source. For folder capture types this is
 * the image folder and its sub-folders; for other types it is the cameras found by enumeration.
 * Each entry carries a display text, a source text and a device name that finds it again later.
 */
#include "CameraEntryList.h"

#include <QCameraInfo>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "CameraEnumeration.h"

bool CameraEntryList::isFolderCapture(int captureType) {
    // Only these two values count as folder capture; any other number, including unknown ones, is
    // treated as a camera.
    return captureType == 1 || captureType == 3;
}

QList<CameraEntry> CameraEntryList::forCaptureType(int captureType, const QString& appDirectory,
                                                   const QString& imageDirSetting) {
    if (isFolderCapture(captureType)) return folderEntries(appDirectory, imageDirSetting);
    // enumerateCameras fills the camera list and the index list side by side. The cameras are then
    // split into description and device-name lists so that cameraEntries can pair all three by
    // position.
    QList<QCameraInfo> cameras;
    QList<int> indexes;
    enumerateCameras(cameras, indexes);
    QStringList descriptions;
    QStringList deviceNames;
    for (const QCameraInfo& camera : cameras) {
        descriptions.append(camera.description());
        deviceNames.append(camera.deviceName());
    }
    return cameraEntries(descriptions, indexes, deviceNames);
}

QList<CameraEntry> CameraEntryList::cameraEntries(const QStringList& descriptions,
                                                  const QList<int>& indexes,
                                                  const QStringList& deviceNames) {
    QList<CameraEntry> entries;
    // Pairing stops at the shortest list. For example, three descriptions, two indexes and three
    // device names give two entries.
    const int count = std::min({descriptions.size(), indexes.size(), deviceNames.size()});
    for (int i = 0; i < count; ++i) {
        // The index becomes decimal text (for example, 2 becomes "2"), and that text is later
        // handed on as the source.
        entries.append(CameraEntry{descriptions[i], QString::number(indexes[i]), deviceNames[i]});
    }
    return entries;
}

QString CameraEntryList::imageDirectory(const QString& appDirectory,
                                        const QString& imageDirSetting) {
    // A blank or whitespace-only setting falls back to "images"; any other setting is used without
    // its surrounding spaces.
    const QString setting =
        imageDirSetting.trimmed().isEmpty() ? QStringLiteral("images") : imageDirSetting.trimmed();
    // A relative setting is resolved against appDirectory, while an absolute one is kept. For
    // example, appDirectory /opt/app with setting " shots " gives /opt/app/shots.
    return QDir::cleanPath(QDir(appDirectory).absoluteFilePath(setting));
}

QList<CameraEntry> CameraEntryList::folderEntries(const QString& appDirectory,
                                                  const QString& imageDirSetting) {
    QList<CameraEntry> entries;
    const QString top = imageDirectory(appDirectory, imageDirSetting);
    // A missing path, or one that is not a folder, yields no entries at all, not even the top
    // folder.
    if (!QFileInfo(top).isDir()) return entries;
    const QDir app(appDirectory);
    auto add = [&](const QString& full) {
        QString text = app.relativeFilePath(full);
        // relativeFilePath of the application folder itself is empty, so that entry is shown as
        // ".".
        if (text.isEmpty()) text = QStringLiteral(".");
        entries.append(CameraEntry{text, full, full});
    };
    // The top folder always comes first, before its sub-folders.
    add(top);
    const QStringList names = QDir(top).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Only direct sub-folders are listed; deeper levels are not walked.
    for (const QString& name : names) add(QDir::cleanPath(top + QLatin1Char('/') + name));
    return entries;
}

QStringList CameraEntryList::texts(const QList<CameraEntry>& entries) {
    QStringList result;
    for (const CameraEntry& entry : entries) result.append(entry.text);
    return result;
}
