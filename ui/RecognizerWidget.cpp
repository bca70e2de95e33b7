/*
 * One sheet of the station: it picks an image source, starts and stops a Recognizer on it, shows
 * its frames in the box editor and its results in barcode and OCR tables. It also keeps the
 * sheet's product, boxes and box parameters in ConfigStore, keyed by the sheet's port. The
 * Recognizer reports through two static callbacks: results are stored under the editor's
 * imageMutex, and a queued signal brings them to onRecResults. TCP commands and SheetLineLink's
 * Modbus signals call run, stopRun, scan and the setters. Scan requests from both wait in one
 * queue and are answered oldest first, one per result batch.
 */
#include "RecognizerWidget.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIntValidator>
#include <QPointer>
#include <QResizeEvent>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextCodec>
#include <QTimer>
#include <mutex>
#include <opencv2/imgcodecs.hpp>

#include "AppVersion.h"
#include "BoxParameterUpdate.h"
#include "BoxWidget.h"
#include "Log.h"
#include "MatchEvaluation.h"
#include "NetReply.h"
#include "OperatorMessages.h"
#include "QInputTextDlg.h"
#include "Recognizer.h"
#include "SheetHost.h"
#include "SheetLineLink.h"
#include "SnapshotNaming.h"
#include "TarnwickResources.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "Translate.h"
#include "ui_RecognizerWidget.h"

namespace {

// The sheet's position among the configured sheets (its tab), found by its
// port; 0 when the port is not listed.
int sheetPosition(uint16_t port) {
    // The sheet count is clamped to 1..64: a count of 0 still checks position 0, and a count of
    // 100 checks only the first 64.
    ConfigStore& config = ConfigStore::instance();
    const int count = std::max(1, std::min(config.settings().sheetCount, 64));
    for (int position = 0; position < count; ++position)
        if (config.sheetPort(position) == port) return position;
    return 0;
}

const char* const kRunIcon = ":/Recognizer/res/run.png";
const char* const kStopIcon = ":/Recognizer/res/stop.png";
// Fixed pixel widths for the number, content and match columns of both result tables.
constexpr int kNumberColumnWidth = 80;
constexpr int kContentColumnWidth = 240;
constexpr int kMatchColumnWidth = 60;

ConfigStore& store() {
    return ConfigStore::instance();
}

// Product names and folder settings are kept as local 8-bit bytes. These two conversions are used
// as a pair, so a name read back compares equal to the one written.
std::string toLocal8Bit(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString fromLocal8Bit(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<int>(bytes.size()));
}

// OCR texts come as GB2312 bytes.
QString fromGb2312(const std::string& bytes) {
    // The codec is looked up once. If no GB2312 codec is available, the bytes are read as local
    // 8-bit instead.
    static QTextCodec* const codec = QTextCodec::codecForName("GB2312");
    if (!codec) return fromLocal8Bit(bytes);
    return codec->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
}

// Writes an image; OpenCV throws for paths it has no writer for.
bool writeImage(const QString& path, const cv::Mat& frame) {
    try {
        // Both a false return and an OpenCV exception give false.
        return cv::imwrite(path.toLocal8Bit().toStdString(), frame);
    } catch (const cv::Exception&) {
        return false;
    }
}

void setTableHeaders(QStandardItemModel* model, const char* contentHeader) {
    // clear drops the header labels along with the rows, so the labels are set again on every
    // rebuild.
    model->clear();
    model->setHorizontalHeaderLabels({trText("Number"), trText(contentHeader), trText("Match")});
}

void setColumnWidths(QTableView* view) {
    view->setColumnWidth(0, kNumberColumnWidth);
    view->setColumnWidth(1, kContentColumnWidth);
    view->setColumnWidth(2, kMatchColumnWidth);
}

}  // namespace

// The Recognizer receives this sheet as its owner pointer along with the two static callbacks,
// which cast the pointer back. The server and line link are made for the sheet's port, and the
// link also gets the sheet's tab position.
RecognizerWidget::RecognizerWidget(uint16_t port, SheetHost* host, QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::RecognizerWidgetClass>()),
      recognizer_(std::make_unique<Recognizer>(this, &RecognizerWidget::recFrameCallback,
                                               &RecognizerWidget::recResultCallback)),
      barcodeModel(new QStandardItemModel(this)),
      textModel(new QStandardItemModel(this)),
      server_(std::make_unique<TcpServer>(port, this)),
      line_(std::make_unique<SheetLineLink>(lineServices(), port, sheetPosition(port))),
      mainWindow(host),
      port_(port) {
    initTarnwickResources();
    ui->setupUi(this);
    // The box editor is given this sheet as its owner.
    ui->widgetImg->owner = this;
    // The lister runs at each request, so the server always reports the entries of a fresh lookup.
    server_->setCameraLister([this] { return CameraEntryList::texts(listEntries()); });
    // A client that disconnects loses its queued scans, so no answer is later sent to its handle.
    connect(server_.get(), &TcpServer::clientDisconnected, this,
            [this](TcpClient* client) { pendingScans.remove(client); });
    server_->setStatsHandlers([this] { return line_->statsReply(); },
                              [this] { line_->resetStats(); });
    recognizer_->setInspectionObserver(&line_->reporter());
    connect(line_.get(), &SheetLineLink::modbusTrigger, this, &RecognizerWidget::onModbusTrigger);
    // Modbus run and stop use the same entry points as the TCP commands, so starts from the line
    // are silent and never open a message box.
    connect(line_.get(), &SheetLineLink::modbusRun, this, [this] { run(); });
    connect(line_.get(), &SheetLineLink::modbusStop, this, [this] { stopRun(); });
    connect(line_.get(), &SheetLineLink::modbusProduct, this, &RecognizerWidget::onModbusProduct);

    // The Scan button triggers directly and queues no requester. Its result only fills the tables,
    // unless a remote request happens to be waiting.
    connect(ui->pushButtonScan, &QPushButton::clicked, this, [this] { recognizer_->trigger(); });
    connect(ui->pushButtonRun, &QPushButton::clicked, this, &RecognizerWidget::onRunClicked);
    connect(ui->pushButtonDelBox, &QPushButton::clicked, this, &RecognizerWidget::onDeleteBox);
    connect(ui->pushButtonDelAllBox, &QPushButton::clicked, this,
            &RecognizerWidget::onDeleteAllBoxes);
    connect(ui->pushButtonSnapshot, &QPushButton::clicked, this,
            &RecognizerWidget::onSnapshotClicked);
    // Starts disabled; updateRunState enables it only while running.
    ui->pushButtonSnapshot->setEnabled(false);
    // The connection is queued, so onRecResults runs in this widget's event loop whichever thread
    // emitted the signal from recResultCallback.
    connect(this, &RecognizerWidget::recResultsChanged, this, &RecognizerWidget::onRecResults,
            Qt::QueuedConnection);

    // setupProducts loads the product's boxes into the Recognizer and the line link, both of which
    // are already built by the initializer list.
    setupCameraList();
    setupScanMode();
    setupBoxTypes();
    setupProducts();

    // With WindowShortcut, Ctrl+S works while any widget in this sheet's window has focus.
    auto* quickSave = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    quickSave->setContext(Qt::WindowShortcut);
    connect(quickSave, &QShortcut::activated, this, &RecognizerWidget::onQuickSave);

    // Parameter fields are set up after products, so their first refresh reads the loaded boxes.
    setupParameterFields();
    retranslateTexts();
}

