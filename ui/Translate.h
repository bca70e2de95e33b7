#pragma once

// The translation lookup for Qt text: inside a QObject subclass a plain tr()
// would find QObject::tr, so widgets call this instead.

#include <QString>

#include "Language.h"

inline QString trText(const char* english) {
    return QString::fromUtf8(::tr(english));
}
