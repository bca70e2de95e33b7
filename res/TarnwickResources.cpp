#include "TarnwickResources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerTarnwickResources() {
    Q_INIT_RESOURCE(tarnwick);
}

void initTarnwickResources() {
    static std::once_flag once;
    std::call_once(once, registerTarnwickResources);
}
