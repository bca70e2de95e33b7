/*
 * Implements the editor model. A press hit-tests the view to pick a drag mode. The first real move
 * either creates a box or starts reshaping, moving or panning through the boxgeometry functions.
 * Release reports the finished edit, or treats a still press as a click that selects the box under
 * the pointer. Every coordinate conversion goes through view(), which is built from the sizes
 * given to setViewSizes and the current zoom and pan, so setViewSizes has to run before events are
 * handled. The owner, when set, is told after each selection change and after each finished drag
 * other than a pan.
 */
#include "BoxEditorModel.h"

#include <cstdlib>
#include <utility>

using namespace boxgeometry;

void BoxEditorModel::setViewSizes(const QSize& widgetSize, const QSize& frameSize) {
    widgetSize_ = widgetSize;
    frameSize_ = frameSize;
}

// Built anew on each call, so a zoom or pan change takes effect in the next conversion without
// further bookkeeping.
BoxView BoxEditorModel::view() const {
    BoxView result;
    result.widgetSize = widgetSize_;
    result.frameSize = frameSize_;
    result.zoom = zoom();
    result.pan = panOffset_;
    return result;
}

// An index past the end gives an empty polygon, which contains no point, so hit tests on it simply
// miss.
QPolygon BoxEditorModel::outline(std::size_t index) const {
    if (index >= boxes.size()) return QPolygon();
    return boxOutline(boxes[index].points, view());
}

bool BoxEditorModel::hasSelection() const {
    // boxes and selectedIndex are public and assigned by the owner, so both bounds are checked on
    // every use instead of assuming they agree.
    return selectedIndex >= 0 && static_cast<std::size_t>(selectedIndex) < boxes.size();
}

void BoxEditorModel::tellSelectionChanged() {
    if (owner) owner->onBoxSelectionChanged();
}

void BoxEditorModel::tellBoxesEdited() {
    if (owner) owner->onBoxesEdited();
}

bool BoxEditorModel::press(const QPoint& pos, bool leftButton, bool control) {
    if (!leftButton || !view().isValid()) return false;
    pressPoint_ = pos;
    pressed_ = true;
    dragged_ = false;
    dragMode_ = DragMode::None;
    // A plain press hit-tests the boxes. A Control press pans, but only when zoomed in: at level 0
    // clampPan pins the pan to zero anyway. A Control press at level 0 stays in mode None, so
    // later moves change nothing.
    if (!control) {
        hitTest();
    } else if (zoomLevel_ > 0) {
        dragMode_ = DragMode::Pan;
        savedOffset_ = panOffset_;
    }
    return true;
}

void BoxEditorModel::hitTest() {
    // Draw is the fallback: a press that hits no handle and no box starts a new rectangle on the
    // first move.
    dragMode_ = DragMode::Draw;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const QPolygon polygon = outline(i);
        const bool fourCorners = boxes[i].points.size() == 4;
        // Handles count only on the selected box and only when it has four corners, and the
        // rotation handle is tried before the corners. Boxes are tried in list order and the first
        // hit ends the search.
        if (static_cast<int32_t>(i) == selectedIndex && fourCorners) {
            if (squareHit(rotationHandle(polygon), pressPoint_)) {
                savedPolygon_ = polygon;
                dragMode_ = DragMode::Rotate;
                tellSelectionChanged();
                return;
            }
            for (int corner = 0; corner < polygon.size(); ++corner) {
                if (squareHit(polygon[corner], pressPoint_)) {
                    savedPolygon_ = polygon;
                    // The outline ends with a copy of the first point, so a hit on that fifth
                    // point maps back to corner 0.
                    draggedCorner_ = corner % 4;
                    dragMode_ = DragMode::Resize;
                    tellSelectionChanged();
                    return;
                }
            }
        }
        // savedPolygon_ keeps the outline as it was at the press, so every move is computed from
        // it and the press point rather than accumulated step by step.
        if (polygon.containsPoint(pressPoint_, Qt::OddEvenFill)) {
            selectedIndex = static_cast<int32_t>(i);
            savedPolygon_ = polygon;
            dragMode_ = DragMode::Move;
            tellSelectionChanged();
            return;
        }
    }
}

bool BoxEditorModel::mayAddBox() const {
    if (nextBoxNumber(boxes) == 0) return false;  // numbers 1 to 32 all in use
    // Only one reference-image box may exist; other types are limited only by the free numbers.
    if (newBoxType != BOX_REFIMG) return true;
    for (const BoxConfig& box : boxes) {
        if (box.type == BOX_REFIMG) return false;
    }
    return true;
}

void BoxEditorModel::addBox(const QPoint& pointer) {
    BoxConfig box;
    box.number = nextBoxNumber(boxes);
    box.scale = 1.0f;
    box.param = 0;
    box.type = static_cast<BoxType>(newBoxType);
    // The rectangle spans from the press point to the current pointer, converted to frame pixels
    // and clamped to the frame.
    box.points = rectangleCorners(pressPoint_, pointer, view());
    boxes.push_back(std::move(box));
    // The new box becomes the selection, which is the box the Draw case of applyDrag reshapes on
    // later moves.
    selectedIndex = static_cast<int32_t>(boxes.size() - 1);
    tellSelectionChanged();
}

