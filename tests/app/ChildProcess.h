#pragma once

// A program run by a test in an application directory of its own
// (TARNWICK_HOME), with its standard output collected and its end awaited
// with a bound. Killed at destruction if still running.

#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& args, const std::string& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNWICK_HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, args);
        process_.waitForStarted(10000);
    }
    ~ChildProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the output holds text; false when the program ended or the
    // time ran out first.
    bool waitForOutput(const QString& text, int timeoutMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            output_ += QString::fromUtf8(process_.readAll());
            if (output_.contains(text)) return true;
            if (clock.elapsed() > timeoutMs) return false;
            if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) {
                output_ += QString::fromUtf8(process_.readAll());
                return output_.contains(text);
            }
        }
    }
    // The exit code; -1000 while still running after timeoutMs, -2000 after a crash.
    int waitForExit(int timeoutMs = 30000) {
        if (!process_.waitForFinished(timeoutMs)) return -1000;
        output_ += QString::fromUtf8(process_.readAll());
        if (process_.exitStatus() != QProcess::NormalExit) return -2000;
        return process_.exitCode();
    }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    void killHard() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    const QString& output() {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }

private:
    QProcess process_;
    QString output_;
};
