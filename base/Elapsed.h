#pragma once

// Time measured on the steady clock, for duration logs and benchmarks.

#include <chrono>

// Milliseconds (with fractions) from start until now.
inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
