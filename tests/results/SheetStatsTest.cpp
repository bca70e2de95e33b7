/*
 * Checks that SheetStats keeps pass, fail, no-read and drop counts since start and since the last
 * reset, and works out cycle-time figures over a sliding window. It also checks that concurrent
 * recording loses no count, and that statsJson and statsReplyJson give a fixed, compact layout.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SheetStats.h"

namespace {

// A fixed start time in epoch milliseconds, so that every expected timestamp is an exact offset
// from it.
constexpr int64_t kStart = 1796000000000;  // 2026-12-01T...

TEST(SheetStatsTest, CountsPassFailNoReadAndDropsSinceStartAndReset) {
    SheetStats stats(kStart);
    // The arguments are status, no-read flag, cycle milliseconds and result time. Status 0 counts
    // as a pass and -5 as a fail, and a no-read is counted as a fail as well.
    stats.recordResult(0, false, 10.0, kStart + 1);
    stats.recordResult(-5, true, 20.0, kStart + 2);
    stats.recordResult(-5, false, 30.0, kStart + 3);
    stats.recordDropped();
    stats.recordUnlocated();
    stats.recordPublishDropped(4);

    StatsSnapshot s = stats.snapshot();
    EXPECT_EQ(s.sinceStart.inspected, 3u);
    EXPECT_EQ(s.sinceStart.pass, 1u);
    EXPECT_EQ(s.sinceStart.fail, 2u);
    EXPECT_EQ(s.sinceStart.noRead, 1u);
    EXPECT_EQ(s.sinceStart.dropped, 1u);
    EXPECT_EQ(s.sinceStart.unlocated, 1u);
    EXPECT_EQ(s.sinceStart.publishDropped, 4u);
    EXPECT_EQ(s.lastResultUtcMs, kStart + 3);
    EXPECT_EQ(s.cycle.samples, 3u);
    // With samples 10, 20 and 30 the median is the middle one, 20.
    EXPECT_DOUBLE_EQ(s.cycle.p50Ms, 20.0);
    EXPECT_DOUBLE_EQ(s.cycle.maxMs, 30.0);

    // A reset restarts only the since-reset counts and the cycle window. The since-start counts
    // keep growing, so inspected goes from 3 to 4 while since-reset shows 1.
    stats.reset(kStart + 100);
    stats.recordResult(0, false, 5.0, kStart + 101);
    s = stats.snapshot();
    EXPECT_EQ(s.sinceStart.inspected, 4u);
    EXPECT_EQ(s.sinceReset.inspected, 1u);
    EXPECT_EQ(s.sinceReset.fail, 0u);
    EXPECT_EQ(s.sinceReset.dropped, 0u);
    EXPECT_EQ(s.resetUtcMs, kStart + 100);
    EXPECT_EQ(s.startUtcMs, kStart);
    EXPECT_EQ(s.cycle.samples, 1u);
    EXPECT_DOUBLE_EQ(s.cycle.maxMs, 5.0);
}

TEST(SheetStatsTest, CycleFiguresCoverOnlyTheLastThousandFrames) {
    SheetStats stats(kStart);
    // 500 slow frames, then 1000 fast ones: the slow ones leave the window.
    for (int i = 0; i < 500; ++i) stats.recordResult(0, false, 900.0, kStart);
    // After 1500 samples only the last 1000 remain, 0.1 up to 100.0 ms. All 900 ms samples are
    // gone, so the maximum is 100, the median 50 and p95 95, while the inspected count still holds
    // all 1500.
    for (int i = 1; i <= 1000; ++i) stats.recordResult(0, false, i / 10.0, kStart);
    const StatsSnapshot s = stats.snapshot();
    EXPECT_EQ(s.cycle.samples, SheetStats::kCycleWindow);
    EXPECT_NEAR(s.cycle.maxMs, 100.0, 1e-4);
    EXPECT_NEAR(s.cycle.p50Ms, 50.0, 1e-4);
    EXPECT_NEAR(s.cycle.p95Ms, 95.0, 1e-4);
    EXPECT_EQ(s.sinceStart.inspected, 1500u);
}

TEST(SheetStatsTest, NonsenseCycleTimesCountAsZero) {
    SheetStats stats(kStart);
    // A negative or NaN cycle time is stored as 0, so the maximum stays 0 and is not pulled to -3
    // or NaN.
    stats.recordResult(0, false, -3.0, kStart);
    stats.recordResult(0, false, std::numeric_limits<double>::quiet_NaN(), kStart);
    EXPECT_EQ(stats.snapshot().cycle.maxMs, 0.0);
}

TEST(SheetStatsTest, ConcurrentRecordingLosesNothing) {
    SheetStats stats(kStart);
    std::vector<std::thread> threads;
    // Four threads each record 10000 results and drops and take a snapshot every 1000 iterations.
    // Odd iterations fail, so each thread adds 5000 passes, 20000 in all.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                stats.recordResult(i % 2 ? -5 : 0, false, 1.0, kStart);
                stats.recordDropped();
                if (i % 1000 == 0) (void)stats.snapshot();
            }
        });
    for (auto& t : threads) t.join();
    const StatsSnapshot s = stats.snapshot();
    EXPECT_EQ(s.sinceStart.inspected, 40000u);
    EXPECT_EQ(s.sinceStart.pass, 20000u);
    EXPECT_EQ(s.sinceStart.dropped, 40000u);
}

TEST(SheetStatsTest, ReplyIsCompactWithKeysInOrderAndOneDecimal) {
    SheetStats stats(1796083200000);  // 2026-12-01T00:00:00.000Z
    // With two samples, 12.34 and 20.0, p50 comes out as the lower one, written as 12.3, and p95
    // as 20.0.
    stats.recordResult(0, false, 12.34, 1796083200123);
    stats.recordResult(-5, true, 20.0, 1796083201456);
    const std::string expectedCounts =
        "{\"archive_dropped\":0,\"dropped\":0,\"fail\":1,\"inspected\":2,\"noread\":1,"
        "\"pass\":1,\"publish_dropped\":0,\"since\":\"2026-12-01T00:00:00.000Z\","
        "\"unlocated\":0}";
    // statsReplyJson wraps the figures in a data, message and result envelope. Since no reset was
    // made, since_reset and since_start are identical, and both take their "since" time from the
    // start time.
    EXPECT_EQ(statsReplyJson(stats.snapshot()),
              "{\"data\":{\"cycle_ms\":{\"max\":20.0,\"p50\":12.3,\"p95\":20.0,\"samples\":2},"
              "\"last_result\":\"2026-12-01T00:00:01.456Z\",\"since_reset\":" +
                  expectedCounts + ",\"since_start\":" + expectedCounts +
                  "},\"message\":\"\",\"result\":\"PASS\"}");
}

// Before any result, the figures are all 0.0 with no samples, and last_result is an empty string
// instead of a time.
TEST(SheetStatsTest, NoResultYetGivesEmptyTimeAndZeroFigures) {
    SheetStats stats(1796083200000);
    const std::string json = statsJson(stats.snapshot());
    EXPECT_NE(json.find("\"cycle_ms\":{\"max\":0.0,\"p50\":0.0,\"p95\":0.0,\"samples\":0}"),
              std::string::npos);
    EXPECT_NE(json.find("\"last_result\":\"\""), std::string::npos);
}

}  // namespace