// Waiting requesters are answered before the Recognizer is stopped, so none is left without a
// reply.
RecognizerWidget::~RecognizerWidget() {
    answerWaitingScans();
    recognizer_->stop(true);
}

BoxWidget* RecognizerWidget::boxEditor() const {
    return ui->widgetImg;
}

// ---------------------------------------------------------------- construction

void RecognizerWidget::setupCameraList() {
    refreshCameraList();
    const int count = ui->comboBoxCameras->count();
    if (count > 0) {
        const int32_t stored = store().sheetCameraIndex(port_);
        // A stored index outside the freshly filled list is reset to 0, which the list already
        // shows.
        if (stored < 0 || stored >= count) {
            store().setSheetCameraIndex(port_, 0);
        } else {
            ui->comboBoxCameras->setCurrentIndex(stored);
        }
    }
    // Connected also with an empty list: a camera that arrives later must be
    // stored and followed like any other.
    connect(ui->comboBoxCameras, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecognizerWidget::onCameraSelected);
    // The device name is remembered so that reselectCamera can find the same device after the list
    // is refilled in another order.
    cameraDeviceName = currentCameraDeviceName();
}

void RecognizerWidget::setupScanMode() {
    // Mode 0 means automatic scanning; any other value means manual, and only then is the Scan
    // button usable.
    const bool manual = store().settings().mode != 0;
    ui->checkBoxAuto->setChecked(!manual);
    ui->pushButtonScan->setEnabled(manual);
    connect(ui->checkBoxAuto, &QCheckBox::clicked, this, &RecognizerWidget::onAutoScanClicked);
}

void RecognizerWidget::setupBoxTypes() {
    // The item position serves as the box type number here and in onBoxSelectionChanged, so this
    // order must match the type numbers.
    ui->comboBoxType->addItems({trText("Barcode"), trText("OCR"), trText("Reference Image")});
    connect(ui->comboBoxType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { ui->widgetImg->newBoxType = index; });
    ui->tableViewBarcode->verticalHeader()->hide();
    ui->tableViewOCR->verticalHeader()->hide();
    // An empty result list gives both tables their headers and column widths.
    showResults({});
}

void RecognizerWidget::setupProducts() {
    GlobalSettings& settings = store().settings();
    // The product list is never left empty: a product named "Unknown" is added first.
    if (settings.products.empty()) {
        ProductConfig unknown;
        unknown.name = "Unknown";
        store().addProduct(unknown);
    }
    for (const ProductConfig& product : settings.products) {
        ui->comboBoxProduct->addItem(fromLocal8Bit(product.name));
    }
    const int32_t stored = store().sheetProductIndex(port_);
    if (stored < 0 || stored >= ui->comboBoxProduct->count()) {
        store().setSheetProductIndex(port_, 0);
    } else {
        // This index is set before the currentIndexChanged connection below, so it causes no store
        // write or reload; the boxes are loaded explicitly afterwards.
        ui->comboBoxProduct->setCurrentIndex(stored);
    }
    // With a single product there is nothing to fall back to, so deleting is disabled.
    if (settings.products.size() == 1) ui->pushButtonDelProduct->setEnabled(false);
    loadProductBoxes(ui->comboBoxProduct->currentIndex());

    connect(ui->comboBoxProduct, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecognizerWidget::onProductSelected);
    connect(ui->pushButtonDelProduct, &QPushButton::clicked, this,
            &RecognizerWidget::onDeleteProduct);
    connect(ui->pushButtonAddProduct, &QPushButton::clicked, this, &RecognizerWidget::onAddProduct);
}

void RecognizerWidget::setupParameterFields() {
    connect(ui->lineEditRegex, &QLineEdit::textChanged, this, &RecognizerWidget::onRegexEdited);
    refreshRegexEdit();

    // Two decimals in standard notation only, so scientific input such as 1e0 is not accepted.
    auto* scaleValidator =
        new QDoubleValidator(BoxParameterUpdate::kMinScale, BoxParameterUpdate::kMaxScale, 2, this);
    scaleValidator->setNotation(QDoubleValidator::StandardNotation);
    ui->lineEditScaleFactor->setValidator(scaleValidator);
    connect(ui->lineEditScaleFactor, &QLineEdit::textChanged, this,
            &RecognizerWidget::onScaleEdited);
    refreshScaleEdit();

    // Thresholds are limited to 0..255 while typing.
    ui->lineEditThreshold->setValidator(new QIntValidator(0, 255, this));
    connect(ui->lineEditThreshold, &QLineEdit::textChanged, this,
            &RecognizerWidget::onThresholdEdited);

    // The rotation combo takes the threshold field's place; refreshTypeParamEdit shows at most one
    // of the two.
    ui->comboBoxRotate->setGeometry(ui->lineEditThreshold->geometry());
    // Each item's data holds its angle, which findData later uses to select the stored value.
    for (int angle : {0, 90, 180, 270}) ui->comboBoxRotate->addItem(QString::number(angle), angle);
    connect(ui->comboBoxRotate, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecognizerWidget::onRotationSelected);
    refreshTypeParamEdit();
}

void RecognizerWidget::retranslateTexts() {
    // Shows the translated prefix followed by the four version numbers joined by dots.
    ui->labelVersion->setText(QStringLiteral("%1 %2.%3.%4.%5")
                                  .arg(trText("Version:"))
                                  .arg(kVersionMajor)
                                  .arg(kVersionMinor)
                                  .arg(kVersionPatch)
                                  .arg(kVersionBuild));
    // updateRunState also sets the Run button's translated text and icon.
    updateRunState();
    ui->label->setText(trText("USB Camera"));
    ui->pushButtonSnapshot->setText(trText("Snapshot"));
    ui->checkBoxAuto->setText(trText("Auto Scan"));
    ui->pushButtonScan->setText(trText("Scan"));
    ui->pushButtonDelProduct->setText(trText("Delete Product"));
    ui->pushButtonAddProduct->setText(trText("Add Product"));
    ui->label_2->setText(trText("Product"));
    ui->label_5->setText(trText("Scale Factor"));
    ui->label_3->setText(trText("Regular Expression"));
    ui->pushButtonDelAllBox->setText(trText("Delete All Boxs"));
    ui->pushButtonDelBox->setText(trText("Delete Box"));
    ui->label_4->setText(trText("Box Type"));
}

