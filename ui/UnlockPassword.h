#pragma once

// The fixed word that unlocks a locked station (locking needs none).

#include <QString>

class UnlockPassword {
public:
    static const char kWord[];
    // Exact, case-sensitive comparison.
    static bool matches(const QString& entered);
};
