#pragma once

// The box editor: shows the newest frame stretched to the widget (zoomed and
// panned) with the product's boxes, and lets the operator draw, select, move,
// resize and rotate boxes with the mouse and zoom with the wheel. The editing
// rules live in BoxEditorModel; this class forwards events and paints.

#include <QWidget>
#include <mutex>
#include <opencv2/core.hpp>

#include "BoxEditorModel.h"

class BoxWidget : public QWidget, public BoxEditorModel {
    Q_OBJECT

public:
    explicit BoxWidget(QWidget* parent = nullptr);

    // Guards the stored frame; the owner sheet guards its latest results with it too.
    std::mutex imageMutex;

    // Stores a deep copy of frame and requests a repaint; callable from any thread.
    void setImage(const cv::Mat& frame);
    // Copies the stored frame into out (empty when there is none).
    void copyImage(cv::Mat& out);

    void clearBoxes();
    void deleteSelectedBox();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Hands the current widget and frame sizes to the model.
    void syncViewSizes();
    void updateCursor();

    cv::Mat frame_;  // guarded by imageMutex
};
