#pragma once

// Turns the operating system's USB device arrivals and removals into one Qt
// signal, deivceChanged, on the GUI thread.

#include <QMetaType>
#include <QObject>
#include <QString>

class QWidget;

enum EVENT_TYPE {
    EVENT_ARRIVAL = 0,
    EVENT_REMOVAL = 1,
};
Q_DECLARE_METATYPE(EVENT_TYPE)

class DeviceNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Handed every native message the main window's event filter sees; the
    // platforms that watch devices by other means ignore it.
    virtual void handleNativeMessage(void* message) = 0;

signals:
    // The name is spelled so on purpose: receivers connect to it by this name.
    void deivceChanged(EVENT_TYPE event, QString deviceId);
};

// Creates the platform's notifier (no parent; owned by the caller) watching
// for USB device changes on behalf of `window`.
DeviceNotifier* createDeviceNotifier(QWidget* window);
