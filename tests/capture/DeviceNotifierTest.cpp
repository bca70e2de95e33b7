#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "UdevDeviceNotifier.h"

namespace {

TEST(DeviceNotifier, UdevActionsMapToArrivalAndRemovalOnly) {
    struct Case {
        const char* action;
        bool reported;
        EVENT_TYPE event;
    };
    for (const Case& c : {Case{"add", true, EVENT_ARRIVAL}, Case{"remove", true, EVENT_REMOVAL},
                          Case{"change", false, EVENT_ARRIVAL}, Case{"bind", false, EVENT_ARRIVAL},
                          Case{"unbind", false, EVENT_ARRIVAL},
                          Case{"offline", false, EVENT_ARRIVAL}, Case{"", false, EVENT_ARRIVAL},
                          Case{"ADD", false, EVENT_ARRIVAL}, Case{nullptr, false, EVENT_ARRIVAL}}) {
        EVENT_TYPE event = EVENT_TYPE(-1);
        EXPECT_EQ(c.reported, udevActionToEvent(c.action, &event))
            << (c.action ? c.action : "null");
        if (c.reported) {
            EXPECT_EQ(c.event, event) << c.action;
        } else {
            EXPECT_EQ(EVENT_TYPE(-1), event);
        }
    }
    EXPECT_EQ(0, int(EVENT_ARRIVAL));
    EXPECT_EQ(1, int(EVENT_REMOVAL));
}

TEST(DeviceNotifier, NativeMessagesPassWithoutEffect) {
    std::unique_ptr<DeviceNotifier> notifier(createDeviceNotifier(nullptr));
    ASSERT_NE(nullptr, notifier);
    EXPECT_EQ(nullptr, notifier->parent());
    QSignalSpy spy(notifier.get(), &DeviceNotifier::deivceChanged);
    ASSERT_TRUE(spy.isValid());
    int message = 0x219;
    notifier->handleNativeMessage(&message);
    notifier->handleNativeMessage(nullptr);
    EXPECT_EQ(0, spy.count());
}

TEST(DeviceNotifier, SignalCarriesEventAndIdAcrossThreads) {
    // Receivers on other threads get the event through a queued connection,
    // which needs the event type registered.
    UdevDeviceNotifier notifier;
    EXPECT_NE(0, QMetaType::type("EVENT_TYPE"));
    QSignalSpy spy(&notifier, &DeviceNotifier::deivceChanged);
    emit notifier.deivceChanged(EVENT_REMOVAL, "/sys/devices/pci0000:00/usb1/1-1");
    ASSERT_EQ(1, spy.count());
    EXPECT_EQ(EVENT_REMOVAL, spy.at(0).at(0).value<EVENT_TYPE>());
    EXPECT_EQ(QString("/sys/devices/pci0000:00/usb1/1-1"), spy.at(0).at(1).toString());
}

}  // namespace
