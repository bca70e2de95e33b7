#pragma once

// One inspection station on screen and on the wire: a camera (or image
// folder), a selected product with its boxes, a Recognizer and a TCP port.
// The widget shows the live picture with the boxes, the result tables and the
// product and box-parameter panel, and answers the line controller's
// commands. The bookkeeping behind it lives in plain classes
// (BoxParameterUpdate, PendingScanQueue, SnapshotNaming, CameraEntryList).

#include <QList>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "BoxEditorOwner.h"
#include "CameraEntryList.h"
#include "ConfigStore.h"
#include "NetCmdProcesser.h"
#include "PendingScanQueue.h"
#include "RecResult.h"

class BoxWidget;
class QCloseEvent;
class QLineEdit;
class QResizeEvent;
class QStandardItemModel;
class Recognizer;
class SheetHost;
class SheetLineLink;
class TcpServer;

namespace Ui {
class RecognizerWidgetClass;
}

class RecognizerWidget : public QMainWindow, public NetCmdProcesser, public BoxEditorOwner {
    Q_OBJECT

public:
    // Waits this long after a USB arrival before listing the cameras again:
    // a new camera needs a moment before it can be opened.
    static constexpr int kArrivalDelayMs = 2000;

    RecognizerWidget(uint16_t port, SheetHost* host, QWidget* parent = nullptr);
    ~RecognizerWidget() override;

    // 0 when the sheet runs; -2 no entry listed or the selected one is
    // gone; -1 the entry is in use by another sheet or the Recognizer
    // failed to start. silent: no message box on failure.
    int startRecognition(bool silent);
    // Stops without releasing the engines; waiting scans are answered
    // "No running".
    void stopRecognition();
    bool isRunning() const;
    bool isCameraRunning(int index) const;
    // 0: a device arrived, 1: a device went away.
    void onUsbDeviceChanged(int event, const QString& deviceId);

    void toggleLock();
    bool isLocked() const { return locked; }

    // Product list operations shared with the other sheets.
    void reloadBoxes();
    void appendProductName(const QString& name);
    void removeProductName(const QString& name);
    // The stored product whose name is the selected one; empty when none.
    ProductConfig currentProduct() const;

    uint16_t port() const { return port_; }

    // The remote operations (the TCP server calls them on the GUI thread).
    int32_t setProductName(const QString& name) override;
    int32_t snap(std::vector<unsigned char>& jpeg) override;
    int32_t scan(TcpClient* client) override;
    int32_t setScanner(const QString& description) override;
    int32_t run() override;
    int32_t stopRun() override;
    int32_t snapToLocal(std::string& path) override;

    // Box editor notifications.
    void onBoxSelectionChanged() override;
    void onBoxesEdited() override;

    // Result status of a list: 0, or -5 when a box's expression does not match.
    int32_t evaluateResults(const std::vector<RecResult>& results) const;
    void showResults(const std::vector<RecResult>& results);
    // Writes the shown frame to path; false when there is no frame or the
    // write failed (the operator is told either way).
    bool saveImage(const QString& path);

    TcpServer* tcpServer() const { return server_.get(); }
    // The sheet's counters and its link to the line (broker, web, archive, Modbus).
    SheetLineLink* lineLink() const { return line_.get(); }
    Recognizer* recognizer() const { return recognizer_.get(); }
    BoxWidget* boxEditor() const;
    std::size_t pendingScanCount() const { return pendingScans.size(); }

    // Dialog replacements for stations without a screen and for tests. The
    // product name prompt returns false when cancelled; the file chooser
    // returns an empty name when cancelled.
    using ProductNamePrompt = std::function<bool(QString& name)>;
    using SaveFileChooser = std::function<QString()>;
    void setProductNamePrompt(ProductNamePrompt prompt) { productNamePrompt = std::move(prompt); }
    void setSaveFileChooser(SaveFileChooser chooser) { saveFileChooser = std::move(chooser); }

signals:
    void recResultsChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onRecResults();
    void onRunClicked();
    void onSnapshotClicked();
    void onQuickSave();
    void onAutoScanClicked(bool checked);
    void onCameraSelected(int index);
    void onProductSelected(int index);
    void onAddProduct();
    void onDeleteProduct();
    void onDeleteBox();
    void onDeleteAllBoxes();
    void onRegexEdited(const QString& text);
    void onScaleEdited(const QString& text);
    void onThresholdEdited(const QString& text);
    void onRotationSelected(int index);

private:
    static int recFrameCallback(void* owner, const cv::Mat& frame, const char* name);
    static int recResultCallback(void* owner, const cv::Mat& frame, const char* name,
                                 const std::vector<RecResult>& results);

    // Construction steps.
    void setupCameraList();
    void setupScanMode();
    void setupBoxTypes();
    void setupProducts();
    void setupParameterFields();
    void retranslateTexts();

    QList<CameraEntry> listEntries() const;
    void refreshCameraList();
    void reselectCamera();
    QString currentCameraDeviceName() const;
    void updateRunState();
    // Answers every waiting requester "No running" and empties the queue.
    void answerWaitingScans();
    int failStart(bool silent, const char* message, int code);

    void loadProductBoxes(int productIndex);
    void saveBoxParameters(bool boxesChanged, int32_t deletedIndex);
    void reloadEditorBoxesKeepingSelection();
    void captureReferenceImage();
    void removeReferenceImage();
    // Shows the selected box's value in field (textOf gives it), or empties
    // and disables the field when no editable box is selected.
    void refreshBoxField(QLineEdit* field,
                         const std::function<QString(const ProductConfig&, std::size_t)>& textOf);
    void refreshRegexEdit();
    void refreshScaleEdit();
    void refreshTypeParamEdit();
    void onParameterAccepted();
    // Tells the line link the product and its boxes as they now are.
    void syncLineProduct();
    void onModbusTrigger();
    void onModbusProduct(int index);

    bool promptProductName(QString& name);
    QString chooseSaveFile();

    std::unique_ptr<Ui::RecognizerWidgetClass> ui;
    std::unique_ptr<Recognizer> recognizer_;
    QStandardItemModel* barcodeModel;
    QStandardItemModel* textModel;
    std::vector<RecResult> latestResults;  // guarded by the box editor's imageMutex
    std::unique_ptr<TcpServer> server_;
    std::unique_ptr<SheetLineLink> line_;
    PendingScanQueue pendingScans;
    bool locked = false;
    SheetHost* mainWindow;
    uint16_t port_;
    QString cameraDeviceName;

    ProductNamePrompt productNamePrompt;
    SaveFileChooser saveFileChooser;
};
