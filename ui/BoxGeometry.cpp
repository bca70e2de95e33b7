/*
 * Implements the mapping between frame and widget pixels and the outline operations the editor
 * model calls. The forward mapping stretches by the widget-to-frame size ratio, then zooms and
 * pans, truncating after each stage; the inverse undoes these steps in the opposite order. Shape
 * edits start from the outline saved at the press, in widget pixels, compute new widget points and
 * convert them back to frame corners. They write their output only when every point is finite and
 * within kCoordinateLimit, so a refused step leaves the caller's corners as they were.
 * Intermediate sums and differences run in double or int64 so that int coordinates near the ends
 * of the range do not overflow.
 */
#include "BoxGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace boxgeometry {

namespace {

// Indexed by zoom level; zoomFactor clamps the level, so reads stay within these nine entries.
constexpr float kZoomFactors[kMaxZoomLevel + 1] = {1.0f, 1.2f, 1.4f, 1.6f, 1.8f,
                                                   2.0f, 2.5f, 3.0f, 4.0f};
constexpr double kDegreesPerRadian = 57.29577951471995;
constexpr double kPi = 3.1415926535;

// Truncation toward zero that never leaves the int range (NaN gives 0), so a
// stray value can never become undefined behaviour.
int truncToInt(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLow = std::numeric_limits<int>::min();
    constexpr double kHigh = std::numeric_limits<int>::max();
    // Example: 3e9 clamps to 2147483647, and -2.7 truncates to -2.
    return static_cast<int>(std::clamp(std::trunc(value), kLow, kHigh));
}

bool withinLimit(double value) {
    // isfinite rejects the infinities and NaN that a division by a nearly zero slope difference
    // can produce, so such a point is refused instead of being clamped to a range end.
    return std::isfinite(value) && std::fabs(value) <= kCoordinateLimit;
}

// One side of a saved outline: vertical, or a line y = slope * x + intercept.
struct Side {
    bool vertical = true;
    double slope = 0.0;
    double intercept = 0.0;
};

// Coordinate differences and sums are taken in double: two ints can be
// further apart than the int range.
double difference(int a, int b) {
    return static_cast<double>(a) - b;
}

// Half the sum of two ints, truncated toward zero; always in range.
int half(int a, int b) {
    // The int64 sum cannot overflow. Example: half(-3, 0) is -1, because integer division
    // truncates toward zero.
    return static_cast<int>((static_cast<int64_t>(a) + b) / 2);
}

Side sideOf(const QPoint& from, const QPoint& to) {
    Side side;
    const double dx = difference(to.x(), from.x());
    // A side whose ends share an x stays marked vertical, and its slope and intercept go unused.
    if (dx == 0) return side;
    side.vertical = false;
    side.slope = difference(to.y(), from.y()) / dx;
    // Example: from (2, 1) to (6, 3) gives slope 0.5 and intercept 1 - 2 * 0.5 = 0.
    side.intercept = from.y() - from.x() * side.slope;
    return side;
}

// Meeting point of the unmoved side `fixed` with the line of `moved`'s
// direction through the pointer; `reference` is the corner whose coordinate
// stands in for an axis-parallel side. False when the two are parallel or the
// point is out of range.
bool meetingPoint(const Side& fixed, const Side& moved, const QPoint& reference,
                  const QPoint& pointer, QPoint& result) {
    // Two vertical lines never meet. A vertical fixed side gives the reference corner's x with the
    // pointer's y; a vertical moved side gives the pointer's x with the reference corner's y.
    if (fixed.vertical && moved.vertical) return false;
    if (fixed.vertical) {
        result = QPoint(reference.x(), pointer.y());
        return true;
    }
    if (moved.vertical) {
        result = QPoint(pointer.x(), reference.y());
        return true;
    }
    // Equal slopes mean parallel lines, with no single meeting point.
    if (fixed.slope == moved.slope) return false;
    // d is the intercept of the moved direction through the pointer, and x solves d + m * x = a +
    // f * x. Example: fixed side y = 0 and moved slope 1 through (5, 2) give d = -3, x = 3 and y =
    // 0.
    const double d = pointer.y() - moved.slope * pointer.x();
    const double x = (d - fixed.intercept) / (fixed.slope - moved.slope);
    const double y = x * fixed.slope + fixed.intercept;
    if (!withinLimit(x) || !withinLimit(y)) return false;
    result = QPoint(truncToInt(x), truncToInt(y));
    return true;
}

bool cornerWithinLimit(const cv::Point& point) {
    return withinLimit(point.x) && withinLimit(point.y);
}

}  // namespace

float zoomFactor(int level) {
    return kZoomFactors[std::clamp(level, 0, kMaxZoomLevel)];
}

