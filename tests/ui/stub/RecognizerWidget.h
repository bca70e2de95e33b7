#pragma once

// A stand-in sheet for the main window's tests while the sheet widget is not
// in the tree: the public operations the window calls, recording each call.

#include <QMainWindow>
#include <QStringList>
#include <cstdint>

#include "ConfigStore.h"

class SheetHost;

class RecognizerWidget : public QMainWindow {
    Q_OBJECT
public:
    RecognizerWidget(uint16_t port, SheetHost* host, QWidget* parent = nullptr);
    ~RecognizerWidget() override;

    int startRecognition(bool silent);
    void stopRecognition();
    bool isRunning() const { return running; }
    bool isCameraRunning(int index) const { return running && cameraIndex == index; }
    void onUsbDeviceChanged(int event, const QString& deviceId);
    void toggleLock();
    bool isLocked() const { return locked; }
    void reloadBoxes();
    void appendProductName(const QString& name);
    void removeProductName(const QString& name);
    ProductConfig currentProduct() const;
    uint16_t port() const { return port_; }

    // Recorded calls and settable state.
    SheetHost* host;
    bool running = false;
    bool locked = false;
    int cameraIndex = 0;
    int startCalls = 0;
    int reloadCalls = 0;
    QStringList productNames;
    QString currentProductName;
    QStringList deviceEvents;
    static int destroyed;

private:
    uint16_t port_;
};
