#pragma once

// The entries of a sheet's camera list. With a camera capture type they are
// the USB cameras of the enumeration; with a folder capture type they are the
// image folder ([debug] img_dir, relative to the application directory,
// "images" when empty) and each of its sub-folders in name order, so that an
// operator or a line controller can switch image sets as it switches cameras.

#include <QList>
#include <QString>
#include <QStringList>

struct CameraEntry {
    QString text;        // shown in the list and named over TCP
    QString source;      // handed to the Recognizer as its source text
    QString deviceName;  // finds the entry again after the list was refilled
};

class CameraEntryList {
public:
    // Capture types 1 and 3 read image folders; every other type a camera.
    static bool isFolderCapture(int captureType);

    // The entries offered for captureType, looked up now.
    static QList<CameraEntry> forCaptureType(int captureType, const QString& appDirectory,
                                             const QString& imageDirSetting);

    // One entry per enumerated camera: its description, its index in
    // decimal and its device name. The three lists run in parallel; extra
    // items of a longer list are ignored.
    static QList<CameraEntry> cameraEntries(const QStringList& descriptions,
                                            const QList<int>& indexes,
                                            const QStringList& deviceNames);

    // The image folder and its sub-folders (hidden ones left out), in name
    // order; empty when the image folder does not exist. Text: the path
    // relative to appDirectory; source and device name: the full path.
    static QList<CameraEntry> folderEntries(const QString& appDirectory,
                                            const QString& imageDirSetting);

    // The full path of the image folder a setting names.
    static QString imageDirectory(const QString& appDirectory, const QString& imageDirSetting);

    // The texts of the entries, in order.
    static QStringList texts(const QList<CameraEntry>& entries);
};