bool BoxEditorModel::move(const QPoint& pos) {
    if (!pressed_ || !view().isValid()) return false;
    bool changed = false;
    if (!dragged_) {
        // A move that is purely horizontal or vertical from the press would make a zero-width or
        // zero-height box. Such a move returns early with dragged_ still false and waits for a
        // later one, as does a refused mayAddBox; a release then counts as a click.
        if (dragMode_ == DragMode::Draw) {
            const bool spansArea = pos.x() != pressPoint_.x() && pos.y() != pressPoint_.y();
            if (!spansArea || !mayAddBox()) return false;
            addBox(pos);
            changed = true;
        }
        dragged_ = true;
    }
    // changed keeps the result true for the move that created the box.
    return applyDrag(pos) || changed;
}

bool BoxEditorModel::applyDrag(const QPoint& pointer) {
    switch (dragMode_) {
        case DragMode::Draw:
            // A degenerate rectangle keeps the previous shape of the box being drawn.
            if (!hasSelection() || pointer.x() == pressPoint_.x() ||
                pointer.y() == pressPoint_.y()) {
                return false;
            }
            boxes[selectedIndex].points = rectangleCorners(pressPoint_, pointer, view());
            return true;
        case DragMode::Rotate:
            // Rotation and resizing write the selected box's corners only on success, so a refused
            // step keeps the last accepted shape.
            return hasSelection() && rotateCorners(savedPolygon_, pressPoint_, pointer, view(),
                                                   boxes[selectedIndex].points);
        case DragMode::Resize:
            return hasSelection() && dragCorner(savedPolygon_, draggedCorner_, pointer, view(),
                                                boxes[selectedIndex].points);
        case DragMode::Pan:
            // The pan is measured from the offset saved at the press. Example: saved (-40, 0),
            // press (100, 100) and pointer (130, 90) give (-10, -10) before clamping.
            panOffset_ = clampPan(savedOffset_ + (pointer - pressPoint_), widgetSize_, zoom());
            return true;
        case DragMode::Move: {
            if (!hasSelection() || savedPolygon_.size() < 2) return false;
            const QPoint delta = pointer - pressPoint_;
            std::vector<cv::Point> corners;
            // The last saved point repeats the first and is skipped. Each remaining widget point
            // is shifted by the drag and converted back to frame pixels.
            for (int i = 0; i + 1 < savedPolygon_.size(); ++i) {
                corners.push_back(view().toFrame(savedPolygon_[i] + delta));
            }
            boxes[selectedIndex].points = std::move(corners);
            return true;
        }
        case DragMode::None:
            break;
    }
    return false;
}

// Returns the first box in list order whose outline contains pos, or -1.
int BoxEditorModel::boxAt(const QPoint& pos) const {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (outline(i).containsPoint(pos, Qt::OddEvenFill)) return static_cast<int>(i);
    }
    return -1;
}

bool BoxEditorModel::release(const QPoint& pos) {
    // A release without an accepted press only clears the mode.
    if (!pressed_) {
        dragMode_ = DragMode::None;
        return false;
    }
    // A pan changes only the view, so nothing is reported. A press without movement is a click: it
    // selects the box under the pointer, or clears the selection when there is none.
    if (dragMode_ != DragMode::Pan) {
        if (dragged_) {
            tellBoxesEdited();
        } else {
            selectedIndex = -1;
            selectedIndex = boxAt(pos);
            tellSelectionChanged();
        }
    }
    // Cleared after a pan as well: a flag left over would turn the next
    // drawing drag into a reshape of the selected box.
    dragged_ = false;
    pressed_ = false;
    dragMode_ = DragMode::None;
    draggedCorner_ = -1;
    return true;
}

bool BoxEditorModel::wheel(const QPoint& pos, int deltaX, int deltaY) {
    // Turns that are mostly horizontal are ignored, and a tie counts as vertical. A deltaY of zero
    // or more zooms in one level and a negative one zooms out, within levels 0 to kMaxZoomLevel.
    const bool vertical = std::abs(deltaY) >= std::abs(deltaX);
    if (!vertical) return false;
    const int oldLevel = zoomLevel_;
    if (deltaY >= 0 && zoomLevel_ < kMaxZoomLevel) {
        ++zoomLevel_;
    } else if (deltaY < 0 && zoomLevel_ > 0) {
        --zoomLevel_;
    }
    if (zoomLevel_ == oldLevel) return false;
    // The pan first keeps the point under the cursor fixed and is then clamped, so zooming back to
    // level 0 brings the pan back to zero.
    const QPoint anchored =
        zoomAnchoredPan(panOffset_, pos, zoomFactor(oldLevel), zoomFactor(zoomLevel_));
    panOffset_ = clampPan(anchored, widgetSize_, zoomFactor(zoomLevel_));
    return true;
}

void BoxEditorModel::clearBoxes() {
    // The owner is told even when the list was already empty.
    boxes.clear();
    selectedIndex = -1;
    tellSelectionChanged();
}

void BoxEditorModel::deleteSelectedBox() {
    if (hasSelection()) {
        // The remaining boxes are renumbered 1, 2, 3 in list order, so deleting the middle one of
        // 1, 2, 3 leaves 1, 2. The owner is told even when nothing was selected.
        boxes.erase(boxes.begin() + selectedIndex);
        int number = 1;
        for (BoxConfig& box : boxes) box.number = number++;
        selectedIndex = -1;
    }
    tellSelectionChanged();
}