bool BoxView::isValid() const {
    // Any size that is zero or negative makes the conversions return the origin instead of
    // dividing by zero.
    return widgetSize.width() > 0 && widgetSize.height() > 0 && frameSize.width() > 0 &&
           frameSize.height() > 0;
}

QPoint BoxView::toWidget(const cv::Point& frame) const {
    if (!isValid()) return QPoint();
    // Example: a frame 1000 wide in a widget 500 wide gives sx = 0.5, so x 301 becomes
    // trunc(150.5) = 150, and at zoom 2 with pan -20 that becomes 280.
    const float sx = static_cast<float>(widgetSize.width()) / frameSize.width();
    const float sy = static_cast<float>(widgetSize.height()) / frameSize.height();
    const int u = truncToInt(truncToInt(frame.x * sx) * zoom + pan.x());
    const int v = truncToInt(truncToInt(frame.y * sy) * zoom + pan.y());
    return QPoint(u, v);
}

cv::Point BoxView::toFrame(const QPoint& widget) const {
    if (!isValid()) return cv::Point();
    // The inverse steps run in reverse order: remove the pan, divide by the zoom, then stretch
    // back. Example, with the numbers above: 280 gives trunc(300 / 2) = 150, and 150 * 2 = 300.
    const float sx = static_cast<float>(frameSize.width()) / widgetSize.width();
    const float sy = static_cast<float>(frameSize.height()) / widgetSize.height();
    // Divided in float as the editor always has: the truncation stays the same.
    const int x =
        truncToInt(truncToInt(static_cast<float>(difference(widget.x(), pan.x())) / zoom) * sx);
    const int y =
        truncToInt(truncToInt(static_cast<float>(difference(widget.y(), pan.y())) / zoom) * sy);
    return cv::Point(x, y);
}

QPoint labelPosition(const cv::Point& firstCorner, const BoxView& view) {
    if (!view.isValid()) return QPoint();
    const float sx = static_cast<float>(view.widgetSize.width()) / view.frameSize.width();
    const float sy = static_cast<float>(view.widgetSize.height()) / view.frameSize.height();
    // Unlike in toWidget, the offset is added after the stretch but before the zoom, so the
    // label's distance from the corner grows with the zoom.
    const int x =
        truncToInt(truncToInt(firstCorner.x * sx + kLabelOffsetX) * view.zoom + view.pan.x());
    const int y =
        truncToInt(truncToInt(firstCorner.y * sy + kLabelOffsetY) * view.zoom + view.pan.y());
    return QPoint(x, y);
}

QPolygon boxOutline(const std::vector<cv::Point>& corners, const BoxView& view) {
    QPolygon outline;
    // An empty corner list gives an empty polygon, without a closing point.
    if (corners.empty()) return outline;
    outline.reserve(static_cast<int>(corners.size()) + 1);
    for (const cv::Point& corner : corners) outline << view.toWidget(corner);
    // The closing point is why callers that walk the corners stop one point short of the end.
    outline << outline.first();
    return outline;
}

QPoint boxCentre(const QPolygon& outline) {
    // Fewer than four points have no diagonals: the result is the first point, or the origin for
    // an empty outline.
    if (outline.size() < 4) return outline.isEmpty() ? QPoint() : outline.first();
    const QPoint p0 = outline[0], p1 = outline[1], p2 = outline[2], p3 = outline[3];
    // A vertical diagonal fixes x at its own x, and y is taken as the midpoint of the other
    // diagonal's ends rather than from a line equation.
    if (p2.x() == p0.x()) return QPoint(p2.x(), half(p1.y(), p3.y()));
    if (p3.x() == p1.x()) return QPoint(p1.x(), half(p0.y(), p2.y()));
    const double k1 = difference(p2.y(), p0.y()) / difference(p2.x(), p0.x());
    const double k2 = difference(p3.y(), p1.y()) / difference(p3.x(), p1.x());
    // Equal slopes mean the diagonals are parallel or lie on one line.
    if (k1 == k2) {
        // The mean of four ints lies within their range.
        const int64_t sumX = int64_t(p0.x()) + p1.x() + p2.x() + p3.x();
        const int64_t sumY = int64_t(p0.y()) + p1.y() + p2.y() + p3.y();
        return QPoint(static_cast<int>(sumX / 4), static_cast<int>(sumY / 4));
    }
    // Each diagonal is written as y = k * x + d, and x solves d1 + k1 * x = d2 + k2 * x. Example:
    // square (0,0), (10,0), (10,10), (0,10) gives k1 = 1, d1 = 0, k2 = -1, d2 = 10, so the centre
    // is (5, 5).
    const double d1 = p0.y() - p0.x() * k1;
    const double d2 = p1.y() - p1.x() * k2;
    const int x = truncToInt((d2 - d1) / (k1 - k2));
    const int y = truncToInt(x * k1 + d1);
    return QPoint(x, y);
}

