#pragma once

// Keeps one running station per application directory. The first instance
// holds a one-byte shared-memory segment and a local server under the key;
// a later start finds the segment, tells the running instance to show its
// window ("Activate") and ends.
//
// A killed instance leaves its segment and its local socket file behind.
// Before creating the segment, a segment whose owner died is released
// (attaching and detaching it drops it once nobody else is attached), and the
// first instance removes a stale socket file before it listens.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QSharedMemory;
class QWidget;

// The window that activate(), the tray icon and a second start show; null
// until start-up has created it.
QWidget* activationWindow();
void setActivationWindow(QWidget* window);
// Shows the window, brings it to the front and restores it when minimised.
void showActivationWindow();

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "Tarnwick Key" for the station in its own folder; a station whose
    // application directory is moved by TARNWICK_HOME gets a key of its own,
    // so that separate station folders (and tests) do not meet.
    static QString defaultKey();

    enum class Role {
        First,       // holds the lock and serves later starts
        HandedOver,  // another instance runs and was told to show itself: end with -1
        Alone,       // runs without the lock or without a server
    };

    // waitMs bounds each wait of a later start for the running instance.
    explicit SingleInstance(const QString& key, int waitMs = 30000);
    ~SingleInstance() override;

    Role role() const { return role_; }
    bool isServing() const;
    QString key() const { return key_; }

    // Drops the segment and closes the server (before a restart and at exit).
    void release();

public slots:
    void activate();
    void handleConnection();
    void handleMessage();
    // True when the running instance got "Activate".
    bool connectToExisting();

signals:
    // A later start asked this instance to show itself.
    void activated();

private:
    void listen();

    std::shared_ptr<QSharedMemory> sharedMemory_;
    std::unique_ptr<QLocalServer> server_;
    QString key_;
    int waitMs_;
    Role role_ = Role::Alone;
};
