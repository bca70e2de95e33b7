#pragma once

// Export and import of the configuration file as a whole, without a screen.

#include <QString>

class ConfigTransfer {
public:
    // Copies source to destination in pieces of 1 MiB, truncating an existing
    // destination. False, with the reason on Qt's debug output, when the
    // source is missing or unreadable, the destination cannot be written, or
    // a read or write falls short.
    static bool copyFile(const QString& source, const QString& destination);

    // Exports the configuration file to the chosen file.
    static bool exportTo(const QString& configPath, const QString& chosenFile);

    // Replaces the configuration file by the chosen one so that it is at
    // every moment either the old file or a complete copy: the chosen file is
    // copied to a temporary file beside the configuration, flushed to disk
    // and renamed over it. False, with the configuration file and its folder
    // as they were, on any failure (an empty chosen file counts as one).
    static bool importFrom(const QString& chosenFile, const QString& configPath);
};
