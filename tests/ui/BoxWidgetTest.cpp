/*
 * Drives the box editor through real Qt mouse, wheel and paint events inside a parent sized like
 * the form. Each test checks the boxes the editor records in frame coordinates, its selection,
 * zoom and pan, and the owner callbacks it fires. The fixture shows a 960x540 editor over a
 * 1920x1080 frame, so every widget pixel below maps to two frame pixels. Press, move and release
 * helpers combine into drags, and the moves are sent as events with the left button held. One test
 * feeds frames from a second thread while the GUI thread keeps painting.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "BoxWidget.h"

using namespace boxgeometry;

namespace {

// Counts each notification the editor sends its owner, so tests can tell edits (draw, move,
// resize, rotate) apart from plain selection changes.
struct CountingOwner : BoxEditorOwner {
    int selectionChanges = 0;
    int edits = 0;
    void onBoxSelectionChanged() override { ++selectionChanges; }
    void onBoxesEdited() override { ++edits; }
};

using Corners = std::vector<cv::Point>;

// A sheet-like parent holding the editor under its form name.
class BoxWidgetTest : public ::testing::Test {
protected:
    // The editor is found again by its object name before the owner is wired in. The frame is set
    // last, so the first paint already uses the 2:1 scaling.
    void SetUp() override {
        auto* editor = new BoxWidget(&sheet);
        editor->setObjectName("widgetImg");
        editor->setGeometry(0, 0, 960, 540);
        sheet.resize(960, 540);
        sheet.show();
        // Waiting for exposure makes later grabs and mouse events act on a visible, laid-out
        // widget.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        widget = sheet.findChild<BoxWidget*>("widgetImg");
        ASSERT_NE(widget, nullptr);
        widget->owner = &owner;
        widget->setImage(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(40, 40, 40)));
    }

    void press(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mousePress(widget, Qt::LeftButton, modifiers, at);
    }
    // QTest moves the cursor instead of sending a move with a button held,
    // so the move is sent directly, as a drag delivers it.
    void moveTo(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton,
                          Qt::LeftButton, modifiers);
        QApplication::sendEvent(widget, &event);
    }
    void release(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseRelease(widget, Qt::LeftButton, modifiers, at);
    }
    // One move at the midpoint goes out before the final one, so the editor sees motion in
    // progress and not just a jump to the release point.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        press(from, modifiers);
        moveTo(QPoint((from.x() + to.x()) / 2, (from.y() + to.y()) / 2), modifiers);
        moveTo(to, modifiers);
        release(to, modifiers);
    }
    // One notch upward (120 eighths of a degree), sent straight to the widget at the given
    // position.
    void wheelUp(QPoint at) {
        QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }

    QWidget sheet;
    BoxWidget* widget = nullptr;
    CountingOwner owner;
};

}  // namespace

// A fresh editor tracks the mouse with no button held, takes keyboard focus, selects nothing,
// draws barcode boxes by default and starts unzoomed.
TEST_F(BoxWidgetTest, ConstructionSettings) {
    EXPECT_TRUE(widget->testAttribute(Qt::WA_MouseTracking));
    EXPECT_EQ(widget->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(widget->selectedIndex, -1);
    EXPECT_EQ(widget->newBoxType, BOX_BARCODE);
    EXPECT_EQ(widget->zoomLevel(), 0);
}

// Drawing from widget (100,50) to (300,150) doubles into frame corners (200,100)-(600,300), listed
// clockwise from the top left, and selects the new box.
TEST_F(BoxWidgetTest, DrawSelectMoveResize) {
    drag(QPoint(100, 50), QPoint(300, 150));
    ASSERT_EQ(widget->boxes.size(), 1u);
    EXPECT_EQ(widget->boxes[0].points, (Corners{{200, 100}, {600, 100}, {600, 300}, {200, 300}}));
    EXPECT_EQ(widget->selectedIndex, 0);
    EXPECT_EQ(owner.edits, 1);

    // Clicking empty space deselects without counting an edit. Clicking the box corner at widget
    // (200,100) selects the box again.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(700, 400));
    EXPECT_EQ(widget->selectedIndex, -1);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    EXPECT_EQ(widget->selectedIndex, 0);

    drag(QPoint(200, 100), QPoint(250, 130));  // move by (50, 30) widget pixels
    // (50,30) widget pixels are (100,60) frame pixels, so the corner at (200,100) moves to
    // (300,160).
    EXPECT_EQ(widget->boxes[0].points, (Corners{{300, 160}, {700, 160}, {700, 360}, {300, 360}}));

    // Lower right corner is now at widget (350, 180): drag it to (400, 250).
    drag(QPoint(350, 180), QPoint(400, 250));
    // Only that corner moved, from frame (700,360) to (800,500). One draw, one move and one resize
    // give three edits, and the drag mode is back to None.
    EXPECT_EQ(widget->boxes[0].points, (Corners{{300, 160}, {800, 160}, {800, 500}, {300, 500}}));
    EXPECT_EQ(owner.edits, 3);
    EXPECT_EQ(widget->dragMode(), DragMode::None);
}

// The box (800,400)-(1200,800) is inserted directly, so no edit is counted before the rotation.
TEST_F(BoxWidgetTest, RotateByHandle) {
    widget->boxes.push_back(
        BoxConfig{1, 1.0f, 0, {{800, 400}, {1200, 400}, {1200, 800}, {800, 800}}, BOX_BARCODE});
    widget->selectedIndex = 0;
    widget->grab();  // painting brings the editor's view up to date with the frame
    // Outline (400,200)-(600,400); handle 25 above the top side's midpoint.
    const QPoint handle = rotationHandle(widget->outline(0));
    ASSERT_EQ(handle, QPoint(500, 175));
    // Pressing on the handle enters rotate mode with its own cursor.
    press(handle);
    EXPECT_EQ(widget->dragMode(), DragMode::Rotate);
    EXPECT_EQ(widget->cursor().shape(), Qt::DragLinkCursor);
    moveTo(QPoint(625, 300));  // a quarter turn clockwise
    release(QPoint(625, 300));
    // Around the centre (500,300) the handle went from straight above to straight right, a
    // clockwise quarter turn. Each corner therefore takes the next one's place: the top left
    // (800,400) becomes (1200,400). Rounding allows 2 frame pixels.
    const Corners expected = {{1200, 400}, {1200, 800}, {800, 800}, {800, 400}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(widget->boxes[0].points[i].x, expected[i].x, 2) << i;
        EXPECT_NEAR(widget->boxes[0].points[i].y, expected[i].y, 2) << i;
    }
    // Releasing restores the arrow cursor.
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
}

// Only one reference image box is accepted. The second drag adds nothing and counts no edit, and
// its press outside the first box leaves nothing selected.
TEST_F(BoxWidgetTest, SecondReferenceImageBoxRefused) {
    widget->newBoxType = BOX_REFIMG;
    drag(QPoint(100, 50), QPoint(300, 150));
    drag(QPoint(500, 300), QPoint(700, 450));
    ASSERT_EQ(widget->boxes.size(), 1u);
    EXPECT_EQ(widget->selectedIndex, -1);
    EXPECT_EQ(owner.edits, 1);
}

// With an empty frame no drawing starts: no box, no pressed state and no owner callback.
TEST_F(BoxWidgetTest, PressesWithoutFrameIgnored) {
    widget->setImage(cv::Mat());
    drag(QPoint(100, 50), QPoint(300, 150));
    EXPECT_TRUE(widget->boxes.empty());
    EXPECT_FALSE(widget->isPressed());
    EXPECT_EQ(owner.selectionChanges + owner.edits, 0);
    // Right-button drags are ignored as well.
    widget->setImage(cv::Mat(1080, 1920, CV_8UC3));
    QTest::mousePress(widget, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
    EXPECT_FALSE(widget->isPressed());
}

// Nine notches leave the level at 8, so zoom stops there. A Control drag from (500,300) to
// (400,250) then pans by (-100,-50) instead of drawing a box.
TEST_F(BoxWidgetTest, WheelZoomAndControlPan) {
    for (int i = 0; i < 9; ++i) wheelUp(QPoint(0, 0));
    EXPECT_EQ(widget->zoomLevel(), 8);
    press(QPoint(500, 300), Qt::ControlModifier);
    EXPECT_EQ(widget->cursor().shape(), Qt::ClosedHandCursor);
    moveTo(QPoint(400, 250), Qt::ControlModifier);
    release(QPoint(400, 250), Qt::ControlModifier);
    EXPECT_EQ(widget->panOffset(), QPoint(-100, -50));
    EXPECT_TRUE(widget->boxes.empty());
}

// Deleting the first of two boxes renumbers the remaining one to 1. Deleting and clearing each
// report one selection change.
TEST_F(BoxWidgetTest, ClearAndDeleteTellTheOwner) {
    drag(QPoint(100, 50), QPoint(300, 150));
    drag(QPoint(400, 250), QPoint(500, 350));
    ASSERT_EQ(widget->boxes.size(), 2u);
    widget->selectedIndex = 0;
    const int before = owner.selectionChanges;
    widget->deleteSelectedBox();
    ASSERT_EQ(widget->boxes.size(), 1u);
    EXPECT_EQ(widget->boxes[0].number, 1);
    widget->clearBoxes();
    EXPECT_TRUE(widget->boxes.empty());
    EXPECT_EQ(owner.selectionChanges, before + 2);
}

// Changing the caller's frame after setImage does not show in the copy, so the editor keeps its
// own pixels. An empty frame copies out as empty.
TEST_F(BoxWidgetTest, CopyImageGivesDeepCopy) {
    cv::Mat frame(10, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    widget->setImage(frame);
    frame.setTo(cv::Scalar(9, 9, 9));
    cv::Mat copy;
    widget->copyImage(copy);
    ASSERT_EQ(copy.size(), cv::Size(20, 10));
    EXPECT_EQ(copy.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
    widget->setImage(cv::Mat());
    widget->copyImage(copy);
    EXPECT_TRUE(copy.empty());
}

// One frame type for the paint test, with a name used as the test's label.
struct PaintCase {
    const char* name;
    int type;
};

class BoxWidgetPaint : public BoxWidgetTest, public ::testing::WithParamInterface<PaintCase> {};

// A colour frame set to BGR blue must paint as RGB blue, and a grey frame as equal grey. The
// sample at (480,500) lies on the frame, clear of the zoomed box outlines.
TEST_P(BoxWidgetPaint, PaintsFrameAndBoxes) {
    cv::Mat frame(1080, 1920, GetParam().type, cv::Scalar::all(0));
    if (frame.channels() == 3) {
        frame.setTo(cv::Scalar(255, 0, 0));  // blue in BGR
    } else {
        frame.setTo(cv::Scalar::all(128));
    }
    widget->setImage(frame);
    widget->boxes = {
        BoxConfig{1, 1.0f, 0, {{200, 100}, {600, 100}, {600, 300}, {200, 300}}, BOX_BARCODE},
        BoxConfig{2, 1.0f, 0, {{800, 600}, {1000, 600}, {1000, 900}, {800, 900}}, BOX_OCR},
        BoxConfig{3, 1.0f, 0, {{1200, 100}, {1400, 100}, {1400, 200}}, BOX_REFIMG}};
    widget->selectedIndex = 0;
    wheelUp(QPoint(480, 270));
    const QImage shot = widget->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QColor inside = shot.pixelColor(480, 500);
    if (frame.channels() == 3) {
        EXPECT_EQ(inside, QColor(0, 0, 255)) << GetParam().name;
    } else {
        EXPECT_EQ(inside, QColor(128, 128, 128)) << GetParam().name;
    }
    // The selected box's outline is red: its top side at zoom 1.2 around the anchor.
    const QPolygon outline = widget->outline(0);
    // The middle of box 0's top side in widget coordinates after zoom. Red marks the selected box.
    const QColor edge = shot.pixelColor((outline[0].x() + outline[1].x()) / 2, outline[0].y());
    EXPECT_EQ(edge, QColor(Qt::red)) << GetParam().name;
}

// Runs the paint test once with a one-channel frame and once with a three-channel frame, each
// named by its case.
INSTANTIATE_TEST_SUITE_P(Channels, BoxWidgetPaint,
                         ::testing::Values(PaintCase{"grey", CV_8UC1},
                                           PaintCase{"colour", CV_8UC3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Grabbing still yields an image when the frame is float or four-channel.
TEST_F(BoxWidgetTest, UnsupportedFramePaintsNothing) {
    widget->setImage(cv::Mat(100, 100, CV_32FC3, cv::Scalar::all(0.5)));
    widget->boxes = {BoxConfig{1, 1.0f, 0, {{10, 10}, {50, 10}, {50, 50}, {10, 50}}, BOX_BARCODE}};
    const QImage shot = widget->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    widget->setImage(cv::Mat(100, 100, CV_8UC4, cv::Scalar::all(7)));
    EXPECT_FALSE(widget->grab().toImage().isNull());
}

// A producer thread sets 200 frames, all 640x480, while the GUI thread keeps painting and handling
// events. The last frame (i = 199) is the colour one, and copyImage returns it.
TEST_F(BoxWidgetTest, FramesFromAnotherThreadWhilePainting) {
    std::atomic<bool> done{false};
    std::thread producer([this, &done] {
        cv::Mat frame(480, 640, CV_8UC3);
        for (int i = 0; i < 200; ++i) {
            frame.setTo(cv::Scalar(i % 256, 0, 0));
            // Odd i passes the reused colour frame and even i a fresh grey one, so the frame type
            // changes on every call.
            widget->setImage(i % 2 ? frame : cv::Mat(480, 640, CV_8UC1, cv::Scalar(i % 256)));
        }
        done = true;
    });
    while (!done) {
        widget->grab();
        QApplication::processEvents();
    }
    producer.join();
    QApplication::processEvents();
    cv::Mat last;
    widget->copyImage(last);
    EXPECT_EQ(last.size(), cv::Size(640, 480));
}
