/*
 * Checks the free functions of boxgeometry that the box editor builds on: conversion between
 * widget and frame coordinates under zoom and pan, the zoom table, label positions, outlines,
 * centres, rotation handles, hit squares, drawn rectangles, box numbering, rotating, corner
 * dragging and pan limits. Most expectations are worked numbers, many of them pinning where
 * truncation falls. The last tests feed coordinates near the int limits, as a hand-edited file may
 * hold, and expect saturated rather than wrapped results.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "BoxGeometry.h"

using namespace boxgeometry;

namespace {

// zoom comes from the level table, so views are built the way the editor sets them; pan defaults
// to (0,0).
BoxView makeView(QSize widget, QSize frame, int level = 0, QPoint pan = QPoint()) {
    BoxView view;
    view.widgetSize = widget;
    view.frameSize = frame;
    view.zoom = zoomFactor(level);
    view.pan = pan;
    return view;
}

// 1920x1080 frame in a 960x540 widget, no zoom.
const BoxView kHalfView = makeView(QSize(960, 540), QSize(1920, 1080));
// Frame and widget of the same size: conversions are exact.
const BoxView kIdentityView = makeView(QSize(1000, 1000), QSize(1000, 1000));

// Repeats the first point at the end, the closed form boxOutline returns, so helpers below see
// five points for four corners.
QPolygon closed(std::initializer_list<QPoint> points) {
    QPolygon polygon;
    for (const QPoint& p : points) polygon << p;
    polygon << polygon.first();
    return polygon;
}

// Converts every point but the closing one, giving the four frame corners of an outline.
std::vector<cv::Point> frameCorners(const QPolygon& outline, const BoxView& view) {
    std::vector<cv::Point> corners;
    for (int i = 0; i + 1 < outline.size(); ++i) corners.push_back(view.toFrame(outline[i]));
    return corners;
}

}  // namespace

// Levels 0 to 8 map to this table; levels outside are clamped to its ends, 9 to 4.0 and -1 to 1.0.
TEST(ZoomFactor, TableAndClamp) {
    const float expected[] = {1.0f, 1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.5f, 3.0f, 4.0f};
    for (int level = 0; level <= kMaxZoomLevel; ++level) {
        EXPECT_FLOAT_EQ(zoomFactor(level), expected[level]) << level;
    }
    EXPECT_FLOAT_EQ(zoomFactor(9), 4.0f);
    EXPECT_FLOAT_EQ(zoomFactor(-1), 1.0f);
}

struct ConversionCase {
    QSize widget, frame;
    int level;
    QPoint pan;
    QPoint widgetPoint;
    cv::Point framePoint;  // widgetPoint converted to the frame
};

class WidgetToFrame : public ::testing::TestWithParam<ConversionCase> {};

// The cases fit this order: subtract the pan, divide by the zoom and truncate, then scale by frame
// over widget size and truncate again. In the first case (100,50) times 2 gives (200,100).
TEST_P(WidgetToFrame, TruncatesAsSpecified) {
    const ConversionCase& c = GetParam();
    const BoxView view = makeView(c.widget, c.frame, c.level, c.pan);
    EXPECT_EQ(view.toFrame(c.widgetPoint), c.framePoint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidgetToFrame,
    ::testing::Values(ConversionCase{{960, 540}, {1920, 1080}, 0, {0, 0}, {100, 50}, {200, 100}},
                      ConversionCase{{960, 540}, {1920, 1080}, 0, {0, 0}, {300, 150}, {600, 300}},
                      // zoom 2.0 with the view shifted: (100 + 100) / 2 * 2
                      ConversionCase{
                          {960, 540}, {1920, 1080}, 5, {-100, -50}, {100, 50}, {200, 100}},
                      // zoom 1.2: trunc(101 / 1.2) = 84, times 2
                      ConversionCase{{960, 540}, {1920, 1080}, 1, {0, 0}, {101, 101}, {168, 168}},
                      // a frame smaller than the widget: trunc(301 * 0.5) = 150
                      ConversionCase{{640, 480}, {320, 240}, 0, {0, 0}, {301, 479}, {150, 239}},
                      // negative widget positions truncate toward zero
                      ConversionCase{{960, 540}, {1920, 1080}, 0, {0, 0}, {-3, -1}, {-6, -2}}));

struct ToWidgetCase {
    QSize widget, frame;
    int level;
    QPoint pan;
    cv::Point framePoint;
    QPoint widgetPoint;
};

class FrameToWidget : public ::testing::TestWithParam<ToWidgetCase> {};

// The cases fit the reverse order: scale by widget over frame size and truncate, then multiply by
// the zoom, add the pan and truncate. In the second case 201 x 0.5 = 100.5 gives 100, times 4.0 is
// 400, plus -30 is 370.
TEST_P(FrameToWidget, TruncatesAsSpecified) {
    const ToWidgetCase& c = GetParam();
    const BoxView view = makeView(c.widget, c.frame, c.level, c.pan);
    EXPECT_EQ(view.toWidget(c.framePoint), c.widgetPoint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameToWidget,
    ::testing::Values(ToWidgetCase{{960, 540}, {1920, 1080}, 0, {0, 0}, {201, 101}, {100, 50}},
                      ToWidgetCase{{960, 540}, {1920, 1080}, 8, {-30, -20}, {201, 101}, {370, 180}},
                      // trunc(3 * 0.5) = 1, then times 1.4 = 1.4 -> 1
                      ToWidgetCase{{960, 540}, {1920, 1080}, 2, {0, 0}, {3, 3}, {1, 1}},
                      ToWidgetCase{{640, 480}, {320, 240}, 0, {0, 0}, {150, 239}, {300, 478}}));

TEST(LabelPosition, BesideTheFirstCornerAndNeverOutOfRange) {
    // Corner (200, 100) is widget (100, 50); the label starts at (105, 66).
    EXPECT_EQ(labelPosition({200, 100}, kHalfView), QPoint(105, 66));
    // Zoom 1.2 and pan (-10, -20): trunc(105 * 1.2 - 10), trunc(66 * 1.2 - 20).
    EXPECT_EQ(
        labelPosition({200, 100}, makeView(QSize(960, 540), QSize(1920, 1080), 1, {-10, -20})),
        QPoint(116, 59));
    // A corner read from a hand-edited file may lie anywhere: the position is
    // cut to the int range instead of overflowing.
    const BoxView doubled = makeView(QSize(1920, 1080), QSize(960, 540), 8);
    // A widget twice the frame and zoom 4.0 multiply each coordinate by 8, far outside int, so the
    // results stop at INT_MAX and INT_MIN.
    EXPECT_EQ(labelPosition({INT_MAX, INT_MIN}, doubled), QPoint(INT_MAX, INT_MIN));
    // An invalid view, here one with an empty frame, puts the label at the origin.
    EXPECT_EQ(labelPosition({10, 10}, makeView(QSize(960, 540), QSize())), QPoint());
}

TEST(BoxView, InvalidSizesGiveOrigin) {
    const BoxView noFrame = makeView(QSize(960, 540), QSize());
    EXPECT_FALSE(noFrame.isValid());
    EXPECT_EQ(noFrame.toFrame(QPoint(10, 10)), cv::Point(0, 0));
    EXPECT_EQ(noFrame.toWidget(cv::Point(10, 10)), QPoint(0, 0));
    // A zero widget width alone makes a view invalid.
    EXPECT_FALSE(makeView(QSize(0, 540), QSize(10, 10)).isValid());
    EXPECT_TRUE(kHalfView.isValid());
}

TEST(BoxOutline, ClosedPolygonOfConvertedCorners) {
    const std::vector<cv::Point> corners = {{200, 100}, {600, 100}, {600, 300}, {200, 300}};
    // The outline repeats corner 0 as a fifth point; an empty corner list gives an empty polygon.
    const QPolygon outline = boxOutline(corners, kHalfView);
    ASSERT_EQ(outline.size(), 5);
    EXPECT_EQ(outline[0], QPoint(100, 50));
    EXPECT_EQ(outline[1], QPoint(300, 50));
    EXPECT_EQ(outline[2], QPoint(300, 150));
    EXPECT_EQ(outline[3], QPoint(100, 150));
    EXPECT_EQ(outline[4], outline[0]);
    EXPECT_TRUE(boxOutline({}, kHalfView).isEmpty());
}

struct CentreCase {
    const char* name;
    QPolygon outline;
    QPoint centre;
};

class BoxCentre : public ::testing::TestWithParam<CentreCase> {};

// The centre is where diagonals 0-2 and 1-3 cross, truncated toward zero. In the vertical second
// diagonal case, x = 5 puts diagonal 0-2 at y = 15/11, about 1.36, hence (5,1); with all corners
// on one line the mean is used, (0+1+2+3)/4 = 1.5, giving 1.
TEST_P(BoxCentre, DiagonalsMeet) {
    EXPECT_EQ(boxCentre(GetParam().outline), GetParam().centre) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxCentre,
    ::testing::Values(
        CentreCase{"axis", closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {5, 5}},
        CentreCase{"diamond", closed({{5, 0}, {10, 5}, {5, 10}, {0, 5}}), {5, 5}},
        CentreCase{"vertical second diagonal", closed({{0, 0}, {5, 1}, {11, 3}, {5, 9}}), {5, 1}},
        CentreCase{"half truncates", closed({{0, 0}, {7, -1}, {0, 3}, {-7, -2}}), {0, -1}},
        CentreCase{"rotated", closed({{100, 100}, {100, 200}, {50, 200}, {50, 100}}), {75, 150}},
        // all corners on one line: the diagonals never meet
        CentreCase{"collapsed", closed({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), {1, 1}}));

struct HandleCase {
    const char* name;
    QPolygon outline;
    QPoint handle;
};

class RotationHandle : public ::testing::TestWithParam<HandleCase> {};

// The handle lies 25 pixels past the first side's midpoint, on the side away from the centre. At
// 45 degrees the midpoint is (125,75) and the centre (100,100); the numbers fit a step of 25 /
// sqrt 2, about 17.7, cut to 17 on each axis, giving (142,58).
TEST_P(RotationHandle, StandsAwayFromCentre) {
    EXPECT_EQ(rotationHandle(GetParam().outline), GetParam().handle) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RotationHandle,
    ::testing::Values(
        HandleCase{"top side", closed({{100, 100}, {200, 100}, {200, 150}, {100, 150}}), {150, 75}},
        HandleCase{
            "upside down", closed({{200, 150}, {100, 150}, {100, 100}, {200, 100}}), {150, 175}},
        HandleCase{
            "vertical side", closed({{100, 100}, {100, 200}, {50, 200}, {50, 100}}), {125, 150}},
        HandleCase{
            "45 degrees", closed({{100, 50}, {150, 100}, {100, 150}, {50, 100}}), {142, 58}}));

// The hit square spans 10 pixels per axis, from 5 before the point to 4 after it, so 5 and 14 hit
// while 4 and 15 miss.
TEST(SquareHit, TenByTenSquare) {
    const QPoint point(10, 10);
    EXPECT_TRUE(squareHit(point, QPoint(10, 10)));
    EXPECT_TRUE(squareHit(point, QPoint(5, 5)));
    EXPECT_TRUE(squareHit(point, QPoint(14, 14)));
    EXPECT_FALSE(squareHit(point, QPoint(15, 10)));
    EXPECT_FALSE(squareHit(point, QPoint(4, 10)));
    EXPECT_FALSE(squareHit(point, QPoint(10, 15)));
}

struct RectangleCase {
    const char* name;
    QPoint a, b;
    cv::Point topLeft, bottomRight;
};

class RectangleRule : public ::testing::TestWithParam<RectangleCase> {};

// Corners come back as top-left, top-right, bottom-right, bottom-left whatever the drag direction,
// each clamped to 0..1920 by 0..1080 after the widget points are doubled.
TEST_P(RectangleRule, OrderedAndClamped) {
    const RectangleCase& c = GetParam();
    const std::vector<cv::Point> corners = rectangleCorners(c.a, c.b, kHalfView);
    const std::vector<cv::Point> expected = {
        c.topLeft, {c.bottomRight.x, c.topLeft.y}, c.bottomRight, {c.topLeft.x, c.bottomRight.y}};
    EXPECT_EQ(corners, expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RectangleRule,
    ::testing::Values(
        RectangleCase{"reference example", {100, 50}, {300, 150}, {200, 100}, {600, 300}},
        RectangleCase{"reversed", {300, 150}, {100, 50}, {200, 100}, {600, 300}},
        RectangleCase{"past left", {100, 50}, {-40, 150}, {0, 100}, {200, 300}},
        RectangleCase{"past top", {100, 50}, {300, -9}, {200, 0}, {600, 100}},
        RectangleCase{"past right", {100, 50}, {1200, 150}, {200, 100}, {1920, 300}},
        RectangleCase{"past bottom", {100, 50}, {300, 900}, {200, 100}, {600, 1080}},
        RectangleCase{"past all", {-5, 700}, {2000, -70}, {0, 0}, {1920, 1080}}));

TEST(NextBoxNumber, SmallestFreeUpTo32) {
    auto numbered = [](std::initializer_list<int> numbers) {
        std::vector<BoxConfig> boxes;
        for (int n : numbers) {
            BoxConfig box;
            box.number = n;
            boxes.push_back(box);
        }
        return boxes;
    };
    // The result is the smallest number from 1 to 32 that no box uses, and 0 when all 32 are
    // taken.
    EXPECT_EQ(nextBoxNumber({}), 1);
    EXPECT_EQ(nextBoxNumber(numbered({1, 3})), 2);
    EXPECT_EQ(nextBoxNumber(numbered({2, 3})), 1);
    std::vector<BoxConfig> full;
    for (int n = 1; n <= 32; ++n) full.push_back(numbered({n}).front());
    EXPECT_EQ(nextBoxNumber(full), 0);
    // Erasing index 6 frees number 7.
    full.erase(full.begin() + 6);
    EXPECT_EQ(nextBoxNumber(full), 7);
}

// In the identity view widget and frame points agree, so the expected corners can be read off the
// square.
TEST(RotateCorners, QuarterTurnFollowsPointer) {
    const QPolygon square = closed({{400, 400}, {600, 400}, {600, 600}, {400, 600}});
    std::vector<cv::Point> corners = frameCorners(square, kIdentityView);
    // From above the centre to right of it: a quarter turn clockwise on screen.
    ASSERT_TRUE(rotateCorners(square, QPoint(500, 300), QPoint(700, 500), kIdentityView, corners));
    // A quarter turn moves each corner into the next one's place; one pixel of slack allows for
    // truncation.
    const std::vector<cv::Point> expected = {{600, 400}, {600, 600}, {400, 600}, {400, 400}};
    ASSERT_EQ(corners.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(corners[i].x, expected[i].x, 1) << i;
        EXPECT_NEAR(corners[i].y, expected[i].y, 1) << i;
    }
}

TEST(RotateCorners, PointerOnCentreLeavesCorners) {
    const QPolygon square = closed({{400, 400}, {600, 400}, {600, 600}, {400, 600}});
    const std::vector<cv::Point> original = frameCorners(square, kIdentityView);
    std::vector<cv::Point> corners = original;
    // With the pointer on the centre, or the press on it, there is no direction to measure an
    // angle from, so the call returns false and keeps the corners.
    EXPECT_FALSE(rotateCorners(square, QPoint(500, 300), QPoint(500, 500), kIdentityView, corners));
    EXPECT_EQ(corners, original);
    EXPECT_FALSE(rotateCorners(square, QPoint(500, 500), QPoint(700, 500), kIdentityView, corners));
    EXPECT_EQ(corners, original);
}

// Each call rotates the saved outline by the angle between press and pointer seen from the centre
// (500,500), so 36 calls round a full circle end where one call with the last pointer does, with
// no error building up.
TEST(RotateCorners, EveryStepStartsFromTheSavedOutline) {
    const QPolygon box = closed({{300, 420}, {700, 420}, {700, 580}, {300, 580}});
    const QPoint press(500, 395);
    std::vector<cv::Point> stepped = frameCorners(box, kIdentityView);
    QPoint pointer;
    for (int step = 1; step <= 36; ++step) {
        // Ten-degree steps on a circle of radius 105 round the centre, starting just past the
        // press point straight above it; step 36 is back at (500,395).
        const double angle = step * 3.14159265358979 / 18.0;
        pointer = QPoint(500 + static_cast<int>(std::lround(105 * std::sin(angle))),
                         500 - static_cast<int>(std::lround(105 * std::cos(angle))));
        ASSERT_TRUE(rotateCorners(box, press, pointer, kIdentityView, stepped)) << step;
    }
    std::vector<cv::Point> direct = frameCorners(box, kIdentityView);
    ASSERT_TRUE(rotateCorners(box, press, pointer, kIdentityView, direct));
    EXPECT_EQ(stepped, direct);
    // A full turn brings the box back where it was, up to one pixel of truncation.
    const std::vector<cv::Point> original = frameCorners(box, kIdentityView);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(stepped[i].x, original[i].x, 1) << i;
        EXPECT_NEAR(stepped[i].y, original[i].y, 1) << i;
    }
}

struct CornerCase {
    int corner;
    QPoint pointer;
    std::vector<cv::Point> expected;
};

class DragCornerAxisParallel : public ::testing::TestWithParam<CornerCase> {};

// On an axis-parallel box the dragged corner goes to the pointer, its two neighbours take one
// coordinate each from it, and the opposite corner stays: moving corner 0 to (80,60) sets corner
// 1's y to 60 and corner 3's x to 80.
TEST_P(DragCornerAxisParallel, StaysAxisParallel) {
    const QPolygon box = closed({{100, 100}, {300, 100}, {300, 200}, {100, 200}});
    std::vector<cv::Point> corners = frameCorners(box, kIdentityView);
    ASSERT_TRUE(dragCorner(box, GetParam().corner, GetParam().pointer, kIdentityView, corners));
    EXPECT_EQ(corners, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DragCornerAxisParallel,
    ::testing::Values(CornerCase{0, {80, 60}, {{80, 60}, {300, 60}, {300, 200}, {80, 200}}},
                      CornerCase{1, {350, 90}, {{100, 90}, {350, 90}, {350, 200}, {100, 200}}},
                      CornerCase{2, {350, 260}, {{100, 100}, {350, 100}, {350, 260}, {100, 260}}},
                      CornerCase{3, {120, 180}, {{120, 100}, {300, 100}, {300, 180}, {120, 180}}}));

TEST(DragCorner, RotatedBoxKeepsSideDirections) {
    // A square turned by 45 degrees; dragging corner 0 outward along its diagonal.
    const QPolygon box = closed({{500, 300}, {700, 500}, {500, 700}, {300, 500}});
    std::vector<cv::Point> corners = frameCorners(box, kIdentityView);
    // The new corner 1 is where the line through the new corner 0 along side 0's direction (1,1)
    // meets the line through corner 2 along side 1's direction (1,-1): (500+t, 200+t) equals
    // (500+t, 700-t) at t = 250, giving (750,450); corner 3 mirrors it.
    ASSERT_TRUE(dragCorner(box, 0, QPoint(500, 200), kIdentityView, corners));
    EXPECT_EQ(corners[0], cv::Point(500, 200));
    EXPECT_EQ(corners[2], cv::Point(500, 700));
    // Side 0 keeps slope 1 and side 3 slope -1; both neighbours moved outward.
    EXPECT_EQ(corners[1], cv::Point(750, 450));
    EXPECT_EQ(corners[3], cv::Point(250, 450));
}

// When the two lines that would fix a new neighbour are parallel or nearly so, the call returns
// false and leaves the corners as they were.
TEST(DragCorner, ParallelSidesLeaveCorners) {
    struct Case {
        const char* name;
        QPolygon box;
    };
    const Case cases[] = {
        {"sides 0 and 1 on one slope", closed({{0, 0}, {10, 10}, {20, 20}, {0, 20}})},
        {"sides 0 and 1 both vertical", closed({{0, 0}, {0, 10}, {0, 20}, {5, 5}})},
        {"sides 0 and 1 both horizontal", closed({{0, 0}, {10, 0}, {20, 0}, {5, 5}})},
        // almost parallel: the meeting point would lie millions of pixels away
        {"almost parallel", closed({{0, 0}, {100, 100}, {10000, 10001}, {0, 50}})},
    };
    for (const Case& c : cases) {
        const std::vector<cv::Point> original = frameCorners(c.box, kIdentityView);
        std::vector<cv::Point> corners = original;
        EXPECT_FALSE(dragCorner(c.box, 0, QPoint(0, 3000), kIdentityView, corners)) << c.name;
        EXPECT_EQ(corners, original) << c.name;
    }
}

TEST(DragCorner, RejectsBadArguments) {
    const QPolygon box = closed({{100, 100}, {300, 100}, {300, 200}, {100, 200}});
    std::vector<cv::Point> corners = frameCorners(box, kIdentityView);
    // The corner index must be 0 to 3, and the corners vector must hold four points.
    EXPECT_FALSE(dragCorner(box, 4, QPoint(0, 0), kIdentityView, corners));
    EXPECT_FALSE(dragCorner(box, -1, QPoint(0, 0), kIdentityView, corners));
    std::vector<cv::Point> three = {{0, 0}, {1, 0}, {1, 1}};
    EXPECT_FALSE(dragCorner(box, 0, QPoint(0, 0), kIdentityView, three));
}

struct ClampCase {
    int level;
    QPoint pan;
    QPoint clamped;
};

class ClampPan : public ::testing::TestWithParam<ClampCase> {};

// The pan runs from widget size minus widget size times zoom up to 0 on each axis. At level 1, 960
// x 1.2 = 1152 gives -192 and 540 x 1.2 = 648 gives -108; at zoom 1 only (0,0) remains.
TEST_P(ClampPan, KeepsPictureCoveringWidget) {
    const ClampCase& c = GetParam();
    EXPECT_EQ(clampPan(c.pan, QSize(960, 540), zoomFactor(c.level)), c.clamped);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClampPan,
                         ::testing::Values(ClampCase{0, {-50, 40}, {0, 0}},
                                           ClampCase{5, {10, 10}, {0, 0}},
                                           ClampCase{5, {-2000, -2000}, {-960, -540}},
                                           ClampCase{5, {-100, -100}, {-100, -100}},
                                           ClampCase{1, {-500, -500}, {-192, -108}},
                                           ClampCase{8, {-5000, 3}, {-2880, 0}}));

TEST(ZoomAnchoredPan, PointUnderCursorStays) {
    // The cases fit pan' = cursor - (cursor - pan) x new / old: 480 - 480 x 1.2 = -96, and going
    // back 480 - 576 / 1.2 = 0.
    EXPECT_EQ(zoomAnchoredPan(QPoint(0, 0), QPoint(480, 270), 1.0f, 1.2f), QPoint(-96, -54));
    // Back out again returns to the start.
    EXPECT_EQ(zoomAnchoredPan(QPoint(-96, -54), QPoint(480, 270), 1.2f, 1.0f), QPoint(0, 0));
    // The frame point under the cursor is the same before and after.
    const BoxView before = makeView(QSize(960, 540), QSize(960, 540), 2, QPoint(-100, -40));
    const QPoint cursor(300, 200);
    BoxView after = before;
    after.zoom = zoomFactor(3);
    after.pan = zoomAnchoredPan(before.pan, cursor, before.zoom, after.zoom);
    // Truncation in toFrame can shift the frame point by one pixel, hence the tolerance.
    const cv::Point a = before.toFrame(cursor), b = after.toFrame(cursor);
    EXPECT_NEAR(a.x, b.x, 1);
    EXPECT_NEAR(a.y, b.y, 1);
}

// Corners read from a hand-edited file can lie anywhere in the int range; the
// shape operations run on every paint and must neither overflow nor give a
// wrapped result.
TEST(LargeCoordinates, MidpointsAndCentresStayExact) {
    // 1.3e9 + 1.2e9 would overflow int, yet the midpoint comes out exact.
    EXPECT_EQ(firstSideMidpoint(closed({{1300000000, -1300000000}, {1200000000, -1200000000}})),
              QPoint(1250000000, -1250000000));
    EXPECT_EQ(firstSideMidpoint(closed({{INT_MAX, INT_MIN}, {INT_MAX, INT_MIN}})),
              QPoint(INT_MAX, INT_MIN));
    // The first diagonal is vertical: the centre's y is the mean of p1 and p3.
    EXPECT_EQ(boxCentre(closed(
                  {{0, 0}, {2000000000, 1500000000}, {0, 2000000000}, {-2000000000, 1500000000}})),
              QPoint(0, 1500000000));
    // All corners on one line: the mean of the four.
    EXPECT_EQ(boxCentre(closed({{1000000000, 1000000000},
                                {1100000000, 1100000000},
                                {1200000000, 1200000000},
                                {1300000000, 1300000000}})),
              QPoint(1150000000, 1150000000));
    // Corners at plus and minus 2e9 make diagonals 4e9 long, beyond int, yet the centre is exactly
    // (0,0); in the case above the four corners sum to 4.6e9 before the mean of 1.15e9 is taken.
    EXPECT_EQ(boxCentre(closed({{-2000000000, -2000000000},
                                {2000000000, -2000000000},
                                {2000000000, 2000000000},
                                {-2000000000, 2000000000}})),
              QPoint(0, 0));
}

TEST(LargeCoordinates, HandlesAndHitsAtTheEdgeOfTheRange) {
    // The handle would lie 25 pixels beyond the smallest int: it stays at it.
    EXPECT_EQ(rotationHandle(
                  closed({{INT_MIN, 0}, {INT_MIN, 100}, {INT_MIN + 50, 100}, {INT_MIN + 50, 0}})),
              QPoint(INT_MIN, 50));
    // Hits are decided without overflow: INT_MAX - 4 lies 4 before the point, within the 5
    // allowed, while the opposite corner of the range is about 4.3e9 away, a difference no int can
    // hold.
    EXPECT_TRUE(squareHit(QPoint(INT_MIN, INT_MAX), QPoint(INT_MIN, INT_MAX - 4)));
    EXPECT_FALSE(squareHit(QPoint(INT_MIN, INT_MAX), QPoint(INT_MAX, INT_MIN)));
    EXPECT_TRUE(squareHit(QPoint(INT_MAX, INT_MIN), QPoint(INT_MAX - 5, INT_MIN)));
    const BoxView shifted = makeView(QSize(1000, 1000), QSize(1000, 1000), 0, QPoint(1000, -1000));
    // INT_MIN minus the pan of 1000 would wrap; it stays at INT_MIN, and INT_MAX plus 1000 stays
    // at INT_MAX.
    EXPECT_EQ(shifted.toFrame(QPoint(INT_MIN, INT_MAX)), cv::Point(INT_MIN, INT_MAX));
    // With the formula above, x comes to -INT_MIN + 2000, past INT_MAX, and y to -INT_MAX - 2000,
    // below INT_MIN, so each saturates.
    EXPECT_EQ(zoomAnchoredPan(QPoint(1000, -1000), QPoint(INT_MIN, INT_MAX), 1.0f, 2.0f),
              QPoint(INT_MAX, INT_MIN));
}

// The second side runs 2.2e9 pixels to the right: its direction must come out
// right for the dragged corner's neighbour on the first side.
TEST(LargeCoordinates, DraggedCornerFollowsALongSide) {
    const QPolygon saved =
        closed({{0, 0}, {-1200000000, 0}, {1000000000, 1000000000}, {0, 1000000000}});
    std::vector<cv::Point> corners = frameCorners(saved, kIdentityView);
    // Corner 0 stays. The new corner 1 lies on side 0 through (0,0), the line y = 0, and on the
    // line through (100,100) along side 1's direction (2.2e9, 1e9), which reaches y = 0 after 100
    // down and 220 left, at (-120,0). Corner 3 is where x = 0 meets the horizontal side 2 through
    // (100,100).
    ASSERT_TRUE(dragCorner(saved, 2, QPoint(100, 100), kIdentityView, corners));
    const std::vector<cv::Point> expected = {{0, 0}, {-120, 0}, {100, 100}, {0, 100}};
    EXPECT_EQ(expected, corners);
}
