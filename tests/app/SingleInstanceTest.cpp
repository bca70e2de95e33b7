// The single-instance guard between real processes: hand-over to the running
// instance, a killed instance's leftovers, and the clean exit on signals.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace {

const QString kProbe = QStringLiteral(TARNWICK_PROBE_PATH);

// One probe process in a station folder of the test's own, so that its
// guard key is used by nobody else.
class Probe {
public:
    explicit Probe(const std::string& home, int waitMs = 30000) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNWICK_HOME"), QString::fromStdString(home));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(kProbe, {QString::number(waitMs)});
    }
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits until the probe has printed a line containing text.
    bool waitForLine(const QString& text, int timeoutMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!output_.contains(text)) {
            if (clock.elapsed() > timeoutMs) return false;
            if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) {
                output_ += QString::fromUtf8(process_.readAllStandardOutput());
                return output_.contains(text);
            }
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
        }
        return true;
    }
    // The exit code, or -1000 when the probe is still running after timeoutMs.
    int waitForExit(int timeoutMs = 20000) {
        if (!process_.waitForFinished(timeoutMs)) return -1000;
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        if (process_.exitStatus() != QProcess::NormalExit) return -2000;
        return process_.exitCode();
    }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    void killHard() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    const QString& output() const { return output_; }

private:
    QProcess process_;
    QString output_;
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
