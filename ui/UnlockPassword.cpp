/*
 * Compares entered text with the fixed unlock word, exactly.
 */
#include "UnlockPassword.h"

const char UnlockPassword::kWord[] = "Kestrel";

bool UnlockPassword::matches(const QString& entered) {
    return entered == QLatin1String(kWord);
}
