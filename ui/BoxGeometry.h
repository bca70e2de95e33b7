#pragma once

// Geometry of the box editor: the mapping between frame pixels and widget
// pixels (stretch, zoom, pan) and the shape operations on a box outline.
// Plain functions without any widget, so they run and test without a screen.
// Every conversion truncates toward zero exactly where the editor's rules say.

#include <QPoint>
#include <QPolygon>
#include <QSize>
#include <opencv2/core/types.hpp>
#include <vector>

#include "ConfigStore.h"

namespace boxgeometry {

constexpr int kMaxZoomLevel = 8;
// Distance of the rotation handle from the first side's midpoint.
constexpr int kHandleDistance = 25;
// Half the side of the square around a corner or handle that a press hits.
constexpr int kHitHalfSize = 5;
// Largest magnitude of a coordinate the editor stores, the limit the store
// holds corners read from rec.s to; a computed point beyond it (a meeting
// point of two almost parallel lines) is refused.
constexpr double kCoordinateLimit = kBoxCoordinateLimit;

// Zoom factor of a level 0 to 8 (1.0 ... 4.0); levels outside are clamped.
float zoomFactor(int level);

// How a frame of frameSize is shown in a widget of widgetSize: stretched to
// the widget on each axis, multiplied by zoom and shifted by pan.
struct BoxView {
    QSize widgetSize;
    QSize frameSize;  // columns x rows; empty when no frame is stored
    float zoom = 1.0f;
    QPoint pan;

    // True when both sizes are positive, so conversions are defined.
    bool isValid() const;
    // Frame pixel to widget pixel: trunc(trunc(x * (W / c)) * z + ox).
    QPoint toWidget(const cv::Point& frame) const;
    // Widget pixel to frame pixel: trunc(trunc((u - ox) / z) * (c / W)).
    cv::Point toFrame(const QPoint& widget) const;
};

// Where a box's label text starts: 5 pixels right of and 16 pixels (the
// label's font size) below its first corner, stretched, zoomed and panned:
// trunc(trunc(x * W / c + 5) * z + ox), and the same for y with 16.
constexpr int kLabelOffsetX = 5;
constexpr int kLabelOffsetY = 16;
QPoint labelPosition(const cv::Point& firstCorner, const BoxView& view);

// The corners converted to the widget, followed by the first once more.
QPolygon boxOutline(const std::vector<cv::Point>& corners, const BoxView& view);

// Intersection of the diagonals p0-p2 and p1-p3 of an outline of at least
// four points. Diagonals that never meet (a collapsed outline) give the mean
// of the four corners.
QPoint boxCentre(const QPolygon& outline);

// Midpoint of the first side, halves truncated.
QPoint firstSideMidpoint(const QPolygon& outline);

// The rotation handle: 25 pixels from the first side's midpoint, on the side
// away from the centre.
QPoint rotationHandle(const QPolygon& outline);

// True when press lies in the 10 by 10 square centred (by the editor's rule)
// on point.
bool squareHit(const QPoint& point, const QPoint& press);

// Corners of the frame rectangle spanned by two widget points, clamped to
// the frame: (left, top), (right, top), (right, bottom), (left, bottom).
std::vector<cv::Point> rectangleCorners(const QPoint& a, const QPoint& b, const BoxView& view);

// The smallest number from 1 to 32 that no box has; 0 when all are in use.
int nextBoxNumber(const std::vector<BoxConfig>& boxes);

// The saved outline rotated about its centre by the angle from press to
// pointer, converted to frame corners (one per saved point, the closing
// point excluded). False, with corners untouched, when the angle is
// undefined (press or pointer exactly on the centre).
bool rotateCorners(const QPolygon& saved, const QPoint& press, const QPoint& pointer,
                   const BoxView& view, std::vector<cv::Point>& corners);

// Moves corner `corner` (0 to 3) of a four-cornered box to the pointer and
// its two neighbours along the unmoved sides, so every side keeps its
// direction. False, with corners untouched, when a moved side is parallel to
// the side it has to meet or a meeting point lies beyond kCoordinateLimit.
bool dragCorner(const QPolygon& saved, int corner, const QPoint& pointer, const BoxView& view,
                std::vector<cv::Point>& corners);

// The pan offset kept in range: 0 at most, and no less than W - W * z (the
// same for y with H).
QPoint clampPan(const QPoint& pan, const QSize& widgetSize, float zoom);

// Pan offset after a zoom from oldZoom to newZoom that keeps the point under
// the cursor in place (not yet clamped).
QPoint zoomAnchoredPan(const QPoint& pan, const QPoint& cursor, float oldZoom, float newZoom);

}  // namespace boxgeometry
