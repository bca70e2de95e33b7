/*
 * Scans up to four ports upward from base for one missing from used, and stops early past 65535.
 */
#include "SheetPorts.h"

#include <algorithm>

uint16_t SheetPorts::portForNewSheet(uint16_t base, const std::vector<uint16_t>& used) {
    constexpr int kCandidates = 4;
    constexpr int kHighestPort = 65535;
    for (int offset = 0; offset < kCandidates; ++offset) {
        const int candidate = int(base) + offset;
        if (candidate > kHighestPort) break;
        if (std::find(used.begin(), used.end(), uint16_t(candidate)) == used.end())
            return uint16_t(candidate);
    }
    // Example: base 65534 with 65534 and 65535 both used stops the scan at 65536; 65538 is too
    // high, so base itself comes back.
    const int fallback = int(base) + kCandidates;
    return fallback > kHighestPort ? base : uint16_t(fallback);
}
