#pragma once

// The counters of one sheet: frames inspected, passed, failed, read nothing,
// dropped before inspection, whose reference was not located, and results
// that could not be handed on (publishing); cycle times (frame delivery to
// result) over the last frames. Fed from the engine threads on every result,
// read by the TCP server, the publisher and the web view: thread-safe,
// constant memory, a few hundred nanoseconds per record.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

struct StatsCounters {
    uint64_t inspected = 0;
    uint64_t pass = 0;
    uint64_t fail = 0;
    uint64_t noRead = 0;
    uint64_t dropped = 0;
    uint64_t unlocated = 0;
    uint64_t publishDropped = 0;
    uint64_t archiveDropped = 0;
};

struct CycleSummary {
    uint32_t samples = 0;  // frames the figures below are taken over
    double p50Ms = 0.0;
    double p95Ms = 0.0;
    double maxMs = 0.0;
};

struct StatsSnapshot {
    StatsCounters sinceStart;
    StatsCounters sinceReset;
    CycleSummary cycle;           // over the last kCycleWindow frames since the reset
    int64_t startUtcMs = 0;       // when the counters were created
    int64_t resetUtcMs = 0;       // last reset, or the start
    int64_t lastResultUtcMs = 0;  // 0 before the first result
    double cycleSumMs = 0.0;      // of every frame since the start
};

class SheetStats {
public:
    static constexpr uint32_t kCycleWindow = 1000;

    explicit SheetStats(int64_t nowUtcMs);

    // One inspected frame. status 0 is a pass; any other a fail.
    void recordResult(int32_t status, bool noRead, double cycleMs, int64_t utcMs);
    // A frame the pipeline could not take ("Images overflow").
    void recordDropped();
    // A frame whose reference image was not located.
    void recordUnlocated();
    void recordPublishDropped(uint64_t count);
    void recordArchiveDropped(uint64_t count);

    void reset(int64_t nowUtcMs);
    StatsSnapshot snapshot() const;

private:
    void add(uint64_t StatsCounters::*counter, uint64_t count);

    mutable std::mutex lock_;
    StatsCounters sinceStart_;
    StatsCounters sinceReset_;
    std::array<float, kCycleWindow> cycles_{};
    uint32_t cycleCount_ = 0;  // valid entries
    uint32_t cycleNext_ = 0;   // next slot to write
    int64_t startUtcMs_;
    int64_t resetUtcMs_;
    int64_t lastResultUtcMs_ = 0;
    double cycleSumMs_ = 0.0;
};

// "2026-12-12T20:31:07.123Z"; "" for 0.
std::string utcIsoText(int64_t utcMs);
// Milliseconds since the epoch, now.
int64_t utcNowMs();
// A figure in milliseconds with one decimal: "12.3".
std::string millisecondsText(double ms);

// {"data":{...},"message":"","result":"PASS"}: the reply to "getStats", keys
// in ascending order, counts as integers, milliseconds with one decimal.
std::string statsReplyJson(const StatsSnapshot& snapshot);
// The "data" object alone, as published and served.
std::string statsJson(const StatsSnapshot& snapshot);
