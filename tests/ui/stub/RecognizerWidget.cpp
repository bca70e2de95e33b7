/*
 * Records the calls the window makes on a sheet: startRecognition always returns 0 and marks the
 * sheet running, stopRecognition clears that, toggleLock flips `locked`, names and device events
 * go into lists, and the destructor counts destructions in the static `destroyed`.
 */
#include "RecognizerWidget.h"

int RecognizerWidget::destroyed = 0;

RecognizerWidget::RecognizerWidget(uint16_t port, SheetHost* sheetHost, QWidget* parent)
    : QMainWindow(parent), host(sheetHost), port_(port) {}

RecognizerWidget::~RecognizerWidget() {
    ++destroyed;
}

int RecognizerWidget::startRecognition(bool) {
    ++startCalls;
    running = true;
    return 0;
}

void RecognizerWidget::stopRecognition() {
    running = false;
}

void RecognizerWidget::onUsbDeviceChanged(int event, const QString& deviceId) {
    deviceEvents << QStringLiteral("%1 %2").arg(event).arg(deviceId);
}

void RecognizerWidget::toggleLock() {
    locked = !locked;
}

void RecognizerWidget::reloadBoxes() {
    ++reloadCalls;
}

void RecognizerWidget::appendProductName(const QString& name) {
    productNames << name;
}

void RecognizerWidget::removeProductName(const QString& name) {
    productNames.removeAll(name);
}

// Only the name is filled, taken from currentProductName.
ProductConfig RecognizerWidget::currentProduct() const {
    ProductConfig product;
    product.name = currentProductName.toStdString();
    return product;
}