QPoint firstSideMidpoint(const QPolygon& outline) {
    if (outline.size() < 2) return outline.isEmpty() ? QPoint() : outline.first();
    return QPoint(half(outline[0].x(), outline[1].x()), half(outline[0].y(), outline[1].y()));
}

QPoint rotationHandle(const QPolygon& outline) {
    if (outline.size() < 4) return firstSideMidpoint(outline);
    const QPoint p0 = outline[0], p1 = outline[1], p2 = outline[2];
    const QPoint m = firstSideMidpoint(outline);
    double q = 0.0;
    if (p1.x() != p0.x()) {
        const double k = difference(p1.y(), p0.y()) / difference(p1.x(), p0.x());
        // A horizontal first side puts the handle straight above or below its midpoint, on the
        // side away from the third corner.
        if (k == 0.0) {
            return p0.y() < p2.y() ? QPoint(m.x(), truncToInt(double(m.y()) - kHandleDistance))
                                   : QPoint(m.x(), truncToInt(double(m.y()) + kHandleDistance));
        }
        // q is the slope perpendicular to the first side; a vertical first side keeps q at 0, so
        // the handle is offset horizontally only.
        q = -1.0 / k;
    }
    // e and e * q are the x and y steps along slope q for a step of length kHandleDistance, each
    // truncated to whole pixels. Example: q = 1 gives e = sqrt(625 / 2), about 17.68, so both
    // steps are 17.
    const double e =
        std::sqrt(static_cast<double>(kHandleDistance * kHandleDistance) / (q * q + 1));
    const double dx = std::trunc(std::fabs(e));
    const double dy = std::trunc(std::fabs(e * q));
    const QPoint centre = boxCentre(outline);
    const double mx = m.x(), my = m.y();
    // The signs come from the side of the centre the midpoint lies on, so the handle points
    // outward. Ties count toward subtraction on x, and they go differently on y in the two
    // branches.
    if (m.x() <= centre.x()) {
        return QPoint(truncToInt(mx - dx), truncToInt(m.y() >= centre.y() ? my + dy : my - dy));
    }
    return QPoint(truncToInt(mx + dx), truncToInt(m.y() > centre.y() ? my + dy : my - dy));
}

bool squareHit(const QPoint& point, const QPoint& press) {
    // From point - 5 to point + 4 on each axis, as a QRect of that size has
    // it; in 64 bits so that points at the ends of the int range hit too.
    const int64_t dx = int64_t(press.x()) - point.x();
    const int64_t dy = int64_t(press.y()) - point.y();
    return dx >= -kHitHalfSize && dx < kHitHalfSize && dy >= -kHitHalfSize && dy < kHitHalfSize;
}

std::vector<cv::Point> rectangleCorners(const QPoint& a, const QPoint& b, const BoxView& view) {
    const cv::Point fa = view.toFrame(a);
    const cv::Point fb = view.toFrame(b);
    // Converting first and then taking min and max orders the corners, so the drag may go in any
    // direction. Example: frame points (300, 50) and (100, 200) give left 100, top 50, right 300
    // and bottom 200.
    const int left = std::max(0, std::min(fa.x, fb.x));
    const int top = std::max(0, std::min(fa.y, fb.y));
    const int right = std::min(view.frameSize.width(), std::max(fa.x, fb.x));
    const int bottom = std::min(view.frameSize.height(), std::max(fa.y, fb.y));
    return {cv::Point(left, top), cv::Point(right, top), cv::Point(right, bottom),
            cv::Point(left, bottom)};
}

int nextBoxNumber(const std::vector<BoxConfig>& boxes) {
    // Numbers freed by a deletion are reused first: boxes numbered 1 and 3 give 2.
    for (int number = 1; number <= kMaxBoxNumber; ++number) {
        const bool used = std::any_of(boxes.begin(), boxes.end(), [number](const BoxConfig& box) {
            return box.number == number;
        });
        if (!used) return number;
    }
    return 0;
}

