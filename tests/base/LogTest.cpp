#include <gtest/gtest.h>

#include <string>

#include "Log.h"
#include "TestSupport.h"

namespace {

TEST(LogLine, FormatMatchesStationLayout) {
    char line[256];
    LogTime t{2026, 12, 5, 7, 10, 9, 123};
    formatLogLine(line, sizeof line, t, LOG_PROMPT, "RECR", 4812, "first image\n");
    EXPECT_STREQ("26-12-05 07:10:09:123:PROMP:RECR:4812:first image\n", line);
}

TEST(LogLine, LevelNames) {
    const char* names[] = {"TRACE", "DEBUG", "INFOO", "PROMP", "WARNN", "ERROR", "FATAL"};
    for (int level = 1; level <= 7; ++level) EXPECT_STREQ(names[level - 1], logLevelName(level));
}

TEST(AppDir, FollowsTarnwickHome) {
    EXPECT_EQ(testsupport::appDirectory(), std::string(appDir()));
}

}  // namespace