// ---------------------------------------------------------------- recognizer callbacks

int RecognizerWidget::recFrameCallback(void* owner, const cv::Mat& frame, const char* /*name*/) {
    // owner is the pointer given to the Recognizer. setImage copies the frame and schedules the
    // repaint, so nothing is drawn here.
    static_cast<RecognizerWidget*>(owner)->ui->widgetImg->setImage(frame);
    return 0;
}

int RecognizerWidget::recResultCallback(void* owner, const cv::Mat& /*frame*/, const char* /*name*/,
                                        const std::vector<RecResult>& results) {
    auto* sheet = static_cast<RecognizerWidget*>(owner);
    {
        // The editor's image mutex also guards latestResults, which onRecResults reads under the
        // same lock.
        std::lock_guard<std::mutex> lock(sheet->ui->widgetImg->imageMutex);
        sheet->latestResults = results;
    }
    // Each call emits one queued signal, and each handled signal answers at most one waiting
    // requester.
    emit sheet->recResultsChanged();
    return 0;
}

// ---------------------------------------------------------------- camera list

QList<CameraEntry> RecognizerWidget::listEntries() const {
    // The lookup runs anew at each call, so two calls can differ if a device comes or goes in
    // between.
    const GlobalSettings& settings = store().settings();
    return CameraEntryList::forCaptureType(settings.captureType, QString::fromLocal8Bit(appDir()),
                                           fromLocal8Bit(settings.imgDir));
}

void RecognizerWidget::refreshCameraList() {
    const QList<CameraEntry> entries = listEntries();
    const bool folders = CameraEntryList::isFolderCapture(store().settings().captureType);
    QComboBox* cameras = ui->comboBoxCameras;
    // Signals are blocked so that clearing and refilling the list do not fire onCameraSelected and
    // overwrite the stored index; the earlier blocking state is then restored.
    const bool blocked = cameras->blockSignals(true);
    cameras->clear();
    for (const CameraEntry& entry : entries) {
        // Folder entries carry their path as item data and camera entries their index as an int.
        // startRecognition reads either back with toString, so 2 becomes "2".
        cameras->addItem(entry.text,
                         folders ? QVariant(entry.source) : QVariant(entry.source.toInt()));
    }
    cameras->blockSignals(blocked);
}

QString RecognizerWidget::currentCameraDeviceName() const {
    const int index = ui->comboBoxCameras->currentIndex();
    const QList<CameraEntry> entries = listEntries();
    // An index past the end of a fresh list, for example after a device vanished since the combo
    // was filled, gives no name.
    if (index < 0 || index >= entries.size()) return QString();
    return entries[index].deviceName;
}

void RecognizerWidget::onCameraSelected(int index) {
    // The combo reports -1 when it becomes empty, and that value is not stored.
    if (index < 0) return;
    store().setSheetCameraIndex(port_, index);
    cameraDeviceName = currentCameraDeviceName();
}

void RecognizerWidget::reselectCamera() {
    const QList<CameraEntry> entries = listEntries();
    if (entries.isEmpty()) {
        cameraDeviceName.clear();
        return;
    }
    int found = -1;
    // The search is also bounded by the combo count, since the combo can hold fewer items than a
    // fresh lookup returns.
    for (int i = 0; i < entries.size() && i < ui->comboBoxCameras->count(); ++i) {
        if (entries[i].deviceName == cameraDeviceName) {
            found = i;
            break;
        }
    }
    // When the remembered device is gone, the first entry is taken.
    const int target = found >= 0 ? found : 0;
    if (ui->comboBoxCameras->currentIndex() != target) {
        // Changing the current index emits currentIndexChanged, so onCameraSelected stores the
        // choice and its device name.
        ui->comboBoxCameras->setCurrentIndex(target);
    } else if (cameraDeviceName.isEmpty()) {
        // A sheet that had nothing to choose from adopts the first entry
        // that appears, so that its choice is stored and followed.
        onCameraSelected(target);
    }
}

void RecognizerWidget::onUsbDeviceChanged(int event, const QString& /*deviceId*/) {
    if (event == 0) {
        // For event 0 the list is rebuilt only after kArrivalDelayMs, in a single-shot timer tied
        // to this widget, so the timer is dropped if the sheet is deleted first.
        QTimer::singleShot(kArrivalDelayMs, this, [this] {
            refreshCameraList();
            reselectCamera();
        });
    } else if (event == 1) {
        // For event 1 the list is rebuilt at once; any other event value is ignored.
        refreshCameraList();
        bool present = false;
        for (const CameraEntry& entry : listEntries()) {
            if (entry.deviceName == cameraDeviceName) present = true;
        }
        // Recognition stops only when it is running and the remembered device no longer appears in
        // the list.
        if (!present && isRunning()) stopRecognition();
        reselectCamera();
    }
}

// ---------------------------------------------------------------- run state

bool RecognizerWidget::isRunning() const {
    return recognizer_->running();
}

bool RecognizerWidget::isCameraRunning(int index) const {
    // True only while running on the given position of this sheet's list.
    return isRunning() && ui->comboBoxCameras->currentIndex() == index;
}

int RecognizerWidget::failStart(bool silent, const char* message, int code) {
    // Silent starts, from TCP or Modbus, skip the message box and only return the code.
    if (!silent) operatorMessages().information(this, trText("Prompt"), trText(message));
    return code;
}

