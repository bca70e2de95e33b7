/*
 * Shows the latest camera frame, scaled by the view's zoom and shifted by its pan, with the
 * editor's boxes drawn over it, and turns mouse and wheel events into calls on the BoxEditorModel
 * base. Frames may be stored from any thread under imageMutex, while painting and event handling
 * run on the GUI thread. Each mouse and wheel handler first hands the current widget and frame
 * sizes to the model, so the model maps points with the sizes of that moment. A handler repaints
 * or changes the cursor only when the model call reports a change.
 */
#include "BoxWidget.h"

#include <QFont>
#include <QImage>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>

#include "TarnwickResources.h"

using namespace boxgeometry;

namespace {

// The label text height is tied to kLabelOffsetY, so changing that offset also changes the font
// size.
constexpr int kLabelPixelSize = kLabelOffsetY;

// Gives the text appended to a box's number in its label. For example, box 3 of barcode type is
// labelled "3 BC", and any other type gets no suffix.
const char* typeSuffix(int type) {
    switch (type) {
        case BOX_BARCODE:
            return " BC";
        case BOX_OCR:
            return " OCR";
        case BOX_REFIMG:
            return " REF";
        default:
            return "";
    }
}

}  // namespace

BoxWidget::BoxWidget(QWidget* parent) : QWidget(parent) {
    initTarnwickResources();
    // Mouse tracking delivers move events even with no button held, so the model also sees hover
    // positions.
    setAttribute(Qt::WA_MouseTracking);
    // StrongFocus lets the widget take keyboard focus by a click as well as by Tab.
    setFocusPolicy(Qt::StrongFocus);
}

void BoxWidget::setImage(const cv::Mat& frame) {
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        // clone gives the stored frame a buffer of its own, so the caller may reuse or change
        // frame afterwards without touching what paintEvent shows.
        frame_ = frame.clone();
    }
    // update() may only be called on the GUI thread; a queued call gets it there.
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void BoxWidget::copyImage(cv::Mat& out) {
    std::lock_guard<std::mutex> lock(imageMutex);
    // The copy is made under the lock. An empty stored frame leaves out empty.
    frame_.copyTo(out);
}

void BoxWidget::clearBoxes() {
    BoxEditorModel::clearBoxes();
    update();
}

void BoxWidget::deleteSelectedBox() {
    // Whether a box is selected is read before the deletion, and a repaint is requested only in
    // that case.
    const bool removed = hasSelection();
    BoxEditorModel::deleteSelectedBox();
    if (removed) update();
}

void BoxWidget::syncViewSizes() {
    QSize frameSize;
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        // With no frame the QSize stays default-constructed (invalid, -1 by -1), and the model
        // receives that.
        if (!frame_.empty()) frameSize = QSize(frame_.cols, frame_.rows);
    }
    setViewSizes(size(), frameSize);
}

void BoxWidget::updateCursor() {
    // None and Draw leave whatever cursor is set; a release that the model reports as handled
    // restores the default with unsetCursor.
    switch (dragMode()) {
        case DragMode::Rotate:
            setCursor(Qt::DragLinkCursor);
            break;
        case DragMode::Resize:
            setCursor(Qt::SizeAllCursor);
            break;
        case DragMode::Move:
            setCursor(Qt::DragMoveCursor);
            break;
        case DragMode::Pan:
            setCursor(Qt::ClosedHandCursor);
            break;
        case DragMode::None:
        case DragMode::Draw:
            break;
    }
}

void BoxWidget::mousePressEvent(QMouseEvent* event) {
    syncViewSizes();
    // buttons() gives the buttons held at the press, so left is also true when another button is
    // pressed while left is held down.
    const bool left = (event->buttons() & Qt::LeftButton) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    // The cursor changes only when the model reports that the press started something.
    if (press(event->pos(), left, control)) updateCursor();
}

void BoxWidget::mouseMoveEvent(QMouseEvent* event) {
    syncViewSizes();
    if (BoxEditorModel::move(event->pos())) update();
}

void BoxWidget::mouseReleaseEvent(QMouseEvent* event) {
    syncViewSizes();
    if (release(event->pos())) {
        unsetCursor();
        update();
    }
}

