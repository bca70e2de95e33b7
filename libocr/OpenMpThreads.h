#pragma once

// Controls how many threads Tesseract's OpenMP loops use when started from
// the calling thread. The OpenMP run time reads OMP_THREAD_LIMIT only when it
// is loaded (before main), and Tesseract asks for a fixed thread count in its
// loops, which overrides omp_set_num_threads. What does take effect later is
// the calling thread's "max active levels" setting: at 0 no parallel region
// started from this thread becomes active, so every loop runs on the caller.
// The run time is looked up at run time, so a Tesseract built without OpenMP
// works too (then nothing is changed).

class OpenMpThreads {
public:
    // True when an OpenMP run time is loaded in the process.
    static bool available();
    // singleThreaded true: loops started from the calling thread run on it
    // alone; false: the run time's defaults for this thread come back.
    static void setSingleThreaded(bool singleThreaded);
};