int RecognizerWidget::startRecognition(bool silent) {
    if (isRunning()) return 0;
    // Any requester left over from before is answered before the new run begins.
    answerWaitingScans();
    if (ui->comboBoxCameras->count() == 0) {
        // The checks run in order: no entries, then the camera in use by another sheet (-1), then
        // the index checked against a fresh lookup.
        return failStart(silent, "No USB camera found", NET_OBJECT_GONE);
    }
    const int index = ui->comboBoxCameras->currentIndex();
    // Asks the host whether another sheet holds this entry; without a host the check is skipped.
    if (mainWindow && mainWindow->isCameraInUse(this, index)) {
        return failStart(silent, "Camera is occupied", -1);
    }
    const QList<CameraEntry> entries = listEntries();
    if (index < 0 || index >= entries.size()) {
        return failStart(silent, "Invalid USB camera index", NET_OBJECT_GONE);
    }

    const GlobalSettings& settings = store().settings();
    RecParams params;
    params.mode = settings.mode;
    params.captureType = settings.captureType;
    // The item data, either a path or a decimal index, becomes the source text handed to the
    // Recognizer.
    params.source = toLocal8Bit(ui->comboBoxCameras->itemData(index).toString());
    params.rate = settings.rate;
    params.ocrEnabled = settings.ocr != 0;
    // The run uses the boxes shown in the editor right now and the reference image stored under
    // the current product's name.
    params.boxes = ui->widgetImg->boxes;
    params.reference = store().loadRefImage(currentProduct().name);
    params.fallback = settings.fallback;
    params.engineOrder = settings.engineOrder;
    params.align = settings.align;
    // Any nonzero start result counts as failure and returns -1.
    if (recognizer_->start(params) != 0) return failStart(silent, "Failed to run", -1);

    // Clearing the shown frame means snap, snapshots and reference capture find no image until the
    // new run delivers its first frame.
    ui->widgetImg->setImage(cv::Mat());
    updateRunState();
    return 0;
}

void RecognizerWidget::stopRecognition() {
    answerWaitingScans();
    recognizer_->stop(false);
    updateRunState();
}

void RecognizerWidget::answerWaitingScans() {
    bool modbusWaited = false;
    // The queue is emptied before any reply goes out.
    for (TcpClient* client : pendingScans.takeAll()) {
        // The Modbus requester's handle is not a TCP client, so its waits are reported once, after
        // the loop, through the line link.
        if (client == line_->modbusRequester()) {
            modbusWaited = true;
            continue;
        }
        // A handle is only used while the server still lists its client.
        if (server_ && server_->connectedClients().contains(client)) {
            // Sent only to handles the server still lists, so a client that has gone gets nothing.
            client->sendReply(netResultReply(NET_NOT_RUNNING));
        }
    }
    if (modbusWaited) line_->triggersEndedWithoutResult(NET_NOT_RUNNING);
}

void RecognizerWidget::onModbusTrigger() {
    // Queued with the TCP requesters, so results answer them in order.
    if (!isRunning()) {
        // When not running, the trigger is answered at once with NET_NOT_RUNNING and nothing is
        // queued.
        line_->triggersEndedWithoutResult(NET_NOT_RUNNING);
        return;
    }
    // The Modbus handle joins the same queue as TCP requesters.
    pendingScans.push(line_->modbusRequester());
    // The line link is told how many Modbus triggers now wait; for example, it gets 2 after two
    // triggers with no result yet.
    line_->triggerQueued(static_cast<int>(pendingScans.count(line_->modbusRequester())));
    recognizer_->trigger();
}

void RecognizerWidget::onModbusProduct(int index) {
    // Product numbers outside the list are logged and ignored.
    if (index < 0 || index >= ui->comboBoxProduct->count()) {
        LOGW("RECW", "Modbus product number %d does not exist\n", index);
        return;
    }
    // Changing the index runs onProductSelected, which stores the choice and loads that product's
    // boxes.
    ui->comboBoxProduct->setCurrentIndex(index);
}

void RecognizerWidget::syncLineProduct() {
    if (line_) line_->productChanged(currentProduct(), ui->comboBoxProduct->currentIndex());
}

void RecognizerWidget::updateRunState() {
    // The camera choice and the auto-scan mode feed the start parameters, so both are disabled
    // while running. The line link is told the run state and the camera's text.
    const bool running = isRunning();
    ui->pushButtonSnapshot->setEnabled(running);
    ui->checkBoxAuto->setEnabled(!running);
    ui->comboBoxCameras->setEnabled(!running);
    ui->pushButtonRun->setText(running ? trText("Stop Run") : trText("  Run  "));
    ui->pushButtonRun->setIcon(QIcon(QString::fromLatin1(running ? kStopIcon : kRunIcon)));
    line_->runStateChanged(running, ui->comboBoxCameras->currentText());
}

void RecognizerWidget::onRunClicked() {
    if (isRunning()) {
        stopRecognition();
    } else {
        startRecognition(false);
    }
}

void RecognizerWidget::onAutoScanClicked(bool checked) {
    // The new mode is stored now but reaches the Recognizer only at the next start, which reads
    // settings.mode.
    ui->pushButtonScan->setEnabled(!checked);
    store().setMode(checked ? 0 : 1);
}

// ---------------------------------------------------------------- lock, close, resize

void RecognizerWidget::toggleLock() {
    // Every control that changes a setting or starts work.
    QWidget* const editable[] = {
        ui->checkBoxAuto,
        ui->comboBoxCameras,
        ui->pushButtonRun,
        ui->pushButtonScan,
        ui->pushButtonDelBox,
        ui->pushButtonDelAllBox,
        ui->lineEditRegex,
        ui->lineEditScaleFactor,
        ui->lineEditThreshold,
        ui->comboBoxRotate,
        ui->widgetImg,
        ui->comboBoxType,
        ui->comboBoxProduct,
        ui->pushButtonDelProduct,
        ui->pushButtonAddProduct,
        ui->pushButtonSnapshot,
    };
    // Locking disables all of these and changes nothing else.
    if (!locked) {
        locked = true;
        for (QWidget* widget : editable) widget->setEnabled(false);
        return;
    }
    locked = false;
    // On unlocking, the run state and the refresh functions decide the fields that depend on them,
    // so parameter fields without a selection stay disabled.
    updateRunState();
    refreshRegexEdit();
    refreshScaleEdit();
    refreshTypeParamEdit();
    QWidget* const restored[] = {
        ui->pushButtonDelBox,   ui->pushButtonDelAllBox,
        ui->pushButtonRun,      ui->comboBoxCameras,
        ui->widgetImg,          ui->comboBoxType,
        ui->comboBoxProduct,    ui->pushButtonAddProduct,
        ui->pushButtonSnapshot,
    };
    for (QWidget* widget : restored) widget->setEnabled(true);
    // Product 0 cannot be deleted, and Scan is usable only in manual mode.
    ui->pushButtonDelProduct->setEnabled(store().sheetProductIndex(port_) != 0);
    ui->pushButtonScan->setEnabled(store().settings().mode != 0);
}

void RecognizerWidget::closeEvent(QCloseEvent* event) {
    // While locked, the window refuses to close.
    if (locked) {
        event->ignore();
        return;
    }
    // Waiting requesters are answered and recognition is stopped before the close is accepted.
    answerWaitingScans();
    recognizer_->stop(false);
    updateRunState();
    event->accept();
}

