/*
 * Counts results per sheet twice, since construction and since the last reset, and keeps the cycle
 * times of the latest kCycleWindow results in a ring, all behind one mutex. Every recorder bumps
 * both counter sets together, while reset clears only the since-reset set and the ring. snapshot
 * copies the state under the lock and computes the percentiles afterwards on that copy. The free
 * functions format times and milliseconds and build the JSON by hand, keys in ascending order.
 */
#include "SheetStats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

SheetStats::SheetStats(int64_t nowUtcMs) : startUtcMs_(nowUtcMs), resetUtcMs_(nowUtcMs) {}

void SheetStats::recordResult(int32_t status, bool noRead, double cycleMs, int64_t utcMs) {
    // A NaN, infinite or negative cycle time is stored as 0, so neither the ring nor cycleSumMs_
    // can turn non-finite.
    if (!std::isfinite(cycleMs) || cycleMs < 0.0) cycleMs = 0.0;
    std::lock_guard<std::mutex> guard(lock_);
    // Both sets get the same increments and reset only zeroes sinceReset_, so each since-reset
    // count stays at or below its since-start count.
    for (StatsCounters* c : {&sinceStart_, &sinceReset_}) {
        ++c->inspected;
        if (status == 0)
            ++c->pass;
        else
            ++c->fail;
        if (noRead) ++c->noRead;
    }
    cycles_[cycleNext_] = static_cast<float>(cycleMs);
    // The ring wraps: with 1000 slots the 1001st result overwrites slot 0, while cycleCount_ stays
    // at 1000.
    cycleNext_ = (cycleNext_ + 1) % kCycleWindow;
    if (cycleCount_ < kCycleWindow) ++cycleCount_;
    lastResultUtcMs_ = utcMs;
    // reset leaves this sum alone, so it covers every result since construction, unlike the ring.
    cycleSumMs_ += cycleMs;
}

void SheetStats::add(uint64_t StatsCounters::*counter, uint64_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    sinceStart_.*counter += count;
    sinceReset_.*counter += count;
}

void SheetStats::recordDropped() {
    add(&StatsCounters::dropped, 1);
}
void SheetStats::recordUnlocated() {
    add(&StatsCounters::unlocated, 1);
}
void SheetStats::recordPublishDropped(uint64_t count) {
    add(&StatsCounters::publishDropped, count);
}
void SheetStats::recordArchiveDropped(uint64_t count) {
    add(&StatsCounters::archiveDropped, count);
}

void SheetStats::reset(int64_t nowUtcMs) {
    std::lock_guard<std::mutex> guard(lock_);
    sinceReset_ = StatsCounters{};
    // Restarting at slot 0 means slots 0 to cycleCount_-1 hold only times recorded after the
    // reset; older values beyond them are never read.
    cycleCount_ = 0;
    cycleNext_ = 0;
    resetUtcMs_ = nowUtcMs;
}

StatsSnapshot SheetStats::snapshot() const {
    StatsSnapshot out;
    std::vector<float> window;
    {
        std::lock_guard<std::mutex> guard(lock_);
        out.sinceStart = sinceStart_;
        out.sinceReset = sinceReset_;
        out.startUtcMs = startUtcMs_;
        out.resetUtcMs = resetUtcMs_;
        out.lastResultUtcMs = lastResultUtcMs_;
        out.cycleSumMs = cycleSumMs_;
        // The first cycleCount_ slots are exactly the valid ones whether or not the ring has
        // wrapped; sorting happens on this copy once the lock is released.
        window.assign(cycles_.begin(), cycles_.begin() + cycleCount_);
    }
    out.cycle.samples = static_cast<uint32_t>(window.size());
    if (!window.empty()) {
        // Nearest-rank percentiles.
        auto rank = [&](double p) {
            // ceil(p·n) is clamped to 1..n, then made zero-based. With n = 3, p50 gives ceil(1.5)
            // = 2, index 1, the middle value; p95 gives ceil(2.85) = 3, index 2, the largest.
            std::size_t index = static_cast<std::size_t>(std::ceil(p * window.size()));
            index = std::min(std::max<std::size_t>(index, 1), window.size()) - 1;
            // Reordering the copy is harmless, since each call selects over the whole range again.
            std::nth_element(window.begin(), window.begin() + index, window.end());
            return static_cast<double>(window[index]);
        };
        out.cycle.p50Ms = rank(0.50);
        out.cycle.p95Ms = rank(0.95);
        out.cycle.maxMs = *std::max_element(window.begin(), window.end());
    }
    return out;
}

int64_t utcNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utcIsoText(int64_t utcMs) {
    // Zero means no result yet, so last_result shows an empty string until the first one; the
    // guard also keeps the millisecond remainder in 0..999.
    if (utcMs <= 0) return std::string();
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(utcMs % 1000));
    return text;
}

std::string millisecondsText(double ms) {
    if (!std::isfinite(ms) || ms < 0.0) ms = 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

namespace {

std::string countersJson(const StatsCounters& c, int64_t sinceUtcMs) {
    // Keys in ascending order.
    std::string out = "{";
    out += "\"archive_dropped\":" + std::to_string(c.archiveDropped);
    out += ",\"dropped\":" + std::to_string(c.dropped);
    out += ",\"fail\":" + std::to_string(c.fail);
    out += ",\"inspected\":" + std::to_string(c.inspected);
    out += ",\"noread\":" + std::to_string(c.noRead);
    out += ",\"pass\":" + std::to_string(c.pass);
    out += ",\"publish_dropped\":" + std::to_string(c.publishDropped);
    out += ",\"since\":\"" + utcIsoText(sinceUtcMs) + "\"";
    out += ",\"unlocated\":" + std::to_string(c.unlocated);
    out += "}";
    return out;
}

}  // namespace

std::string statsJson(const StatsSnapshot& s) {
    std::string out = "{\"cycle_ms\":{";
    out += "\"max\":" + millisecondsText(s.cycle.maxMs);
    out += ",\"p50\":" + millisecondsText(s.cycle.p50Ms);
    out += ",\"p95\":" + millisecondsText(s.cycle.p95Ms);
    out += ",\"samples\":" + std::to_string(s.cycle.samples);
    out += "},\"last_result\":\"" + utcIsoText(s.lastResultUtcMs) + "\"";
    out += ",\"since_reset\":" + countersJson(s.sinceReset, s.resetUtcMs);
    out += ",\"since_start\":" + countersJson(s.sinceStart, s.startUtcMs);
    out += "}";
    return out;
}

std::string statsReplyJson(const StatsSnapshot& snapshot) {
    // The reply always reports PASS with an empty message; only the data object varies.
    return "{\"data\":" + statsJson(snapshot) + ",\"message\":\"\",\"result\":\"PASS\"}";
}
