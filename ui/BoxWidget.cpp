#include "BoxWidget.h"

#include <QFont>
#include <QImage>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>

#include "TarnwickResources.h"

using namespace boxgeometry;

namespace {

constexpr int kLabelPixelSize = kLabelOffsetY;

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
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
}

void BoxWidget::setImage(const cv::Mat& frame) {
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        frame_ = frame.clone();
    }
    // update() may only be called on the GUI thread; a queued call gets it there.
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void BoxWidget::copyImage(cv::Mat& out) {
    std::lock_guard<std::mutex> lock(imageMutex);
    frame_.copyTo(out);
}

void BoxWidget::clearBoxes() {
    BoxEditorModel::clearBoxes();
    update();
}

void BoxWidget::deleteSelectedBox() {
    const bool removed = hasSelection();
    BoxEditorModel::deleteSelectedBox();
    if (removed) update();
}

void BoxWidget::syncViewSizes() {
    QSize frameSize;
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        if (!frame_.empty()) frameSize = QSize(frame_.cols, frame_.rows);
    }
    setViewSizes(size(), frameSize);
}

void BoxWidget::updateCursor() {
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
    const bool left = (event->buttons() & Qt::LeftButton) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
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
    QWidget::wheelEvent(event);
}

void BoxWidget::paintEvent(QPaintEvent* /*event*/) {
    QImage picture;
    QSize frameSize;
    {
        std::lock_guard<std::mutex> lock(imageMutex);
        if (frame_.empty()) return;
        if (frame_.type() == CV_8UC1) cv::cvtColor(frame_, frame_, cv::COLOR_GRAY2BGR);
        if (frame_.type() != CV_8UC3) return;
        const QImage wrapped(frame_.data, frame_.cols, frame_.rows, static_cast<int>(frame_.step),
                             QImage::Format_RGB888);
        picture = wrapped.rgbSwapped();  // BGR to RGB, a deep copy
        frameSize = QSize(frame_.cols, frame_.rows);
    }
    setViewSizes(size(), frameSize);
    const BoxView boxView = view();
    const float z = boxView.zoom;
    const QPoint pan = boxView.pan;

    QPainter painter(this);
    const QSize scaled(static_cast<int>(width() * z), static_cast<int>(height() * z));
    painter.drawPixmap(pan, QPixmap::fromImage(picture.scaled(scaled, Qt::IgnoreAspectRatio,
                                                              Qt::SmoothTransformation)));

    QFont font = painter.font();
    font.setPixelSize(kLabelPixelSize);
    painter.setFont(font);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const BoxConfig& box = boxes[i];
        if (box.points.empty()) continue;
        const bool selected = static_cast<int32_t>(i) == selectedIndex;
        const QColor colour = selected ? QColor(Qt::red) : QColor(Qt::blue);
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        const QPolygon polygon = outline(i);
        painter.drawPolyline(polygon);

        painter.drawText(labelPosition(box.points.front(), boxView),
                         QString::number(box.number) + typeSuffix(box.type));

        if (!selected || box.points.size() != 4) continue;
        painter.setPen(QPen(colour, 2));
        const QPoint handle = rotationHandle(polygon);
        painter.drawLine(firstSideMidpoint(polygon), handle);
        painter.setBrush(colour);
        const int side = 2 * kHitHalfSize;
        painter.drawEllipse(
            QRect(handle.x() - kHitHalfSize, handle.y() - kHitHalfSize, side, side));
        for (const QPoint& point : polygon) {
            painter.drawRect(QRect(point.x() - kHitHalfSize, point.y() - kHitHalfSize, side, side));
        }
    }
}
