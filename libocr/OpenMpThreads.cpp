/*
 * Looks up the OpenMP run time's thread-control functions by symbol name once per process and
 * records the defaults seen at that moment. Callers then switch the calling thread between running
 * alone and those recorded defaults. When either setter is missing, available reports false and
 * setSingleThreaded does nothing.
 */
#include "OpenMpThreads.h"

#include <dlfcn.h>

namespace {

using SetIntFunction = void (*)(int);
using GetIntFunction = int (*)();

struct OpenMpFunctions {
    SetIntFunction setMaxActiveLevels = nullptr;
    GetIntFunction getMaxActiveLevels = nullptr;
    SetIntFunction setNumThreads = nullptr;
    GetIntFunction getMaxThreads = nullptr;
    int defaultMaxActiveLevels = 1;
    int defaultMaxThreads = 1;
};

template <typename Function>
Function lookUp(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

const OpenMpFunctions& functions() {
    // The static local runs this lambda once, on the first call, even if threads race for it; the
    // recorded defaults are those of whichever thread gets there first.
    static const OpenMpFunctions loaded = [] {
        OpenMpFunctions f;
        f.setMaxActiveLevels = lookUp<SetIntFunction>("omp_set_max_active_levels");
        f.getMaxActiveLevels = lookUp<GetIntFunction>("omp_get_max_active_levels");
        f.setNumThreads = lookUp<SetIntFunction>("omp_set_num_threads");
        f.getMaxThreads = lookUp<GetIntFunction>("omp_get_max_threads");
        // Read on a thread that has not changed its own settings yet, these
        // are the process defaults.
        if (f.getMaxActiveLevels) f.defaultMaxActiveLevels = f.getMaxActiveLevels();
        if (f.getMaxThreads) f.defaultMaxThreads = f.getMaxThreads();
        return f;
    }();
    return loaded;
}

}  // namespace

bool OpenMpThreads::available() {
    const OpenMpFunctions& f = functions();
    return f.setMaxActiveLevels && f.setNumThreads;
}

void OpenMpThreads::setSingleThreaded(bool singleThreaded) {
    const OpenMpFunctions& f = functions();
    if (!f.setMaxActiveLevels || !f.setNumThreads) return;
    // Switching back restores the values recorded at the first lookup, not whatever was set just
    // before the switch.
    f.setMaxActiveLevels(singleThreaded ? 0 : f.defaultMaxActiveLevels);
    f.setNumThreads(singleThreaded ? 1 : f.defaultMaxThreads);
}
