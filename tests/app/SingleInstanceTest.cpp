// The single-instance guard between real processes: hand-over to the running
// instance, a killed instance's leftovers, and the clean exit on signals.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace {

const QString kProbe = QStringLiteral(TARNWICK_PROBE_PATH);

// A probe in a station folder of the test's own, so that its guard key is
// used by nobody else.
class Probe : public ChildProcess {
public:
    explicit Probe(const std::string& home, int waitMs = 30000)
        : ChildProcess(kProbe, {QString::number(waitMs)}, home) {}
    bool waitForLine(const QString& text) { return waitForOutput(text, 20000); }
    int waitForExit() { return ChildProcess::waitForExit(20000); }
};

TEST(SingleInstanceProcess, SecondStartHandsOverAndEnds) {
    const std::string home = testsupport::makeTempDir("instance-handover");
    Probe first(home);
    ASSERT_TRUE(first.waitForLine("role=first serving=1")) << first.output().toStdString();

    Probe second(home);
    EXPECT_EQ(second.waitForExit(), 255);
    EXPECT_TRUE(second.output().contains("role=handedover")) << second.output().toStdString();
    EXPECT_TRUE(first.waitForLine("activated"));
    EXPECT_TRUE(first.running());

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_TRUE(first.output().contains(QStringLiteral("exit signal=%1").arg(SIGTERM)));
}

TEST(SingleInstanceProcess, KilledInstanceLeavesNoLastingGuard) {
    const std::string home = testsupport::makeTempDir("instance-killed");
    {
        Probe killed(home);
        ASSERT_TRUE(killed.waitForLine("role=first serving=1")) << killed.output().toStdString();
        killed.killHard();
    }
    // The segment and the socket file of the killed instance are still
    // there; a short wait makes a start that fails to clear them show up as
    // "alone" instead of hanging the test for 30 s.
    QElapsedTimer clock;
    clock.start();
    Probe next(home, 3000);
    ASSERT_TRUE(next.waitForLine("role=")) << next.output().toStdString();
    EXPECT_TRUE(next.output().contains("role=first serving=1")) << next.output().toStdString();
    EXPECT_LT(clock.elapsed(), 3000);

    Probe third(home, 3000);
    EXPECT_EQ(third.waitForExit(), 255) << third.output().toStdString();
    EXPECT_TRUE(next.waitForLine("activated"));
    EXPECT_TRUE(next.running());

    next.signal(SIGINT);
    EXPECT_EQ(next.waitForExit(), 0);
    EXPECT_TRUE(next.output().contains(QStringLiteral("exit signal=%1").arg(SIGINT)));
}

TEST(SingleInstanceProcess, SeparateStationFoldersDoNotMeet) {
    Probe one(testsupport::makeTempDir("instance-a"));
    Probe other(testsupport::makeTempDir("instance-b"));
    EXPECT_TRUE(one.waitForLine("role=first serving=1"));
    EXPECT_TRUE(other.waitForLine("role=first serving=1"));
}

}  // namespace