void RecognizerWidget::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    // An empty size leaves the layout as it was.
    if (w < 1 || h < 1) return;

    // The scroll area fills the window, and everything else is placed from its contents' geometry.
    ui->scrollArea->setGeometry(0, 0, w, h);
    const QRect contents = ui->scrollAreaWidgetContents->geometry();

    QRect args = ui->groupBoxArgs->geometry();
    // Each group stretches from its own top to the bottom of the contents; for example, contents
    // 700 high with the group's top at 40 gives a height of 660.
    args.setHeight(contents.height() - args.top());
    ui->groupBoxArgs->setGeometry(args);

    QRect version = ui->labelVersion->geometry();
    version.moveBottom(args.height() - 4);
    ui->labelVersion->setGeometry(version);

    QRect right = ui->groupBoxRight->geometry();
    right.setHeight(contents.height() - right.top());
    // The right group keeps its width and is moved so that it ends 10 pixels from the right edge.
    right.moveRight(contents.width() - 10);
    ui->groupBoxRight->setGeometry(right);

    QRect scanButton = ui->pushButtonScan->geometry();
    scanButton.moveBottom(right.height() - 4);
    ui->pushButtonScan->setGeometry(scanButton);
    QRect autoScan = ui->checkBoxAuto->geometry();
    autoScan.moveBottom(right.height() - 8);
    ui->checkBoxAuto->setGeometry(autoScan);

    QRect barcodeTable = ui->tableViewBarcode->geometry();
    // The barcode table takes half the right group's height. The OCR table fills from 8 pixels
    // below it to 8 pixels above the Scan button.
    barcodeTable.setHeight(right.height() / 2);
    ui->tableViewBarcode->setGeometry(barcodeTable);
    QRect textTable = ui->tableViewOCR->geometry();
    textTable.setTop(barcodeTable.bottom() + 8);
    textTable.setBottom(scanButton.top() - 8);
    ui->tableViewOCR->setGeometry(textTable);

    QRect picture = ui->widgetImg->geometry();
    picture.setRight(right.left());
    // The bottom edge comes from the contents height, the picture's top and the product group's
    // top; for example, 700 - 60 + 20 gives 660.
    picture.setBottom(contents.height() - picture.top() + ui->groupBoxProduct->geometry().top());
    ui->widgetImg->setGeometry(picture);

    QRect top = ui->groupBoxTop->geometry();
    // The top group and the picture both end where the right group begins.
    top.setRight(right.left());
    ui->groupBoxTop->setGeometry(top);
    QRect snapshot = ui->pushButtonSnapshot->geometry();
    snapshot.moveRight(top.width() - 10);
    ui->pushButtonSnapshot->setGeometry(snapshot);
}

// ---------------------------------------------------------------- results and snapshots

void RecognizerWidget::onRecResults() {
    // The results are copied under the lock, so the callback can replace latestResults while the
    // tables are being filled.
    std::vector<RecResult> results;
    {
        std::lock_guard<std::mutex> lock(ui->widgetImg->imageMutex);
        results = latestResults;
    }
    // One result batch answers only the oldest waiting requester; later requesters wait for later
    // results.
    if (TcpClient* requester = pendingScans.takeOldest()) {
        server_->sendScanResult(requester, evaluateResults(results), results);
    }
    // The line link gets the results, the product's patterns and how many Modbus triggers still
    // wait after this answer.
    line_->resultListShown(results, currentProduct().patterns,
                           static_cast<int>(pendingScans.count(line_->modbusRequester())));
    showResults(results);
}

int32_t RecognizerWidget::evaluateResults(const std::vector<RecResult>& results) const {
    return MatchEvaluation::evaluate(results, currentProduct().patterns);
}

void RecognizerWidget::showResults(const std::vector<RecResult>& results) {
    // Patterns are read once per call; each row's match state comes from its result and these
    // patterns.
    const std::vector<std::string> patterns = currentProduct().patterns;
    auto addRow = [&patterns](QStandardItemModel* model, const RecResult& result,
                              const QString& content) {
        const MatchState state = MatchEvaluation::boxState(result, patterns);
        model->appendRow({new QStandardItem(QString::number(result.boxId)),
                          new QStandardItem(content),
                          new QStandardItem(trText(MatchEvaluation::stateText(state)))});
    };

    setTableHeaders(barcodeModel, "Barcode Content");
    for (const RecResult& result : results) {
        // Only barcode results go to the first table. Barcode texts are read as local 8-bit, OCR
        // texts as GB2312.
        if (result.boxType != BOX_BARCODE) continue;
        addRow(barcodeModel, result, fromLocal8Bit(MatchEvaluation::joinedText(result)));
    }
    // The model is attached only the first time; later rebuilds change it in place.
    if (!ui->tableViewBarcode->model()) ui->tableViewBarcode->setModel(barcodeModel);
    // Column widths are set again after each rebuild.
    setColumnWidths(ui->tableViewBarcode);

    setTableHeaders(textModel, "Text Content");
    for (const RecResult& result : results) {
        if (result.boxType != BOX_OCR) continue;
        addRow(textModel, result, fromGb2312(MatchEvaluation::joinedText(result)));
    }
    if (!ui->tableViewOCR->model()) ui->tableViewOCR->setModel(textModel);
    setColumnWidths(ui->tableViewOCR);
}

bool RecognizerWidget::saveImage(const QString& path) {
    cv::Mat frame;
    // A copy is taken, so writing the file does not hold the image lock.
    ui->widgetImg->copyImage(frame);
    if (frame.empty()) {
        operatorMessages().information(this, trText("Prompt"), trText("No image"));
        return false;
    }
    LOGI("RECW", "saveImg %s\n", path.toLocal8Bit().constData());
    if (!writeImage(path, frame)) {
        LOGE("RECW", "Failed to save image to: %s\n", path.toLocal8Bit().constData());
        operatorMessages().information(this, trText("Prompt"), trText("Failed to save image"));
        return false;
    }
    return true;
}

