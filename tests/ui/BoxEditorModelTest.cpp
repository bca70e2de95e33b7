/*
 * Drives BoxEditorModel through press, move, release and wheel calls as a widget would, and checks
 * the boxes, selection, zoom and pan it keeps. The fixture sets a 960x540 widget over a 1920x1080
 * frame, so at zoom 1 each widget pixel is two frame pixels. CountingOwner records how often the
 * model reports a selection change or an edit. Tests either fill boxes directly or draw them with
 * drag, and several check that refused or empty gestures count as clicks on empty area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BoxEditorModel.h"

using namespace boxgeometry;

namespace {

// Counts the two owner callbacks so tests can tell edits apart from selection changes.
struct CountingOwner : BoxEditorOwner {
    int selectionChanges = 0;
    int edits = 0;
    void onBoxSelectionChanged() override { ++selectionChanges; }
    void onBoxesEdited() override { ++edits; }
};

using Corners = std::vector<cv::Point>;

BoxConfig makeBox(int number, Corners points, BoxType type = BOX_BARCODE) {
    BoxConfig box;
    box.number = number;
    box.points = std::move(points);
    box.type = type;
    return box;
}

// The reference picture: a 1920x1080 frame in a 960x540 editor.
class BoxEditorModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.owner = &owner;
        model.setViewSizes(QSize(960, 540), QSize(1920, 1080));
    }

    // Press, move through the given points, release at the last one.
    void drag(QPoint from, std::initializer_list<QPoint> path, bool control = false) {
        // true is the left button; a failed ASSERT here leaves only this helper, so the calling
        // test goes on.
        ASSERT_TRUE(model.press(from, true, control));
        QPoint last = from;
        for (const QPoint& p : path) {
            model.move(p);
            last = p;
        }
        model.release(last);
    }

    void click(QPoint at) { drag(at, {}); }

    BoxEditorModel model;
    CountingOwner owner;
};

}  // namespace

TEST_F(BoxEditorModelTest, DrawsTheReferenceExample) {
    // Widget (100,50) to (300,150) doubles to frame (200,100) to (600,300); the new box gets
    // number 1, the BOX_BARCODE default type, scale 1 and param 0, and is selected.
    drag(QPoint(100, 50), {QPoint(200, 100), QPoint(300, 150)});
    ASSERT_EQ(model.boxes.size(), 1u);
    const BoxConfig& box = model.boxes[0];
    EXPECT_EQ(box.points, (Corners{{200, 100}, {600, 100}, {600, 300}, {200, 300}}));
    EXPECT_EQ(box.number, 1);
    EXPECT_EQ(box.type, BOX_BARCODE);
    EXPECT_FLOAT_EQ(box.scale, 1.0f);
    EXPECT_EQ(box.param, 0);
    EXPECT_EQ(model.selectedIndex, 0);
    EXPECT_EQ(owner.selectionChanges, 1);
    EXPECT_EQ(owner.edits, 1);
    EXPECT_EQ(model.dragMode(), DragMode::None);
    EXPECT_FALSE(model.isPressed());
}

TEST_F(BoxEditorModelTest, DrawingPastEveryEdgeClamps) {
    struct Case {
        QPoint press, release;
        Corners corners;
    };
    // For example a release at widget (-30,150) is frame (-60,300); x is cut to 0, giving corners
    // from (0,100) to (200,300). The far limits are 1920 and 1080.
    const Case cases[] = {
        {{100, 50}, {-30, 150}, {{0, 100}, {200, 100}, {200, 300}, {0, 300}}},
        {{100, 50}, {300, -30}, {{200, 0}, {600, 0}, {600, 100}, {200, 100}}},
        {{800, 50}, {1100, 150}, {{1600, 100}, {1920, 100}, {1920, 300}, {1600, 300}}},
        {{100, 400}, {300, 700}, {{200, 800}, {600, 800}, {600, 1080}, {200, 1080}}},
    };
    for (const Case& c : cases) {
        model.boxes.clear();
        model.selectedIndex = -1;
        drag(c.press, {c.release});
        ASSERT_EQ(model.boxes.size(), 1u);
        EXPECT_EQ(model.boxes[0].points, c.corners);
    }
}

TEST_F(BoxEditorModelTest, DragAlongOneRowOrColumnMakesNoBox) {
    // A zero-width drag, then a zero-height one: neither adds a box or an edit.
    drag(QPoint(100, 50), {QPoint(300, 50)});
    drag(QPoint(100, 50), {QPoint(100, 250)});
    EXPECT_TRUE(model.boxes.empty());
    EXPECT_EQ(owner.edits, 0);
    // Each release counted as a click on empty area.
    EXPECT_EQ(owner.selectionChanges, 2);
    EXPECT_EQ(model.selectedIndex, -1);
}

TEST_F(BoxEditorModelTest, BoxCreatedOnceThePointerLeavesRowAndColumn) {
    // The first move stays on row 50; the box is built from the press point and the last pointer
    // position.
    drag(QPoint(100, 50), {QPoint(300, 50), QPoint(300, 150)});
    ASSERT_EQ(model.boxes.size(), 1u);
    EXPECT_EQ(model.boxes[0].points, (Corners{{200, 100}, {600, 100}, {600, 300}, {200, 300}}));
}

TEST_F(BoxEditorModelTest, NumbersReusedAndRenumberedAfterDelete) {
    model.boxes = {makeBox(1, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
                   makeBox(3, {{1000, 0}, {1100, 0}, {1100, 100}, {1000, 100}})};
    // Numbers 1 and 3 are taken, so the new box, appended last, gets 2.
    drag(QPoint(100, 200), {QPoint(200, 300)});
    ASSERT_EQ(model.boxes.size(), 3u);
    EXPECT_EQ(model.boxes[2].number, 2);

    model.selectedIndex = 0;
    owner.selectionChanges = 0;
    model.deleteSelectedBox();
    ASSERT_EQ(model.boxes.size(), 2u);
    // Deleting box 1 renumbers the rest by position: the former box 3 at (1000,0) becomes 1 and
    // the drawn box keeps 2.
    EXPECT_EQ(model.boxes[0].number, 1);
    EXPECT_EQ(model.boxes[1].number, 2);
    EXPECT_EQ(model.boxes[0].points[0], cv::Point(1000, 0));
    EXPECT_EQ(model.selectedIndex, -1);
    EXPECT_EQ(owner.selectionChanges, 1);

    // Without a selection nothing is removed, but the owner is still told.
    model.deleteSelectedBox();
    EXPECT_EQ(model.boxes.size(), 2u);
    EXPECT_EQ(owner.selectionChanges, 2);
}

TEST_F(BoxEditorModelTest, ClearBoxesEmptiesAndDeselects) {
    model.boxes = {makeBox(1, {{0, 0}, {100, 0}, {100, 100}, {0, 100}})};
    model.selectedIndex = 0;
    model.clearBoxes();
    EXPECT_TRUE(model.boxes.empty());
    EXPECT_EQ(model.selectedIndex, -1);
    EXPECT_EQ(owner.selectionChanges, 1);
}

TEST_F(BoxEditorModelTest, ThirtyThirdBoxIsRefused) {
    for (int n = 1; n <= 32; ++n) {
        const int x = (n - 1) * 50;
        model.boxes.push_back(makeBox(n, {{x, 0}, {x + 20, 0}, {x + 20, 20}, {x, 20}}));
    }
    // With 32 boxes no number is free: the drag adds nothing, edits nothing and counts as an empty
    // click, and no box ends up with number 0.
    drag(QPoint(100, 200), {QPoint(200, 300)});
    EXPECT_EQ(model.boxes.size(), 32u);
    EXPECT_EQ(owner.edits, 0);
    EXPECT_EQ(model.selectedIndex, -1);
    for (const BoxConfig& box : model.boxes) EXPECT_NE(box.number, 0);
}

TEST_F(BoxEditorModelTest, OnlyOneReferenceImageBox) {
    model.newBoxType = BOX_REFIMG;
    drag(QPoint(100, 50), {QPoint(200, 100)});
    ASSERT_EQ(model.boxes.size(), 1u);
    EXPECT_EQ(model.boxes[0].type, BOX_REFIMG);

    // A second reference-image box is refused while one exists; other types are still accepted.
    drag(QPoint(300, 300), {QPoint(400, 400)});
    EXPECT_EQ(model.boxes.size(), 1u);
    EXPECT_EQ(model.selectedIndex, -1);  // the refused drag counted as a click

    model.newBoxType = BOX_OCR;
    drag(QPoint(300, 300), {QPoint(400, 400)});
    ASSERT_EQ(model.boxes.size(), 2u);
    EXPECT_EQ(model.boxes[1].type, BOX_OCR);
}

TEST_F(BoxEditorModelTest, PressesWithoutFrameOrLeftButtonIgnored) {
    // An empty frame size makes the view invalid, so press refuses, and move and release have no
    // press to act on.
    model.setViewSizes(QSize(960, 540), QSize());
    EXPECT_FALSE(model.press(QPoint(100, 50), true, false));
    EXPECT_FALSE(model.isPressed());
    EXPECT_FALSE(model.move(QPoint(300, 150)));
    EXPECT_FALSE(model.release(QPoint(300, 150)));

    model.setViewSizes(QSize(960, 540), QSize(1920, 1080));
    EXPECT_FALSE(model.press(QPoint(100, 50), false, false));
    EXPECT_FALSE(model.move(QPoint(300, 150)));
    EXPECT_TRUE(model.boxes.empty());
    EXPECT_EQ(owner.selectionChanges + owner.edits, 0);
}

TEST_F(BoxEditorModelTest, ClickSelectsAndEmptyClickDeselects) {
    model.boxes = {makeBox(1, {{200, 100}, {600, 100}, {600, 300}, {200, 300}}),
                   makeBox(2, {{1000, 500}, {1400, 500}, {1400, 900}, {1000, 900}})};
    // Widget (600,350) is frame (1200,700), inside box 2; (200,100) is frame (400,200), inside box
    // 1; (900,20) is frame (1800,40), outside both.
    click(QPoint(600, 350));
    EXPECT_EQ(model.selectedIndex, 1);
    click(QPoint(200, 100));
    EXPECT_EQ(model.selectedIndex, 0);
    click(QPoint(900, 20));
    EXPECT_EQ(model.selectedIndex, -1);
    EXPECT_EQ(owner.edits, 0);
}

TEST_F(BoxEditorModelTest, MoveDragTranslatesSelectedBox) {
    model.boxes = {makeBox(1, {{200, 100}, {600, 100}, {600, 300}, {200, 300}})};
    // Pressing inside the box starts a move; the pointer travels (50,30) widget pixels, which is
    // (100,60) in the frame, added to every corner.
    drag(QPoint(200, 100), {QPoint(220, 110), QPoint(250, 130)});
    EXPECT_EQ(model.selectedIndex, 0);
    EXPECT_EQ(model.boxes[0].points, (Corners{{300, 160}, {700, 160}, {700, 360}, {300, 360}}));
    EXPECT_EQ(owner.edits, 1);
}

TEST_F(BoxEditorModelTest, CornerDragKeepsAxisParallelBoxAxisParallel) {
    model.boxes = {makeBox(1, {{200, 100}, {600, 100}, {600, 300}, {200, 300}})};
    model.selectedIndex = 0;
    // Lower right corner is at widget (300, 150).
    drag(QPoint(302, 151), {QPoint(350, 200), QPoint(400, 250)});
    EXPECT_EQ(model.boxes[0].points, (Corners{{200, 100}, {800, 100}, {800, 500}, {200, 500}}));
    EXPECT_EQ(owner.edits, 1);
}

TEST_F(BoxEditorModelTest, RotationHandleRotatesAboutCentre) {
    model.setViewSizes(QSize(1000, 1000), QSize(1000, 1000));
    model.boxes = {makeBox(1, {{400, 400}, {600, 400}, {600, 600}, {400, 600}})};
    model.selectedIndex = 0;
    // In this identity view the handle sits 25 pixels above the top side's midpoint (500,400),
    // away from the centre (500,500).
    const QPoint handle = rotationHandle(model.outline(0));
    ASSERT_EQ(handle, QPoint(500, 375));
    ASSERT_TRUE(model.press(handle, true, false));
    EXPECT_EQ(model.dragMode(), DragMode::Rotate);
    // From straight above the centre to straight right of it is a quarter turn clockwise, so each
    // corner takes the next one's place.
    model.move(QPoint(625, 500));
    const Corners expected = {{600, 400}, {600, 600}, {400, 600}, {400, 400}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(model.boxes[0].points[i].x, expected[i].x, 1) << i;
        EXPECT_NEAR(model.boxes[0].points[i].y, expected[i].y, 1) << i;
    }
    // The pointer exactly on the centre leaves the last corners alone.
    const Corners before = model.boxes[0].points;
    EXPECT_FALSE(model.move(QPoint(500, 500)));
    EXPECT_EQ(model.boxes[0].points, before);
    model.release(QPoint(500, 500));
    EXPECT_EQ(owner.edits, 1);
}

TEST_F(BoxEditorModelTest, WheelZoomsBetweenLevelZeroAndEight) {
    // The level starts at 0, so a downward turn (negative delta) does nothing and returns false.
    EXPECT_FALSE(model.wheel(QPoint(480, 270), 0, -120));
    EXPECT_EQ(model.zoomLevel(), 0);
    for (int turn = 1; turn <= 8; ++turn) {
        EXPECT_TRUE(model.wheel(QPoint(480, 270), 0, 120)) << turn;
        EXPECT_EQ(model.zoomLevel(), turn);
    }
    EXPECT_FLOAT_EQ(model.zoom(), 4.0f);
    const QPoint pan = model.panOffset();
    EXPECT_FALSE(model.wheel(QPoint(480, 270), 0, 120));
    EXPECT_EQ(model.zoomLevel(), 8);
    EXPECT_EQ(model.panOffset(), pan);
    // A horizontal turn does nothing.
    EXPECT_FALSE(model.wheel(QPoint(480, 270), -120, 0));
    EXPECT_EQ(model.zoomLevel(), 8);
    for (int turn = 7; turn >= 0; --turn) {
        EXPECT_TRUE(model.wheel(QPoint(100, 100), 0, -120));
        EXPECT_EQ(model.zoomLevel(), turn);
    }
    // Back at level 0 the pan is clamped to the origin, whatever cursor positions the zoom steps
    // used.
    EXPECT_EQ(model.panOffset(), QPoint(0, 0));
}

TEST_F(BoxEditorModelTest, ZoomKeepsPointUnderCursor) {
    // Zooming from 1.0 to 1.2 at the widget centre: 480 - 480 x 1.2 = -96 and 270 - 270 x 1.2 =
    // -54, so the frame point under the cursor stays put.
    model.wheel(QPoint(480, 270), 0, 120);
    EXPECT_EQ(model.panOffset(), QPoint(-96, -54));
    // Zooming at the top-left corner keeps the offset clamped at 0.
    model.wheel(QPoint(0, 0), 0, -120);
    // The zoom-out at (0,0) gives a pan that the level-0 clamp sets to (0,0), and zooming in at
    // the origin keeps it there.
    model.wheel(QPoint(0, 0), 0, 120);
    EXPECT_EQ(model.panOffset(), QPoint(0, 0));
}

TEST_F(BoxEditorModelTest, ControlDragPansOnlyWhenZoomed) {
    model.boxes = {makeBox(1, {{200, 100}, {600, 100}, {600, 300}, {200, 300}})};
    drag(QPoint(150, 80), {QPoint(100, 40)}, true);
    EXPECT_EQ(model.panOffset(), QPoint(0, 0));
    EXPECT_EQ(model.boxes.size(), 1u);
    EXPECT_EQ(model.boxes[0].points[0], cv::Point(200, 100));

    for (int i = 0; i < 5; ++i) model.wheel(QPoint(0, 0), 0, 120);  // zoom 2.0, pan 0
    ASSERT_TRUE(model.press(QPoint(500, 300), true, true));
    EXPECT_EQ(model.dragMode(), DragMode::Pan);
    model.move(QPoint(400, 250));
    EXPECT_EQ(model.panOffset(), QPoint(-100, -50));
    // At zoom 2 the picture covers 1920x1080 widget pixels, so the pan is held between (-960,-540)
    // and (0,0); both far moves hit those limits.
    model.move(QPoint(-2000, -2000));
    EXPECT_EQ(model.panOffset(), QPoint(-960, -540));
    model.move(QPoint(900, 900));
    EXPECT_EQ(model.panOffset(), QPoint(0, 0));
    const int editsBefore = owner.edits;
    model.release(QPoint(900, 900));
    EXPECT_EQ(owner.edits, editsBefore);
}

TEST_F(BoxEditorModelTest, DrawAfterPanMakesNewBoxInsteadOfReshaping) {
    model.boxes = {makeBox(1, {{200, 100}, {600, 100}, {600, 300}, {200, 300}})};
    model.selectedIndex = 0;
    model.wheel(QPoint(0, 0), 0, 120);
    drag(QPoint(500, 300), {QPoint(450, 280)}, true);
    model.selectedIndex = 0;
    const Corners before = model.boxes[0].points;
    // With the box reselected after the pan, a plain drag starting off the box draws a second box,
    // and box 1 keeps its corners.
    drag(QPoint(700, 400), {QPoint(800, 500)});
    EXPECT_EQ(model.boxes[0].points, before);
    EXPECT_EQ(model.boxes.size(), 2u);
}

TEST_F(BoxEditorModelTest, NoCoordinateBecomesUndefinedInAnyDrag) {
    // A collapsed box (all corners on one point) rotated and resized.
    model.boxes = {makeBox(1, {{400, 400}, {400, 400}, {400, 400}, {400, 400}})};
    model.selectedIndex = 0;
    // Widget (200,200) is frame (400,400), where all four corners lie, so this drag starts on the
    // collapsed box; the second drag starts on its rotation handle, and afterwards every corner
    // must stay within kCoordinateLimit.
    drag(QPoint(200, 200), {QPoint(201, 201), QPoint(250, 100), QPoint(200, 200)});
    model.selectedIndex = 0;
    const QPoint handle = rotationHandle(model.outline(0));
    drag(handle, {QPoint(200, 200), QPoint(150, 300), QPoint(0, 0)});
    for (const BoxConfig& box : model.boxes) {
        for (const cv::Point& p : box.points) {
            EXPECT_LE(std::abs(p.x), kCoordinateLimit);
            EXPECT_LE(std::abs(p.y), kCoordinateLimit);
        }
    }
}
