/*
 * Builds snapshot names and paths: the directory from appDir(), names from two timestamp formats,
 * and a .jpg path that does not exist yet, found by checking the disk.
 */
#include "SnapshotNaming.h"

#include <QFileInfo>

#include "Log.h"

QString SnapshotNaming::snapshotDirectory() {
    // appDir() is read as bytes in the local 8-bit encoding.
    return QString::fromLocal8Bit(appDir()) + QStringLiteral("/snapshot");
}

QString SnapshotNaming::remoteSnapshotName(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
}

QString SnapshotNaming::quickSaveName(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString SnapshotNaming::freeJpegPath(const QString& dir, const QString& baseName) {
    const QString stem = dir + QLatin1Char('/') + baseName;
    QString path = stem + QStringLiteral(".jpg");
    // Example: with a.jpg and a_1.jpg present, n reaches 2 and a_2.jpg is returned.
    for (int n = 1; QFileInfo::exists(path); ++n) {
        path = stem + QLatin1Char('_') + QString::number(n) + QStringLiteral(".jpg");
    }
    return path;
}

QString SnapshotNaming::withJpgSuffix(const QString& name) {
    // "shot.JPG" comes back unchanged; "shot.jpeg" becomes "shot.jpeg.jpg".
    if (name.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)) return name;
    return name + QStringLiteral(".jpg");
}
