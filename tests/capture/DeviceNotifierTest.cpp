#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
        // Started from either value, so that an unreported action is seen to
        // leave the event alone.
        for (const EVENT_TYPE start : {EVENT_ARRIVAL, EVENT_REMOVAL}) {
            EVENT_TYPE event = start;
            EXPECT_EQ(c.reported, udevActionToEvent(c.action, &event))
                << (c.action ? c.action : "null");
            EXPECT_EQ(c.reported ? c.event : start, event) << (c.action ? c.action : "null");
        }
    }
    EXPECT_EQ(0, int(EVENT_ARRIVAL));
    EXPECT_EQ(1, int(EVENT_REMOVAL));
}

// Device changes fed through one end of a socket pair, one datagram per
// change ("action\npath"; no line break: no action), read by the notifier
// from the other end as it reads the udev monitor's socket.
class SocketPairSource : public UdevDeviceNotifier::EventSource {
public:
    explicit SocketPairSource(int fd) : fd_(fd) {}
    ~SocketPairSource() override { close(fd_); }
    int fd() const override { return fd_; }
    bool next(UdevDeviceNotifier::DeviceEvent& event) override {
        char buffer[512];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return false;
        const std::string text(buffer, std::size_t(n));
        const auto lineBreak = text.find('\n');
        event.action = lineBreak == std::string::npos ? std::string() : text.substr(0, lineBreak);
        event.syspath = lineBreak == std::string::npos ? text : text.substr(lineBreak + 1);
        return true;
    }

private:
    int fd_;
};

class UdevEvents : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds));
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        notifier_ = new UdevDeviceNotifier(std::make_unique<SocketPairSource>(readEnd_));
    }
    void TearDown() override {
        delete notifier_;
        close(writeEnd_);
    }
    void send(const std::string& datagram) {
        ASSERT_EQ(ssize_t(datagram.size()), ::send(writeEnd_, datagram.data(), datagram.size(), 0));
    }
    // True while a change waits unread on the notifier's end.
    bool pending() const {
        char byte;
        return recv(readEnd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

    int readEnd_ = -1;
    int writeEnd_ = -1;
    UdevDeviceNotifier* notifier_ = nullptr;
};

using Signal = std::pair<EVENT_TYPE, QString>;

std::vector<Signal> signalsOf(const QSignalSpy& spy) {
    std::vector<Signal> result;
    for (const QList<QVariant>& arguments : spy)
        result.emplace_back(arguments.at(0).value<EVENT_TYPE>(), arguments.at(1).toString());
    return result;
}

// Everything waiting is read at once: arrivals and removals become signals
// in their order, every other action is passed over without ending the read.
TEST_F(UdevEvents, AddAndRemoveSignalledOtherActionsSkipped) {
    ASSERT_TRUE(notifier_->isMonitoring());
    QSignalSpy spy(notifier_, &DeviceNotifier::deivceChanged);
    send("change\n/sys/devices/usb1/1-1");
    send("add\n/sys/devices/usb1/1-2");
    send("bind\n/sys/devices/usb1/1-2");
    send("/sys/devices/usb1/1-3");  // no action at all
    send("remove\n/sys/devices/usb1/1-1");
    send("unbind\n/sys/devices/usb1/1-4");
    send("add\n");
    send("ADD\n/sys/devices/usb1/1-5");
    send("offline\n/sys/devices/usb1/1-6");
    while (spy.count() < 3 && spy.wait(5000)) {
    }
    const std::vector<Signal> expected = {{EVENT_ARRIVAL, "/sys/devices/usb1/1-2"},
                                          {EVENT_REMOVAL, "/sys/devices/usb1/1-1"},
                                          {EVENT_ARRIVAL, ""}};
    EXPECT_EQ(expected, signalsOf(spy));
    EXPECT_FALSE(pending()) << "changes after the last signal were left unread";

    // Later changes are read when they come.
    send("remove\n/sys/devices/usb1/1-2");
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(4, spy.count());
    EXPECT_EQ(Signal(EVENT_REMOVAL, "/sys/devices/usb1/1-2"), signalsOf(spy).back());
}

// A receiver may delete the notifier (after a message box, say) while it is
// still reading; the read ends there.
TEST_F(UdevEvents, ReceiverDeletingTheNotifierEndsTheRead) {
    int received = 0;
    QObject::connect(notifier_, &DeviceNotifier::deivceChanged, [this, &received] {
        ++received;
        delete notifier_;
        notifier_ = nullptr;
    });
    send("add\n/sys/devices/usb1/1-1");
    send("add\n/sys/devices/usb1/1-2");
    QDeadlineTimer deadline(5000);
    while (notifier_ && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_EQ(nullptr, notifier_);
    QCoreApplication::processEvents();
    EXPECT_EQ(1, received);
}

TEST(DeviceNotifier, WithoutSourceNeverFires) {
    UdevDeviceNotifier notifier(std::unique_ptr<UdevDeviceNotifier::EventSource>{});
    EXPECT_FALSE(notifier.isMonitoring());
}

}  // namespace
