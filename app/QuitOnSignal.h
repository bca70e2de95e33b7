#pragma once

// Ends the event loop with code 0 on SIGTERM and SIGINT, as a service manager
// or Ctrl+C in a terminal expects. The signal handler only writes the signal
// number into a pipe; the GUI thread reads it through a socket notifier and
// quits there, so that everything is torn down by the normal exit path.

#include <QObject>
#include <memory>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM and SIGINT. One object per process.
    explicit QuitOnSignal(QObject* parent = nullptr);
    // Restores the default handlers.
    ~QuitOnSignal() override;

    bool isInstalled() const { return notifier_ != nullptr; }
    // The signal that ended the loop, 0 while none came.
    int receivedSignal() const { return received_; }

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};
