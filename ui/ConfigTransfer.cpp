/*
 * Copies the configuration file out to a chosen file and replaces it from one. Both directions go
 * through copyFile's chunked copy. An import copies into a temporary file beside the
 * configuration, flushes it with fsync, renames it over the configuration and then flushes the
 * folder, so the configuration never appears half-written. Results are logged under the "MAIN"
 * tag.
 */
#include "ConfigTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>
#include <vector>

#include "Log.h"

namespace {

// Data moves in one read and one write per MiB, and the buffer is allocated once per copy.
constexpr qint64 kCopyBufferSize = 1048576;

// Flushes a file's data to the disk; false when the file system refuses.
bool syncFile(const QString& path) {
    // The file is opened read-only only to get a descriptor for fsync, and O_CLOEXEC keeps that
    // descriptor out of child processes. The same call is used on a folder, where the flush makes
    // a completed rename durable.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

bool ConfigTransfer::copyFile(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.exists()) {
        qDebug() << "Source file does not exist!";
        return false;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        qDebug() << "Unable to open source file for reading!";
        return false;
    }
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        in.close();
        qDebug() << "Unable to open destination file for writing!";
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(kCopyBufferSize));
    // Each pass reads up to one buffer and writes it out. got == 0 ends the loop, so an end that
    // atEnd has not yet reported cannot spin forever.
    while (!in.atEnd()) {
        const qint64 got = in.read(buffer.data(), kCopyBufferSize);
        if (got < 0) {
            out.close();
            in.close();
            qDebug() << "Error occurred while reading from source file!";
            return false;
        }
        if (got == 0) break;
        // A short write counts as failure, for example 1048576 bytes read but only 4096 written.
        if (out.write(buffer.data(), got) != got) {
            out.close();
            in.close();
            qDebug() << "Error occurred while writing to destination file!";
            return false;
        }
    }
    out.close();
    in.close();
    // The error is checked after close, so a failure while flushing the last data on close also
    // makes the copy fail.
    return out.error() == QFileDevice::NoError;
}

bool ConfigTransfer::exportTo(const QString& configPath, const QString& chosenFile) {
    const bool copied = copyFile(configPath, chosenFile);
    if (copied) {
        LOGI("MAIN", "configuration exported to %s\n", chosenFile.toUtf8().constData());
    } else {
        LOGE("MAIN", "cannot export the configuration to %s\n", chosenFile.toUtf8().constData());
    }
    return copied;
}

bool ConfigTransfer::importFrom(const QString& chosenFile, const QString& configPath) {
    const QFileInfo chosen(chosenFile);
    // A missing path, a folder or a zero-byte file is refused before anything is created.
    if (!chosen.isFile() || chosen.size() == 0) {
        LOGE("MAIN", "cannot import %s: not a configuration file\n",
             chosenFile.toUtf8().constData());
        return false;
    }
    // The temporary file lives beside the configuration so that the rename
    // stays on one file system and replaces the file in one step.
    QString temporaryPath;
    {
        // QTemporaryFile replaces the trailing XXXXXX with random characters, so two imports never
        // pick the same name.
        QTemporaryFile temporary(configPath + QStringLiteral(".import-XXXXXX"));
        // Auto-removal is off, so the file survives when temporary goes out of scope below. Only
        // its name is kept, and copyFile reopens it with truncation.
        temporary.setAutoRemove(false);
        if (!temporary.open()) {
            LOGE("MAIN", "cannot import %s: cannot create a temporary file beside %s\n",
                 chosenFile.toUtf8().constData(), configPath.toUtf8().constData());
            return false;
        }
        temporaryPath = temporary.fileName();
    }
    // The && chain stops at the first failing step: a failed copy skips the flush and the rename,
    // and a failed flush skips the rename. On POSIX, rename replaces an existing target in one
    // step.
    const bool copied = copyFile(chosenFile, temporaryPath) && syncFile(temporaryPath) &&
                        std::rename(QFile::encodeName(temporaryPath).constData(),
                                    QFile::encodeName(configPath).constData()) == 0;
    if (!copied) {
        // Only the temporary file is removed; the configuration itself is untouched until the
        // rename.
        QFile::remove(temporaryPath);
        LOGE("MAIN", "cannot import %s: the configuration is left as it was\n",
             chosenFile.toUtf8().constData());
        return false;
    }
    const QString folder = QFileInfo(configPath).absolutePath();
    // Flushing the folder records the rename itself. Its result is ignored because the new file is
    // already in place.
    syncFile(folder);
    LOGI("MAIN", "configuration imported from %s\n", chosenFile.toUtf8().constData());
    return true;
}