bool rotateCorners(const QPolygon& saved, const QPoint& press, const QPoint& pointer,
                   const BoxView& view, std::vector<cv::Point>& corners) {
    if (saved.size() < 2) return false;
    const QPoint centre = boxCentre(saved);
    // a and b are the press and pointer vectors from the centre. Taking 180 minus the angle whose
    // cosine is the negated normalized dot product gives the angle between a and b; the clamp
    // keeps acos defined when rounding pushes the value past ±1.
    const double ax = difference(press.x(), centre.x()), ay = difference(press.y(), centre.y());
    const double bx = difference(pointer.x(), centre.x());
    const double by = difference(pointer.y(), centre.y());
    const double lengths = std::hypot(ax, ay) * std::hypot(bx, by);
    // A press or pointer exactly on the centre has zero length and no direction.
    if (lengths == 0.0) return false;
    const double cosine = std::clamp((-ax * bx - ay * by) / lengths, -1.0, 1.0);
    double degrees = 180.0 - std::acos(cosine) * kDegreesPerRadian;
    // The sign of the cross product makes the turn follow the direction of the drag.
    if (ax * by - ay * bx < 0) degrees = -degrees;
    const double radians = degrees * kPi / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);

    std::vector<cv::Point> rotated;
    const int count = saved.size() - 1;  // the closing point repeats the first
    rotated.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double rx = difference(saved[i].x(), centre.x());
        const double ry = difference(saved[i].y(), centre.y());
        // Each point is rotated about the centre in widget pixels and converted to frame pixels.
        // One corner beyond the limit discards the whole result.
        const QPoint widget(truncToInt(centre.x() + rx * c - ry * s),
                            truncToInt(centre.y() + ry * c + rx * s));
        rotated.push_back(view.toFrame(widget));
        if (!cornerWithinLimit(rotated.back())) return false;
    }
    corners = std::move(rotated);
    return true;
}

bool dragCorner(const QPolygon& saved, int corner, const QPoint& pointer, const BoxView& view,
                std::vector<cv::Point>& corners) {
    // corners must already hold four points, because only the dragged corner and its two
    // neighbours are replaced while the opposite corner is kept.
    if (saved.size() < 4 || corner < 0 || corner > 3 || corners.size() != 4) return false;
    Side sides[4];
    // Side i runs from saved corner i to corner i + 1, wrapping from 3 back to 0.
    for (int i = 0; i < 4; ++i) sides[i] = sideOf(saved[i], saved[(i + 1) % 4]);

    // Per dragged corner: its two neighbours, each with the unmoved side a,
    // the moved side m and the reference corner c of F(a, m, c).
    struct Neighbour {
        int index, fixed, moved, reference;
    };
    static const Neighbour kNeighbours[4][2] = {
        {{1, 1, 0, 2}, {3, 2, 3, 2}},
        {{0, 3, 0, 3}, {2, 2, 1, 3}},
        {{1, 0, 1, 0}, {3, 3, 2, 0}},
        {{0, 0, 3, 1}, {2, 1, 2, 1}},
    };
    std::vector<cv::Point> result = corners;
    // The dragged corner follows the pointer exactly. Each neighbour is where its unmoved side
    // meets a line through the pointer parallel to the side it shares with the dragged corner.
    result[corner] = view.toFrame(pointer);
    for (const Neighbour& n : kNeighbours[corner]) {
        QPoint meeting;
        if (!meetingPoint(sides[n.fixed], sides[n.moved], saved[n.reference], pointer, meeting)) {
            return false;
        }
        result[n.index] = view.toFrame(meeting);
    }
    // One corner beyond the limit refuses the whole step.
    for (const cv::Point& point : result) {
        if (!cornerWithinLimit(point)) return false;
    }
    corners = std::move(result);
    return true;
}

QPoint clampPan(const QPoint& pan, const QSize& widgetSize, float zoom) {
    int ox = pan.x(), oy = pan.y();
    if (ox > 0) ox = 0;
    // Example: a widget 500 wide at zoom 2 gives minX = 500 - 1000 = -500, so ox stays within -500
    // to 0 and the zoomed frame keeps covering the widget.
    const int minX = truncToInt(widgetSize.width() - widgetSize.width() * zoom);
    if (ox < minX) ox = minX;
    if (oy > 0) oy = 0;
    const int minY = truncToInt(widgetSize.height() - widgetSize.height() * zoom);
    if (oy < minY) oy = minY;
    return QPoint(ox, oy);
}

QPoint zoomAnchoredPan(const QPoint& pan, const QPoint& cursor, float oldZoom, float newZoom) {
    // In float, as the editor always has, so that the truncation stays the same.
    const float dx = static_cast<float>(difference(cursor.x(), pan.x()));
    const float dy = static_cast<float>(difference(cursor.y(), pan.y()));
    const int ox = truncToInt(static_cast<float>(cursor.x()) - dx / oldZoom * newZoom);
    const int oy = truncToInt(static_cast<float>(cursor.y()) - dy / oldZoom * newZoom);
    return QPoint(ox, oy);
}

}  // namespace boxgeometry
