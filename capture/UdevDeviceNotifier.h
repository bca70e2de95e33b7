#pragma once

// Linux device notifier: a udev monitor for USB devices, read on the GUI
// thread when its socket becomes readable.

#include <memory>
#include <string>

#include "DeviceNotifier.h"

class QSocketNotifier;

// The event a udev action stands for: "add" an arrival, "remove" a removal.
// False for every other action (change, bind, unbind, ...) and for null.
bool udevActionToEvent(const char* action, EVENT_TYPE* event);

class UdevDeviceNotifier : public DeviceNotifier {
    Q_OBJECT
public:
    // One device change as the monitor reports it.
    struct DeviceEvent {
        std::string action;   // "add", "remove", ...; empty when there is none
        std::string syspath;  // the device's path under /sys; may be empty
    };

    // Where device changes come from: a descriptor that becomes readable
    // while changes wait, and a read of the next one that never blocks.
    class EventSource {
    public:
        virtual ~EventSource() = default;
        virtual int fd() const = 0;
        // Takes the next waiting change; false when none is waiting.
        virtual bool next(DeviceEvent& event) = 0;
    };

    // Watches USB devices through a udev monitor.
    explicit UdevDeviceNotifier(QObject* parent = nullptr);
    // Watches the given source instead (null: never fires).
    explicit UdevDeviceNotifier(std::unique_ptr<EventSource> source, QObject* parent = nullptr);
    ~UdevDeviceNotifier() override;

    // Native messages carry nothing about devices here.
    void handleNativeMessage(void* message) override;

    // False when the monitor could not be set up; the notifier then never fires.
    bool isMonitoring() const { return source_ != nullptr; }

private:
    // Emits deivceChanged for every waiting arrival and removal.
    void readDevices();

    std::unique_ptr<EventSource> source_;
    std::unique_ptr<QSocketNotifier> socketNotifier_;
};
