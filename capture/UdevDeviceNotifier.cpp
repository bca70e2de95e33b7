/*
 * Turns USB device arrivals and removals, reported by a udev netlink monitor, into deivceChanged
 * signals on the Qt event loop. An EventSource supplies a pollable descriptor and non-blocking
 * reads. The udev-backed source built by open() is handed to the notifier, which watches its
 * descriptor with a QSocketNotifier. Each time the socket turns readable, readDevices drains every
 * waiting event and emits only for "add" and "remove" actions. A source that failed to open leaves
 * the notifier silent.
 */
#include "UdevDeviceNotifier.h"

#include <libudev.h>

#include <QPointer>
#include <QSocketNotifier>
#include <cstring>

#include "Log.h"

namespace {

// USB device changes read from a udev monitor's netlink socket.
class UdevMonitorSource : public UdevDeviceNotifier::EventSource {
public:
    // Null, logged, when the monitor cannot be set up.
    static std::unique_ptr<UdevMonitorSource> open() {
        // Created before the udev handles so that each early return releases whatever was already
        // allocated through the destructor.
        std::unique_ptr<UdevMonitorSource> source(new UdevMonitorSource);
        source->udev_ = udev_new();
        if (!source->udev_) {
            LOGE("USBD", "udev_new failed: USB device changes will not be reported\n");
            return nullptr;
        }
        source->monitor_ = udev_monitor_new_from_netlink(source->udev_, "udev");
        udev_monitor* monitor = source->monitor_;
        // Any failing step discards the partial source, including a negative descriptor that no
        // socket notifier could watch; the filter keeps whole USB devices only.
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
            LOGE("USBD", "udev monitor unavailable: USB device changes will not be reported\n");
            return nullptr;
        }
        return source;
    }

    ~UdevMonitorSource() override {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }
    UdevMonitorSource(const UdevMonitorSource&) = delete;
    UdevMonitorSource& operator=(const UdevMonitorSource&) = delete;

    int fd() const override { return udev_monitor_get_fd(monitor_); }

    // The monitor's socket does not block.
    bool next(UdevDeviceNotifier::DeviceEvent& event) override {
        // Null when nothing is waiting, which ends the caller's drain loop.
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) return false;
        const char* action = udev_device_get_action(device);
        const char* path = udev_device_get_syspath(device);
        // A null action or path becomes an empty string; an empty action matches neither "add" nor
        // "remove" and is dropped by the caller.
        event.action = action ? action : "";
        event.syspath = path ? path : "";
        // The strings are copied into event before the unref, because the device owns them.
        udev_device_unref(device);
        return true;
    }

private:
    UdevMonitorSource() = default;

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace

bool udevActionToEvent(const char* action, EVENT_TYPE* event) {
    if (!action) return false;
    if (std::strcmp(action, "add") == 0) {
        *event = EVENT_ARRIVAL;
        return true;
    }
    if (std::strcmp(action, "remove") == 0) {
        *event = EVENT_REMOVAL;
        return true;
    }
    return false;
}

UdevDeviceNotifier::UdevDeviceNotifier(QObject* parent)
    : UdevDeviceNotifier(UdevMonitorSource::open(), parent) {
    if (source_) LOGI("USBD", "watching USB device changes\n");
}

UdevDeviceNotifier::UdevDeviceNotifier(std::unique_ptr<EventSource> source, QObject* parent)
    : DeviceNotifier(parent), source_(std::move(source)) {
    // Registration lets EVENT_TYPE travel through queued signal connections.
    qRegisterMetaType<EVENT_TYPE>("EVENT_TYPE");
    // Without a source no socket notifier is made, so readDevices never runs with a null source_.
    if (!source_) return;
    socketNotifier_ = std::make_unique<QSocketNotifier>(source_->fd(), QSocketNotifier::Read);
    connect(socketNotifier_.get(), &QSocketNotifier::activated, this, [this] { readDevices(); });
}

UdevDeviceNotifier::~UdevDeviceNotifier() {
    // The socket notifier goes first so it stops watching the descriptor before the monitor that
    // owns it is released.
    socketNotifier_.reset();
    source_.reset();
}

void UdevDeviceNotifier::handleNativeMessage(void* /*message*/) {}

void UdevDeviceNotifier::readDevices() {
    // A receiver may run a nested event loop and delete this notifier there.
    const QPointer<UdevDeviceNotifier> alive(this);
    DeviceEvent event;
    // Draining until next() returns false empties the socket within one activation.
    while (source_->next(event)) {
        EVENT_TYPE type;
        if (!udevActionToEvent(event.action.c_str(), &type)) continue;
        emit deivceChanged(type, QString::fromLocal8Bit(event.syspath.c_str()));
        // Once a receiver has deleted this notifier, source_ is gone, so the loop must stop before
        // calling next() again.
        if (!alive) return;
    }
}

DeviceNotifier* createDeviceNotifier(QWidget* /*window*/) {
    return new UdevDeviceNotifier();
}