void BoxWidget::wheelEvent(QWheelEvent* event) {
    syncViewSizes();
    const QPoint delta = event->angleDelta();
    if (BoxEditorModel::wheel(event->position().toPoint(), delta.x(), delta.y())) update();
    // QWidget's handler ignores the event, so the event still reaches the parent widget after the
    // model has used it.
    QWidget::wheelEvent(event);
}

void BoxWidget::paintEvent(QPaintEvent* /*event*/) {
    // A reference to the stored pixels is enough: setImage always stores a
    // new buffer and never writes into the one shown here.
    cv::Mat frame;
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        frame = frame_;
    }
    // Only 8-bit one- or three-channel frames are shown; an empty frame or any other type means
    // nothing is drawn.
    if (frame.empty() || (frame.type() != CV_8UC1 && frame.type() != CV_8UC3)) return;
    const QSize frameSize(frame.cols, frame.rows);
    setViewSizes(size(), frameSize);
    const BoxView boxView = view();
    const float z = boxView.zoom;
    const QPoint pan = boxView.pan;
    // The picture is stretched to the widget size times zoom, not to the frame's shape. For
    // example, an 800x600 widget at zoom 1.5 gives a 1200x900 picture, whatever the frame's
    // aspect.
    const cv::Size scaled(static_cast<int>(width() * z), static_cast<int>(height() * z));
    // A zoom that truncates either side to 0 pixels would hand cv::resize an empty target size.
    if (scaled.width < 1 || scaled.height < 1) return;

    // Scaled first and converted after, by OpenCV: a fraction of the cost of
    // converting and smoothly scaling the full frame with QImage, so that
    // showing a 1080p frame stays in the low milliseconds.
    cv::Mat resized;
    cv::resize(frame, resized, scaled, 0, 0, cv::INTER_LINEAR);
    cv::Mat bgrx;
    // BGRA bytes in memory match QImage's Format_RGB32 on a little-endian machine, and the
    // conversion fills the fourth byte with 255.
    cv::cvtColor(resized, bgrx, frame.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    // This QImage wraps bgrx's pixels without copying them, so bgrx must stay alive until
    // drawImage has run, which it does within this scope.
    const QImage picture(bgrx.data, bgrx.cols, bgrx.rows, static_cast<int>(bgrx.step),
                         QImage::Format_RGB32);

    QPainter painter(this);
    // The picture is drawn at the pan offset, which can leave part of the widget unpainted or push
    // part of the picture outside it.
    painter.drawImage(pan, picture);

    QFont font = painter.font();
    font.setPixelSize(kLabelPixelSize);
    painter.setFont(font);
    // Boxes are drawn in list order: the selected one in red, the rest in blue, one pixel wide.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const BoxConfig& box = boxes[i];
        // A box without points has neither an outline nor an anchor for its label.
        if (box.points.empty()) continue;
        const bool selected = static_cast<int32_t>(i) == selectedIndex;
        const QColor colour = selected ? QColor(Qt::red) : QColor(Qt::blue);
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        const QPolygon polygon = outline(i);
        // drawPolyline does not close the shape by itself, so whether the outline looks closed
        // depends on the points outline returns.
        painter.drawPolyline(polygon);

        // The label is anchored at labelPosition of the box's first point, which depends on the
        // current view.
        painter.drawText(labelPosition(box.points.front(), boxView),
                         QString::number(box.number) + typeSuffix(box.type));

        // Handles are drawn only for the selected box, and only when it has exactly four corners.
        if (!selected || box.points.size() != 4) continue;
        painter.setPen(QPen(colour, 2));
        const QPoint handle = rotationHandle(polygon);
        // A 2-pixel line joins the middle of the first side to the rotation handle, which is drawn
        // as a filled circle 2*kHitHalfSize across.
        painter.drawLine(firstSideMidpoint(polygon), handle);
        painter.setBrush(colour);
        const int side = 2 * kHitHalfSize;
        painter.drawEllipse(
            QRect(handle.x() - kHitHalfSize, handle.y() - kHitHalfSize, side, side));
        // Each corner gets a filled square centred on it, the same size as the handle. For
        // example, with kHitHalfSize 4, a corner at (100, 50) fills the 8-pixel square starting at
        // (96, 46).
        for (const QPoint& point : polygon) {
            painter.drawRect(QRect(point.x() - kHitHalfSize, point.y() - kHitHalfSize, side, side));
        }
    }
}