QString RecognizerWidget::chooseSaveFile() {
    // A chooser set on the sheet is used first.
    if (saveFileChooser) return saveFileChooser();
    if (operatorCannotAnswerDialogs()) {
        LOGW("RECW", "Snapshot: no screen to choose a file on\n");
        return QString();
    }
    // On the heap: the sheet may go while the dialog runs its own loop.
    QPointer<QFileDialog> dialog =
        new QFileDialog(this, trText("Snapshot"), QString(), QStringLiteral("JPG Files (*.jpg)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const int answer = dialog->exec();
    // A QPointer becomes null when the dialog is deleted during exec, for example together with
    // its parent sheet; then nothing is chosen.
    if (!dialog) return QString();
    // The selection is read before the dialog is deleted.
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    if (answer != QDialog::Accepted || chosen.isEmpty()) return QString();
    return chosen.front();
}

void RecognizerWidget::onSnapshotClicked() {
    if (!isRunning() || locked) return;
    // Guards against this sheet being deleted while the dialog runs; in that case nothing is
    // saved.
    QPointer<RecognizerWidget> self(this);
    const QString name = chooseSaveFile();
    if (!self || name.isEmpty()) return;
    saveImage(SnapshotNaming::withJpgSuffix(name));
}

void RecognizerWidget::onQuickSave() {
    if (!isRunning() || locked) return;
    // The name comes from the current time, and freeJpegPath picks the path in the application
    // folder.
    const QString name = SnapshotNaming::quickSaveName(QDateTime::currentDateTime());
    saveImage(SnapshotNaming::freeJpegPath(QString::fromLocal8Bit(appDir()), name));
}

// ---------------------------------------------------------------- network commands

int32_t RecognizerWidget::setProductName(const QString& name) {
    // The product is looked up by exact name in the store, and its position there is taken as its
    // position in the combo.
    const std::vector<ProductConfig>& products = store().settings().products;
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (QString::fromStdString(products[i].name) != name) continue;
        const int position = static_cast<int>(i);
        // A product beyond the combo's items counts as gone.
        if (position >= ui->comboBoxProduct->count()) return NET_OBJECT_GONE;
        // Selecting runs onProductSelected; a product that is already current is left alone and
        // still reported as OK.
        if (ui->comboBoxProduct->currentIndex() != position) {
            ui->comboBoxProduct->setCurrentIndex(position);
        }
        return NET_OK;
    }
    return NET_OBJECT_GONE;
}

int32_t RecognizerWidget::snap(std::vector<unsigned char>& jpeg) {
    // Results in order: not running, no frame yet, an encoding failure, or otherwise OK with the
    // JPEG bytes in jpeg.
    if (!isRunning()) return NET_NOT_RUNNING;
    cv::Mat frame;
    ui->widgetImg->copyImage(frame);
    if (frame.empty()) return NET_OBJECT_GONE;
    try {
        if (!cv::imencode(".jpg", frame, jpeg)) return NET_ENCODE_FAILED;
    } catch (const cv::Exception&) {
        return NET_ENCODE_FAILED;
    }
    return NET_OK;
}

int32_t RecognizerWidget::scan(TcpClient* client) {
    if (!isRunning()) return NET_NOT_RUNNING;
    // The answer is not sent here: onRecResults sends it when a result arrives.
    pendingScans.push(client);
    recognizer_->trigger();
    return NET_OK;
}

int32_t RecognizerWidget::setScanner(const QString& description) {
    const QList<CameraEntry> entries = listEntries();
    int position = -1;
    for (int i = 0; i < entries.size(); ++i) {
        // Entries are matched by list text, the same text the camera lister reports to the server.
        if (entries[i].text == description) {
            position = i;
            break;
        }
    }
    if (position < 0) return NET_OBJECT_GONE;
    // If this is already the stored camera, nothing changes, even while running.
    if (store().sheetCameraIndex(port_) == position) return NET_OK;

    // The combo may hold fewer items than a fresh lookup, so it is refilled before selecting.
    if (position >= ui->comboBoxCameras->count()) refreshCameraList();
    if (ui->comboBoxCameras->currentIndex() != position) {
        ui->comboBoxCameras->setCurrentIndex(position);
    } else {
        // When the combo already shows that position no signal fires, so the choice is stored
        // directly.
        onCameraSelected(position);
    }
    // A running sheet restarts on the new source; a failed restart returns -1 and leaves the sheet
    // stopped.
    if (isRunning()) {
        stopRecognition();
        if (startRecognition(true) != 0) return -1;
    }
    return NET_OK;
}

int32_t RecognizerWidget::run() {
    // run while running, and stopRun while stopped, return OK and change nothing.
    if (isRunning()) return NET_OK;
    return startRecognition(true);
}

int32_t RecognizerWidget::stopRun() {
    if (isRunning()) stopRecognition();
    return NET_OK;
}

int32_t RecognizerWidget::snapToLocal(std::string& path) {
    if (!isRunning()) return NET_NOT_RUNNING;
    cv::Mat frame;
    ui->widgetImg->copyImage(frame);
    if (frame.empty()) return NET_OBJECT_GONE;
    // The folder is created if needed, and a failure to create it is reported as
    // NET_ENCODE_FAILED.
    const QString directory = SnapshotNaming::snapshotDirectory();
    if (!QDir().mkpath(directory)) {
        LOGE("RECW", "Failed to create snapshot directory: %s\n",
             directory.toLocal8Bit().constData());
        return NET_ENCODE_FAILED;
    }
    const QString file = SnapshotNaming::freeJpegPath(
        directory, SnapshotNaming::remoteSnapshotName(QDateTime::currentDateTime()));
    const QByteArray name = QFileInfo(file).fileName().toLocal8Bit();
    if (!writeImage(file, frame)) {
        LOGE("RECW", "Failed to save image to: %s\n", name.constData());
        return NET_ENCODE_FAILED;
    }
    // Only the file name goes back to the caller, not the folder.
    path = name.toStdString();
    LOGI("RECW", "Image saved to: %s\n", name.constData());
    return NET_OK;
}

// ---------------------------------------------------------------- products

ProductConfig RecognizerWidget::currentProduct() const {
    // The product is found by the combo's text, not its index; a name missing from the store
    // yields a default-constructed product.
    const std::string name = toLocal8Bit(ui->comboBoxProduct->currentText());
    for (const ProductConfig& product : store().settings().products) {
        if (product.name == name) return product;
    }
    return ProductConfig();
}

void RecognizerWidget::loadProductBoxes(int productIndex) {
    const std::vector<ProductConfig>& products = store().settings().products;
    BoxWidget* editor = ui->widgetImg;
    // An index outside the product list clears the editor's boxes.
    if (productIndex >= 0 && static_cast<std::size_t>(productIndex) < products.size()) {
        editor->boxes = products[static_cast<std::size_t>(productIndex)].boxes;
    } else {
        editor->boxes.clear();
    }
    // The selection is dropped, because the positions of the old boxes do not apply to the new
    // product.
    editor->selectedIndex = -1;
    editor->update();
    // The Recognizer switches to the new boxes at once, even while running, and the line link is
    // told about the product.
    recognizer_->setBoxes(editor->boxes);
    syncLineProduct();
}

void RecognizerWidget::onProductSelected(int index) {
    if (index < 0) return;
    // The first product cannot be deleted.
    ui->pushButtonDelProduct->setEnabled(index != 0);
    store().setSheetProductIndex(port_, index);
    loadProductBoxes(index);
}

bool RecognizerWidget::promptProductName(QString& name) {
    // Follows the same pattern as chooseSaveFile: an injected prompt first, no dialog without a
    // screen, otherwise a heap dialog watched by QPointer.
    if (productNamePrompt) return productNamePrompt(name);
    if (operatorCannotAnswerDialogs()) {
        LOGW("RECW", "Add Product: no screen to ask for a name on\n");
        return false;
    }
    // On the heap: the sheet may go while the dialog runs its own loop.
    QPointer<QInputTextDlg> dialog = new QInputTextDlg(this);
    dialog->setTexts(trText("Product"), trText("Product Name"));
    const int answer = dialog->exec();
    if (!dialog) return false;
    name = dialog->lineEdit()->text();
    delete dialog;
    return answer == QDialog::Accepted;
}

void RecognizerWidget::onAddProduct() {
    QPointer<RecognizerWidget> self(this);
    QString name;
    const bool accepted = promptProductName(name);
    // Nothing happens when the sheet went away during the prompt or the operator cancelled.
    if (!self || !accepted) return;
    if (name.isEmpty()) {
        operatorMessages().information(this, trText("Prompt"),
                                       trText("Product name cannot be empty"));
        return;
    }
    // A name equal to an existing product's is refused.
    for (const ProductConfig& product : store().settings().products) {
        if (QString::fromStdString(product.name) == name) {
            operatorMessages().information(this, trText("Prompt"),
                                           trText("Product name already exists"));
            return;
        }
    }
    ProductConfig added;
    added.name = toLocal8Bit(name);
    store().addProduct(added);
    // The new product is taken to be the last one in the store's list.
    const int position = static_cast<int>(store().settings().products.size()) - 1;
    store().setSheetProductIndex(port_, position);
    loadProductBoxes(position);
    // Selecting the new item runs onProductSelected once more for the same position.
    ui->comboBoxProduct->addItem(name);
    ui->comboBoxProduct->setCurrentIndex(ui->comboBoxProduct->count() - 1);
    // The host passes the new product on to the other sheets.
    if (mainWindow) mainWindow->broadcastProductAdded(this, added);
}

void RecognizerWidget::onDeleteProduct() {
    const QString name = ui->comboBoxProduct->currentText();
    // The host may refuse while another sheet uses this product; in that case nothing is deleted.
    if (mainWindow && !mainWindow->releaseProduct(this, name)) {
        operatorMessages().information(this, trText("Prompt"),
                                       trText("Product is being used by other sheet"));
        return;
    }
    store().deleteProduct(toLocal8Bit(name));
    ui->comboBoxProduct->removeItem(ui->comboBoxProduct->currentIndex());
    store().setSheetProductIndex(port_, 0);
    // Signals are blocked while the first product is selected, so the boxes are loaded only once,
    // explicitly, below.
    const bool blocked = ui->comboBoxProduct->blockSignals(true);
    ui->comboBoxProduct->setCurrentIndex(0);
    ui->comboBoxProduct->blockSignals(blocked);
    ui->pushButtonDelProduct->setEnabled(false);
    loadProductBoxes(0);
}

void RecognizerWidget::reloadBoxes() {
    // Loads from the stored index, not from the combo's.
    loadProductBoxes(store().sheetProductIndex(port_));
}

void RecognizerWidget::appendProductName(const QString& name) {
    ui->comboBoxProduct->addItem(name);
}

void RecognizerWidget::removeProductName(const QString& name) {
    const int position = ui->comboBoxProduct->findText(name, Qt::MatchExactly);
    if (position >= 0) ui->comboBoxProduct->removeItem(position);
}

// ---------------------------------------------------------------- box parameters

void RecognizerWidget::onBoxesEdited() {
    // The Recognizer is updated first, then the store, and then the other sheets reload from the
    // store, which by then holds the edit.
    recognizer_->setBoxes(ui->widgetImg->boxes);
    saveBoxParameters(false, -1);
    if (mainWindow) mainWindow->reloadOtherSheets(this);
    refreshTypeParamEdit();
}

void RecognizerWidget::onBoxSelectionChanged() {
    refreshRegexEdit();
    refreshScaleEdit();
    refreshTypeParamEdit();
    const BoxWidget* editor = ui->widgetImg;
    const ProductConfig product = currentProduct();
    const int32_t selected = editor->selectedIndex;
    if (selected >= 0 && static_cast<std::size_t>(selected) < product.boxes.size()) {
        const int type = product.boxes[static_cast<std::size_t>(selected)].type;
        // The type combo follows the selected box without firing its handler, and newly drawn
        // boxes take that type.
        const bool blocked = ui->comboBoxType->blockSignals(true);
        ui->comboBoxType->setCurrentIndex(type);
        ui->comboBoxType->blockSignals(blocked);
        ui->widgetImg->newBoxType = type;
    }
}

void RecognizerWidget::saveBoxParameters(bool boxesChanged, int32_t deletedIndex) {
    const ProductConfig stored = currentProduct();
    BoxPanelValues panel;
    panel.productName = toLocal8Bit(ui->comboBoxProduct->currentText());
    // Without a product name, nothing is saved.
    if (panel.productName.empty()) return;
    panel.pattern = toLocal8Bit(ui->lineEditRegex->text());
    // An unparsable field reads as 0; for example, an empty scale field gives 0.
    panel.scale = ui->lineEditScaleFactor->text().toFloat();
    panel.threshold = ui->lineEditThreshold->text().toInt();
    // Position 0 is the 0-degree item; other positions give their item data, so position 2 gives
    // 180.
    panel.rotation =
        ui->comboBoxRotate->currentIndex() > 0 ? ui->comboBoxRotate->currentData().toInt() : 0;

    const BoxWidget* editor = ui->widgetImg;
    // BoxParameterUpdate works out the product to store and whether the reference image must be
    // dropped or captured anew.
    const BoxParameterOutcome outcome = BoxParameterUpdate::apply(
        stored, panel, editor->boxes, editor->selectedIndex, boxesChanged, deletedIndex);
    // Removal runs before capture, so a replaced reference box ends up with the new image.
    if (outcome.removeReference) removeReferenceImage();
    if (outcome.captureReference) captureReferenceImage();
    // The updated product is handed to the store through addProduct and then to the line link.
    store().addProduct(outcome.product);
    syncLineProduct();
}

void RecognizerWidget::reloadEditorBoxesKeepingSelection() {
    const ProductConfig product = currentProduct();
    // selectedIndex is left as it is, so the same box stays selected after the reload.
    ui->widgetImg->boxes = product.boxes;
    ui->widgetImg->update();
    recognizer_->setBoxes(product.boxes);
}

void RecognizerWidget::captureReferenceImage() {
    BoxWidget* editor = ui->widgetImg;
    // A reference is taken only from a selected reference-image box, and only while a frame is
    // shown.
    if (!editor->hasSelection()) return;
    const BoxConfig& box = editor->boxes[static_cast<std::size_t>(editor->selectedIndex)];
    if (box.type != BOX_REFIMG) return;
    cv::Mat frame;
    editor->copyImage(frame);
    if (frame.empty()) return;
    // The cut is the selected box's area of the current frame.
    const cv::Mat cut = Recognizer::cropBox(frame, box);
    if (!cut.empty() &&
        !store().saveRefImage(toLocal8Bit(ui->comboBoxProduct->currentText()), cut)) {
        // The store has logged why; the product would silently lose its
        // alignment at the next start.
        operatorMessages().information(this, trText("Prompt"),
                                       trText("Failed to save the reference image"));
    }
    // The Recognizer gets the cut even when it is empty or could not be saved.
    recognizer_->setReference(cut);
}

void RecognizerWidget::removeReferenceImage() {
    store().removeRefImage(toLocal8Bit(ui->comboBoxProduct->currentText()));
    // The Recognizer is handed an empty image.
    recognizer_->setReference(cv::Mat());
}

void RecognizerWidget::onParameterAccepted() {
    saveBoxParameters(false, -1);
    // The editor is reloaded from the store so that it shows the values just saved.
    reloadEditorBoxesKeepingSelection();
}

void RecognizerWidget::onRegexEdited(const QString& /*text*/) {
    // Every keystroke in the pattern field is saved at once.
    saveBoxParameters(false, -1);
}

void RecognizerWidget::onScaleEdited(const QString& text) {
    bool ok = false;
    const float scale = text.toFloat(&ok);
    // Half-typed or out-of-range values are not saved; for example, "" or "." fail to parse and
    // nothing changes.
    if (ok && BoxParameterUpdate::scaleInRange(scale)) onParameterAccepted();
}

void RecognizerWidget::onThresholdEdited(const QString& text) {
    bool ok = true;
    // An empty field counts as threshold 0, while "256" parses but is out of range.
    const int threshold = text.isEmpty() ? 0 : text.toInt(&ok);
    if (ok && BoxParameterUpdate::thresholdInRange(threshold)) onParameterAccepted();
}

void RecognizerWidget::onRotationSelected(int /*index*/) {
    onParameterAccepted();
}

void RecognizerWidget::onDeleteBox() {
    BoxWidget* editor = ui->widgetImg;
    if (!editor->hasSelection()) return;
    // The removed position is taken before the deletion and passed to saveBoxParameters.
    const int32_t deleted = editor->selectedIndex;
    editor->deleteSelectedBox();
    recognizer_->setBoxes(editor->boxes);
    saveBoxParameters(true, deleted);
    if (mainWindow) mainWindow->reloadOtherSheets(this);
}

void RecognizerWidget::onDeleteAllBoxes() {
    BoxWidget* editor = ui->widgetImg;
    editor->clearBoxes();
    recognizer_->setBoxes(editor->boxes);
    // -1 marks that no single box was removed.
    saveBoxParameters(true, -1);
    if (mainWindow) mainWindow->reloadOtherSheets(this);
}

void RecognizerWidget::refreshBoxField(
    QLineEdit* field, const std::function<QString(const ProductConfig&, std::size_t)>& textOf) {
    // Signals are blocked so that filling the field does not fire its edit handler and save.
    const bool blocked = field->blockSignals(true);
    const int32_t selected = ui->widgetImg->selectedIndex;
    // The product is read only when a box is selected.
    const ProductConfig product =
        ui->widgetImg->hasSelection() ? currentProduct() : ProductConfig();
    const auto index = static_cast<std::size_t>(selected);
    // No selection, or a reference-image box: nothing to edit.
    if (!ui->widgetImg->hasSelection() ||
        (index < product.boxes.size() && product.boxes[index].type == BOX_REFIMG)) {
        field->clear();
        field->setEnabled(false);
    } else {
        field->setEnabled(true);
        // A selected box beyond the stored list, such as one not yet saved, still enables the
        // field with textOf's default.
        field->setText(textOf(product, index));
    }
    field->blockSignals(blocked);
}

void RecognizerWidget::refreshRegexEdit() {
    refreshBoxField(ui->lineEditRegex, [](const ProductConfig& product, std::size_t index) {
        // Patterns run parallel to boxes, and a box without a pattern shows an empty field.
        return index < product.patterns.size() ? fromLocal8Bit(product.patterns[index]) : QString();
    });
}

void RecognizerWidget::refreshScaleEdit() {
    refreshBoxField(ui->lineEditScaleFactor, [](const ProductConfig& product, std::size_t index) {
        // Uses 'g' with 6 significant digits, so 1.25 shows as "1.25"; a box missing from the
        // store shows "1.0".
        return index < product.boxes.size() ? QString::number(product.boxes[index].scale, 'g', 6)
                                            : QStringLiteral("1.0");
    });
}

void RecognizerWidget::refreshTypeParamEdit() {
    QLineEdit* threshold = ui->lineEditThreshold;
    QComboBox* rotation = ui->comboBoxRotate;
    const bool thresholdBlocked = threshold->blockSignals(true);
    const bool rotationBlocked = rotation->blockSignals(true);
    // With no selection, the threshold field, the rotation combo and their label are hidden.
    if (!ui->widgetImg->hasSelection()) {
        threshold->hide();
        rotation->hide();
        ui->labelThreshold->hide();
    } else {
        const ProductConfig product = currentProduct();
        const auto index = static_cast<std::size_t>(ui->widgetImg->selectedIndex);
        // A selected box not yet in the store leaves the fields as they were.
        if (index < product.boxes.size()) {
            const BoxConfig& box = product.boxes[index];
            // Barcode boxes show the threshold field and OCR boxes the rotation combo, each filled
            // from the box's param; reference-image boxes show neither.
            switch (box.type) {
                case BOX_BARCODE:
                    ui->labelThreshold->setText(trText("Prepose Threshold"));
                    ui->labelThreshold->show();
                    rotation->hide();
                    threshold->show();
                    threshold->setEnabled(true);
                    threshold->setText(QString::number(box.param));
                    break;
                case BOX_OCR: {
                    ui->labelThreshold->setText(trText("Rotation Angle"));
                    ui->labelThreshold->show();
                    rotation->show();
                    threshold->hide();
                    const int position = rotation->findData(box.param);
                    // An angle that is not in the combo leaves its current item selected.
                    if (position >= 0) rotation->setCurrentIndex(position);
                    break;
                }
                case BOX_REFIMG:
                    threshold->hide();
                    rotation->hide();
                    ui->labelThreshold->hide();
                    break;
            }
        }
    }
    threshold->blockSignals(thresholdBlocked);
    rotation->blockSignals(rotationBlocked);
}
