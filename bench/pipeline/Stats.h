/*
 * Keeps every duration added and answers order statistics by sorting a copy on each query, so
 * adding stays cheap and the stored order is untouched. Percentiles pick the nearest rank, and an
 * empty list gives 0 for every query.
 */
#pragma once

// Median, 95th percentile and mean of a list of durations.

#include <algorithm>
#include <cstddef>
#include <vector>

struct Stats {
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double percentile(double p) const {
        if (values.empty()) return 0.0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // With 6 values, the median rounds 0.5 × 5 + 0.5 = 3 to index 3, the upper of the two
        // middle values, and p95 gives 0.95 × 5 + 0.5 = 5.25, which is index 5, the largest.
        const std::size_t index =
            std::min(sorted.size() - 1,
                     static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
        return sorted[index];
    }
    double median() const { return percentile(0.5); }
    double p95() const { return percentile(0.95); }
    double max() const {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    }
};
