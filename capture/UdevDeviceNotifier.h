#pragma once

// Linux device notifier: a udev monitor for USB devices, read on the GUI
// thread when its socket becomes readable.

#include <memory>

#include "DeviceNotifier.h"

struct udev;
struct udev_monitor;
class QSocketNotifier;

// The event a udev action stands for: "add" an arrival, "remove" a removal.
// False for every other action (change, bind, unbind, ...) and for null.
bool udevActionToEvent(const char* action, EVENT_TYPE* event);

class UdevDeviceNotifier : public DeviceNotifier {
    Q_OBJECT
public:
    explicit UdevDeviceNotifier(QObject* parent = nullptr);
    ~UdevDeviceNotifier() override;

    // Native messages carry nothing about devices here.
    void handleNativeMessage(void* message) override;

    // False when the monitor could not be set up; the notifier then never fires.
    bool isMonitoring() const { return monitor_ != nullptr; }

private:
    void readDevices();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> socketNotifier_;
};
