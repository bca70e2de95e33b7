/*
 * Checks how video device names are sorted into USB cameras by reading a sysfs-like tree, and how
 * the Qt capture source reports an index it was never offered. FakeSysfs builds that tree in a
 * temporary folder, and the enumeration functions are given its root in place of the real one, so
 * each test decides which node resolves to which hardware path. The last two tests use the
 * machine's real camera list and log file, so their checks must hold whatever cameras are present.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>

#include "CameraEnumeration.h"
#include "ImgCaptureQt.h"
#include "Log.h"
#include "TestSupport.h"

namespace {

// A small sysfs look-alike: device folders and the video4linux class links
// that point at them, laid out as the kernel does.
class FakeSysfs {
public:
    // Each instance gets its own temporary root, so tests never see each other's nodes;
    // class/video4linux exists from the start even when no node is added.
    explicit FakeSysfs(const std::string& prefix)
        : root_(QString::fromStdString(testsupport::makeTempDir(prefix))) {
        QDir().mkpath(root_ + "/class/video4linux");
    }

    // Adds /dev/<node> whose hardware sits at devices/<devicePath>.
    void addNode(const QString& node, const QString& devicePath) {
        // For video0 on kUsbCamera this is
        // devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/video4linux/video0.
        const QString nodeDir = "devices/" + devicePath + "/video4linux/" + node;
        QDir().mkpath(root_ + "/" + nodeDir);
        // The class link is relative: from class/video4linux, ../../ climbs back to the root, so
        // the link resolves wherever the temporary root lives.
        EXPECT_TRUE(QFile::link("../../" + nodeDir, root_ + "/class/video4linux/" + node));
        // From inside the node folder, ../.. lands on devices/<devicePath>, so the node's device
        // link names the hardware folder whose path is checked for USB.
        EXPECT_TRUE(QFile::link("../..", root_ + "/" + nodeDir + "/device"));
    }

    const QString& root() const { return root_; }

private:
    QString root_;
};

const char* const kUsbCamera = "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";
const char* const kUsbCamera2 = "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0";
const char* const kCaptureCard = "pci0000:00/0000:00:1c.0/0000:03:00.0";
const char* const kVirtualCamera = "platform/vivid.0";
const char* const kCapitalsOnly = "platform/USBCAM.0";

TEST(CameraEnumeration, OnlyUsbNodesAreOfferedWithTheirFullListIndexes) {
    FakeSysfs sysfs("sysfs");
    sysfs.addNode("video0", kUsbCamera);
    sysfs.addNode("video1", kUsbCamera);  // the same camera's metadata node
    sysfs.addNode("video2", kVirtualCamera);
    sysfs.addNode("video3", kCaptureCard);
    sysfs.addNode("video4", kUsbCamera2);
    sysfs.addNode("video5", kCapitalsOnly);

    const QStringList names{"/dev/video2",
                            "/dev/video0",
                            "/dev/video3",
                            "/dev/video4",
                            "/dev/video7",
                            "/dev/video5",
                            ""};
    // Results are positions in the given list, not device numbers: /dev/video0 at position 1 and
    // /dev/video4 at position 3 are USB, while the virtual camera, the PCI capture card, the
    // missing video7, the capital-letter path and the empty name are all left out.
    EXPECT_EQ((QList<int>{1, 3}), usbCameraPositions(names, sysfs.root()));

    // video1 is not in the list above but still counts, since its device link leads to the same
    // USB folder as video0.
    EXPECT_TRUE(isUsbCameraDevice("/dev/video1", sysfs.root()));
    EXPECT_FALSE(isUsbCameraDevice("/dev/video7", sysfs.root()));  // no such node
    EXPECT_FALSE(isUsbCameraDevice("/dev/video5", sysfs.root()));  // "USB" in capitals only
}

TEST(CameraEnumeration, ThreeCamerasOfWhichTheLastTwoAreUsb) {
    FakeSysfs sysfs("sysfs3");
    sysfs.addNode("video0", kVirtualCamera);
    sysfs.addNode("video2", kUsbCamera);
    sysfs.addNode("video4", kUsbCamera2);
    EXPECT_EQ((QList<int>{1, 2}),
              usbCameraPositions({"/dev/video0", "/dev/video2", "/dev/video4"}, sysfs.root()));
}

TEST(CameraEnumeration, UsbInTheSysfsRootItselfDoesNotCount) {
    FakeSysfs sysfs("usb-root");
    // The temporary root's name contains "usb", so the test only means something if that holds;
    // matching the whole resolved path instead of the part below the root would wrongly take in
    // the virtual camera.
    ASSERT_TRUE(sysfs.root().contains("usb"));
    sysfs.addNode("video0", kVirtualCamera);
    sysfs.addNode("video1", kUsbCamera);
    EXPECT_EQ((QList<int>{1}), usbCameraPositions({"/dev/video0", "/dev/video1"}, sysfs.root()));
}

TEST(CameraEnumeration, DeviceNamesThatLinkToTheNodeAreFollowed) {
    FakeSysfs sysfs("sysfs-links");
    sysfs.addNode("video6", kUsbCamera);
    // The node is a plain file in a second temporary folder, reached through a by-id style link,
    // so only the link's final target name can tie it to video6 in the fake sysfs.
    const QString dev = QString::fromStdString(testsupport::makeTempDir("dev"));
    QDir().mkpath(dev + "/v4l/by-id");
    QFile node(dev + "/video6");
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    ASSERT_TRUE(QFile::link("../../video6", dev + "/v4l/by-id/camera-index0"));
    EXPECT_TRUE(isUsbCameraDevice(dev + "/v4l/by-id/camera-index0", sysfs.root()));
}

TEST(CameraEnumeration, ListsStayParallel) {
    // Both lists start with a stale entry, an invalid camera and index 42, so leftovers that were
    // kept would show as an out-of-range index unless the machine has more than 42 cameras.
    QList<QCameraInfo> cameras{QCameraInfo()};
    QList<int> indexes{42};
    enumerateCameras(cameras, indexes);
    EXPECT_EQ(cameras.size(), indexes.size());
    const int available = QCameraInfo::availableCameras().size();
    // Each index must point into the full availableCameras list and rise strictly, so offered
    // cameras keep that list's order.
    for (int i = 0; i < indexes.size(); ++i) {
        EXPECT_GE(indexes[i], 0);
        EXPECT_LT(indexes[i], available);
        if (i > 0) {
            EXPECT_LT(indexes[i - 1], indexes[i]);
        }
    }
}

TEST(CaptureQt, IndexNotOfferedFailsWithItsLogLine) {
    const std::string logPath = testsupport::appDirectory() + "/qt-rec.log";
    setLogFile(logPath.c_str());
    // No frame callback is given; open must fail before any frame exists, which the frameCount of
    // zero confirms.
    ImgCaptureQt source(nullptr, nullptr, 30);
    EXPECT_EQ(-1, source.open("9999"));
    EXPECT_FALSE(source.isOpen());
    source.close();
    setLogFile(nullptr);
    const std::string log = testsupport::readFile(logPath);
    const std::size_t name = log.find(":PROMP:CaQt:");
    ASSERT_NE(std::string::npos, name);
    EXPECT_NE(std::string::npos, log.find("ImgCaptureQt name 9999\n"));
    EXPECT_NE(std::string::npos, log.find("QCameraInfo::availableCameras size "));
    EXPECT_NE(std::string::npos, log.find("ImgCaptureQt invalid index\n"));
    EXPECT_EQ(0u, source.frameCount());
}

}  // namespace
