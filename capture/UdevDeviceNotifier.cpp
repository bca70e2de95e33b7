#include "UdevDeviceNotifier.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

#include "Log.h"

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

UdevDeviceNotifier::UdevDeviceNotifier(QObject* parent) : DeviceNotifier(parent) {
    qRegisterMetaType<EVENT_TYPE>("EVENT_TYPE");
    udev_ = udev_new();
    if (!udev_) {
        LOGE("USBD", "udev_new failed: USB device changes will not be reported\n");
        return;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
        LOGE("USBD", "udev monitor unavailable: USB device changes will not be reported\n");
        if (monitor) udev_monitor_unref(monitor);
        return;
    }
    monitor_ = monitor;
    socketNotifier_ =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(socketNotifier_.get(), &QSocketNotifier::activated, this, [this] { readDevices(); });
    LOGI("USBD", "watching USB device changes\n");
}

UdevDeviceNotifier::~UdevDeviceNotifier() {
    socketNotifier_.reset();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

void UdevDeviceNotifier::handleNativeMessage(void* /*message*/) {}

void UdevDeviceNotifier::readDevices() {
    // The socket does not block: take every change that is waiting.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        EVENT_TYPE event;
        const char* path = udev_device_get_syspath(device);
        const bool known = udevActionToEvent(udev_device_get_action(device), &event);
        const QString deviceId = QString::fromLocal8Bit(path ? path : "");
        udev_device_unref(device);
        if (known) emit deivceChanged(event, deviceId);
    }
}

DeviceNotifier* createDeviceNotifier(QWidget* /*window*/) {
    return new UdevDeviceNotifier();
}
