#pragma once

// State and mouse handling of the box editor without any widget: the box
// list, the selection, the current drag and the zoom and pan of the view.
// BoxWidget forwards its events here and paints what this class holds, so
// every edit can be driven and checked without a screen.

#include <QPoint>
#include <QPolygon>
#include <QSize>
#include <cstdint>
#include <vector>

#include "BoxEditorOwner.h"
#include "BoxGeometry.h"
#include "ConfigStore.h"

enum class DragMode {
    None = 0,
    Draw = 1,
    Rotate = 2,
    Resize = 3,
    Pan = 4,
    Move = 5,
};

class BoxEditorModel {
public:
    // Assigned and read directly by the owner sheet.
    std::vector<BoxConfig> boxes;
    int32_t selectedIndex = -1;
    int newBoxType = BOX_BARCODE;     // type of the next box drawn
    BoxEditorOwner* owner = nullptr;  // told of edits when set

    // Sizes the next events are handled against; an empty frame size means
    // that no frame is stored (presses are then ignored).
    void setViewSizes(const QSize& widgetSize, const QSize& frameSize);

    // Left-button press at pos; false when the press is ignored.
    bool press(const QPoint& pos, bool leftButton, bool control);
    // Pointer move; true when the boxes or the view changed.
    bool move(const QPoint& pos);
    // Button release; true when it ended an accepted press.
    bool release(const QPoint& pos);
    // Wheel turn with the given angle deltas at pos; true when the zoom changed.
    bool wheel(const QPoint& pos, int deltaX, int deltaY);

    void clearBoxes();
    void deleteSelectedBox();

    bool hasSelection() const;
    DragMode dragMode() const { return dragMode_; }
    bool isPressed() const { return pressed_; }
    int zoomLevel() const { return zoomLevel_; }
    float zoom() const { return boxgeometry::zoomFactor(zoomLevel_); }
    QPoint panOffset() const { return panOffset_; }
    boxgeometry::BoxView view() const;
    // Closed outline of box i in widget coordinates.
    QPolygon outline(std::size_t index) const;

private:
    void tellSelectionChanged();
    void tellBoxesEdited();
    void hitTest();
    bool mayAddBox() const;
    void addBox(const QPoint& pointer);
    bool applyDrag(const QPoint& pointer);
    int boxAt(const QPoint& pos) const;

    QSize widgetSize_;
    QSize frameSize_;
    QPoint pressPoint_;
    bool pressed_ = false;
    bool dragged_ = false;
    DragMode dragMode_ = DragMode::None;
    QPolygon savedPolygon_;
    int draggedCorner_ = -1;
    QPoint panOffset_;
    int zoomLevel_ = 0;
    QPoint savedOffset_;
};
