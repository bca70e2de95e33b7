#pragma once

// Where the shown frame is saved and under which names. Names come from the
// local time; a name already taken gets "_1", "_2", ... before ".jpg", so a
// snapshot never replaces an earlier one.

#include <QDateTime>
#include <QString>

class SnapshotNaming {
public:
    // <application directory>/snapshot
    static QString snapshotDirectory();
    // "yyyyMMdd_HHmmss_zzz": the remote "snapToLocal" snapshots.
    static QString remoteSnapshotName(const QDateTime& time);
    // "yyyyMMddHHmmss": the Ctrl+S snapshots in the application directory.
    static QString quickSaveName(const QDateTime& time);
    // dir/base.jpg, or the first of dir/base_1.jpg, dir/base_2.jpg, ...
    // that does not exist yet.
    static QString freeJpegPath(const QString& dir, const QString& baseName);
    // name with ".jpg" appended unless it already ends so (any case).
    static QString withJpgSuffix(const QString& name);
};
