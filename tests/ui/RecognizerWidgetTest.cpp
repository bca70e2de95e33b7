// The sheet on the offscreen platform: its form, start and stop, the camera
// and folder list, lock, close and resize, the product and box panel, result
// tables and snapshots, and its remote commands over loopback.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <set>

#include "BoxWidget.h"
#include "Language.h"
#include "NetReply.h"
#include "OcrModelFiles.h"
#include "Recognizer.h"
#include "SceneMaker.h"
#include "SheetTestSupport.h"
#include "TcpServer.h"
#include "TextLineRenderer.h"

using namespace sheettest;
namespace fs = std::filesystem;

namespace {

// Replies are compared byte for byte with what the sheet sends, so key order and spacing are part
// of the expected result. The getScanner reply below orders its keys differently.
const QByteArray kPass = R"({"result":"PASS","message":""})";
const QByteArray kNoRunning = R"({"result":"FAIL","message":"No running"})";
const QByteArray kObjectGone = R"({"result":"FAIL","message":"Object gone"})";
const QByteArray kFail = R"({"result":"FAIL","message":""})";

// Same lookup as in the dialog tests: a missing child is recorded as a failure and returned as
// null.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class SheetTest : public testing::Test {
protected:
    // Each test starts from a reset station whose capture mode loops over image folders. The
    // returned settings stay reachable for tests that change them.
    void SetUp() override { settings = &resetStation(CAPTURE_DIR_LOOP); }
    // Sheets are destroyed before the fixture's host and message recorder. A short wait then runs
    // the events their teardown queued.
    void TearDown() override {
        sheets.clear();
        QTest::qWait(1);
    }

    // Port 0 asks for a free port. The sheet is also listed in the host, so loops over host.sheets
    // reach it.
    RecognizerWidget& addSheet(uint16_t port = 0) {
        sheets.push_back(std::make_unique<RecognizerWidget>(port ? port : freePort(), &host));
        host.sheets.push_back(sheets.back().get());
        return *sheets.back();
    }

    // Waits until the server lists the client, so the sheet already knows the peer when the test
    // sends its first request.
    std::unique_ptr<Peer> connect(RecognizerWidget& sheet) {
        auto peer = std::make_unique<Peer>(sheet.tcpServer()->serverPort());
        EXPECT_TRUE(peer->connected());
        EXPECT_TRUE(waitUntil([&] { return !sheet.tcpServer()->connectedClients().isEmpty(); }));
        return peer;
    }

    // A product with the given boxes and patterns, selected for every sheet.
    void storeProduct(const std::string& name, const std::vector<BoxConfig>& boxes,
                      const std::vector<std::string>& patterns) {
        // Patterns pair with boxes by position. Storing "Unknown" again later changes the patterns
        // a running sheet checks against, as the mismatch test relies on.
        ProductConfig product;
        product.name = name;
        product.boxes = boxes;
        product.patterns = patterns;
        ConfigStore::instance().addProduct(product);
    }

    GlobalSettings* settings = nullptr;
    FakeHost host;
    RecordingMessages messages;
    std::vector<std::unique_ptr<RecognizerWidget>> sheets;
};

// ---------------------------------------------------------------- form

struct FormCase {
    // Object name, expected geometry relative to the parent, and the expected button or label
    // text.
    const char* name;
    QRect rect;
    const char* text;  // nullptr: not checked
};

// Each rectangle is relative to the widget's own parent, so children of group boxes have small
// offsets. lineEditThreshold and comboBoxRotate share one rectangle, and the selected box type
// decides which of them is shown.
TEST_F(SheetTest, FormRectanglesAndTexts) {
    RecognizerWidget& sheet = addSheet();
    EXPECT_EQ(sheet.windowTitle(), "Tarnwick");
    const FormCase cases[] = {
        {"scrollArea", {0, 0, 1560, 705}, nullptr},
        {"widgetImg", {190, 100, 960, 540}, nullptr},
        {"groupBoxTop", {10, 10, 1140, 50}, nullptr},
        {"comboBoxCameras", {100, 10, 280, 30}, nullptr},
        {"pushButtonRun", {410, 10, 120, 28}, "  Run  "},
        {"label", {0, 16, 91, 16}, "USB Camera"},
        {"pushButtonSnapshot", {1010, 10, 110, 28}, "Snapshot"},
        {"groupBoxRight", {1150, 10, 400, 670}, nullptr},
        {"checkBoxAuto", {140, 636, 121, 19}, "Auto Scan"},
        {"pushButtonScan", {10, 630, 93, 30}, "Scan"},
        {"tableViewBarcode", {10, 10, 380, 290}, nullptr},
        {"tableViewOCR", {10, 310, 380, 310}, nullptr},
        {"groupBoxProduct", {10, 70, 180, 160}, nullptr},
        {"label_2", {10, 10, 72, 15}, "Product"},
        {"comboBoxProduct", {10, 33, 161, 30}, nullptr},
        {"pushButtonAddProduct", {10, 73, 130, 28}, "Add Product"},
        {"pushButtonDelProduct", {10, 113, 130, 28}, "Delete Product"},
        {"groupBoxArgs", {10, 240, 180, 440}, nullptr},
        {"label_4", {14, 10, 151, 16}, "Box Type"},
        {"comboBoxType", {10, 32, 160, 30}, nullptr},
        {"label_3", {14, 74, 150, 15}, "Regular Expression"},
        {"lineEditRegex", {10, 95, 160, 30}, nullptr},
        {"label_5", {10, 134, 150, 15}, "Scale Factor"},
        {"lineEditScaleFactor", {10, 154, 160, 30}, nullptr},
        {"labelThreshold", {10, 200, 150, 15}, "Prepose Threshold"},
        {"lineEditThreshold", {10, 220, 160, 30}, nullptr},
        {"comboBoxRotate", {10, 220, 160, 30}, nullptr},
        {"pushButtonDelBox", {10, 260, 130, 28}, "Delete Box"},
        {"pushButtonDelAllBox", {10, 300, 130, 28}, "Delete All Boxs"},
        {"labelVersion", {10, 410, 151, 16}, "Version: 1.4.4.6"},
    };
    // The text is read from a button or a label. A case with text on any other widget type would
    // compare an empty string.
    for (const FormCase& c : cases) {
        auto* widget = child<QWidget>(sheet, c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.rect) << c.name;
        if (!c.text) continue;
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        EXPECT_EQ(text, c.text) << c.name;
    }
    auto* types = child<QComboBox>(sheet, "comboBoxType");
    ASSERT_EQ(types->count(), 3);
    EXPECT_EQ(types->itemText(0), "Barcode");
    EXPECT_EQ(types->itemText(1), "OCR");
    EXPECT_EQ(types->itemText(2), "Reference Image");
    // Four rotation entries 0, 90, 180 and 270, each carrying its angle as item data.
    auto* rotate = child<QComboBox>(sheet, "comboBoxRotate");
    ASSERT_EQ(rotate->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rotate->itemText(i), QString::number(i * 90));
        EXPECT_EQ(rotate->itemData(i).toInt(), i * 90);
    }
    // Scale factors are limited to 0.25 through 4 with two decimals, and thresholds to 0 through
    // 255. The edit tests below rely on these bounds.
    auto* scale = qobject_cast<const QDoubleValidator*>(
        child<QLineEdit>(sheet, "lineEditScaleFactor")->validator());
    ASSERT_NE(scale, nullptr);
    EXPECT_DOUBLE_EQ(scale->bottom(), 0.25);
    EXPECT_DOUBLE_EQ(scale->top(), 4.0);
    EXPECT_EQ(scale->decimals(), 2);
    auto* threshold = qobject_cast<const QIntValidator*>(
        child<QLineEdit>(sheet, "lineEditThreshold")->validator());
    ASSERT_NE(threshold, nullptr);
    EXPECT_EQ(threshold->bottom(), 0);
    EXPECT_EQ(threshold->top(), 255);
    // Both result tables hide the row header and have Number, content and Match columns, with the
    // content column 240 pixels wide.
    for (const char* table : {"tableViewBarcode", "tableViewOCR"}) {
        auto* view = child<QTableView>(sheet, table);
        EXPECT_TRUE(view->verticalHeader()->isHidden()) << table;
        ASSERT_NE(view->model(), nullptr) << table;
        EXPECT_EQ(view->model()->columnCount(), 3);
        EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), "Number");
        EXPECT_EQ(view->model()->headerData(2, Qt::Horizontal).toString(), "Match");
        EXPECT_EQ(view->columnWidth(1), 240);
    }
    EXPECT_EQ(child<QTableView>(sheet, "tableViewBarcode")->model()->headerData(1, Qt::Horizontal),
              "Barcode Content");
    EXPECT_EQ(child<QTableView>(sheet, "tableViewOCR")->model()->headerData(1, Qt::Horizontal),
              "Text Content");
    // Snapshot stays disabled until recognition runs.
    EXPECT_FALSE(child<QPushButton>(sheet, "pushButtonSnapshot")->isEnabled());
    // Manual mode by default: Scan usable, Auto Scan off.
    EXPECT_FALSE(child<QCheckBox>(sheet, "checkBoxAuto")->isChecked());
    EXPECT_TRUE(child<QPushButton>(sheet, "pushButtonScan")->isEnabled());
    // A fresh configuration: one product "Unknown", which cannot be deleted.
    auto* products = child<QComboBox>(sheet, "comboBoxProduct");
    ASSERT_EQ(products->count(), 1);
    EXPECT_EQ(products->currentText(), "Unknown");
    EXPECT_FALSE(child<QPushButton>(sheet, "pushButtonDelProduct")->isEnabled());
    EXPECT_EQ(ConfigStore::instance().findProduct("Unknown"), 0);
}

// Loads a test language whose keys must match the English texts exactly, including the padded "
// Run  ". It then checks texts set at construction, message boxes, table cells, the selection
// label and the run button after start.
TEST_F(SheetTest, TextsPassThroughTheTranslationWhenSet) {
    const std::string dir = testsupport::appDirectory();
    ASSERT_TRUE(testsupport::writeFile(dir + "/language.ini",
                                       "[language]\ncount=2\ncurrent=1\nlang0=English\n"
                                       "path0=en.txt\nlang1=Test\npath1=test.txt\n"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/en.txt", "// none\n"));
    ASSERT_TRUE(testsupport::writeFile(
        dir + "/test.txt",
        "\"  Run  \" = \"Los\"\n\"Stop Run\" = \"Halt\"\n\"Prompt\" = \"Hinweis\"\n"
        "\"No USB camera found\" = \"Keine Kamera\"\n\"Barcode\" = \"Strichcode\"\n"
        "\"Version:\" = \"Fassung:\"\n\"Match\" = \"Passt\"\n\"Empty\" = \"Leer\"\n"
        "\"Rotation Angle\" = \"Drehwinkel\"\n"));
    ASSERT_EQ(init_multi_lang(), 0);
    // One OCR box with an empty pattern, so its result row shows the translated Empty.
    storeProduct("Unknown", {rectBox(1, BOX_OCR, 10, 10, 50, 50, 1.0f, 90)}, {""});
    {
        RecognizerWidget& sheet = addSheet();
        EXPECT_EQ(child<QPushButton>(sheet, "pushButtonRun")->text(), "Los");
        EXPECT_EQ(child<QComboBox>(sheet, "comboBoxType")->itemText(0), "Strichcode");
        EXPECT_EQ(child<QLabel>(sheet, "labelVersion")->text(), "Fassung: 1.4.4.6");
        // No folder exists yet, so Run fails and shows the translated title and text.
        QTest::mouseClick(child<QPushButton>(sheet, "pushButtonRun"), Qt::LeftButton);
        EXPECT_EQ(messages.titles, QStringList{"Hinweis"});
        EXPECT_EQ(messages.texts, QStringList{"Keine Kamera"});
        RecResult line;
        line.boxId = 1;
        line.boxType = BOX_OCR;
        sheet.showResults({line});
        QAbstractItemModel* texts = child<QTableView>(sheet, "tableViewOCR")->model();
        EXPECT_EQ(texts->headerData(2, Qt::Horizontal).toString(), "Passt");
        EXPECT_EQ(texts->index(0, 2).data().toString(), "Leer");
        // Selecting the OCR box turns the threshold label into the rotation label, here
        // translated.
        sheet.boxEditor()->selectedIndex = 0;
        sheet.onBoxSelectionChanged();
        EXPECT_EQ(child<QLabel>(sheet, "labelThreshold")->text(), "Drehwinkel");

        makeImageFolders({"images"});
        // Event type 1 relists immediately, while an arrival (type 0) is listed only after a
        // delay.
        sheet.onUsbDeviceChanged(1, "");  // lists the new folder at once
        FedSheet feed;
        feed.install(sheet);
        ASSERT_EQ(sheet.startRecognition(false), 0);
        EXPECT_EQ(child<QPushButton>(sheet, "pushButtonRun")->text(), "Halt");
    }
    // Translations are freed and the language file is removed, so later tests build English
    // sheets.
    freeTranslations();
    std::filesystem::remove(dir + "/language.ini");
}

// ---------------------------------------------------------------- camera list and run

TEST_F(SheetTest, NothingListedRunShowsNoCameraAndStaysStopped) {
    // With nothing listed, Run shows a prompt and leaves the button text unchanged. A silent start
    // returns -2 and adds no message.
    RecognizerWidget& sheet = addSheet();
    auto* cameras = child<QComboBox>(sheet, "comboBoxCameras");
    EXPECT_EQ(cameras->count(), 0);
    QTest::mouseClick(child<QPushButton>(sheet, "pushButtonRun"), Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"No USB camera found"});
    EXPECT_EQ(messages.titles, QStringList{"Prompt"});
    EXPECT_FALSE(sheet.isRunning());
    EXPECT_EQ(child<QPushButton>(sheet, "pushButtonRun")->text(), "  Run  ");
    // Silent starts show nothing.
    EXPECT_EQ(sheet.startRecognition(true), -2);
    EXPECT_EQ(messages.texts.size(), 1);
}

TEST_F(SheetTest, FoldersListedWithStoredIndexOrResetWhenOutOfRange) {
    // The folders are created out of order. The list holds the parent first and then its
    // subfolders sorted, each carrying its absolute path as item data.
    makeImageFolders({"images/b", "images/a"});
    const uint16_t port = freePort();
    // The camera index is stored per port, so a sheet on this port restores entry 2.
    ConfigStore::instance().setSheetCameraIndex(port, 2);
    {
        RecognizerWidget& sheet = addSheet(port);
        auto* cameras = child<QComboBox>(sheet, "comboBoxCameras");
        ASSERT_EQ(cameras->count(), 3);
        EXPECT_EQ(cameras->itemText(0), "images");
        EXPECT_EQ(cameras->itemText(1), "images/a");
        EXPECT_EQ(cameras->itemText(2), "images/b");
        EXPECT_EQ(cameras->itemData(1).toString(), QString::fromStdString(appPath("images/a")));
        EXPECT_EQ(cameras->currentIndex(), 2);
        // getScanner lists the same entries.
        EXPECT_EQ(sheet.tcpServer()->cameraDescriptions(),
                  (QStringList{"images", "images/a", "images/b"}));
    }
    // The host's pointers are dropped before the sheets they point to are destroyed.
    host.sheets.clear();
    sheets.clear();
    // Index 7 is beyond the three entries, so the new sheet falls back to 0 and writes 0 back.
    ConfigStore::instance().setSheetCameraIndex(port, 7);
    RecognizerWidget& again = addSheet(port);
    EXPECT_EQ(child<QComboBox>(again, "comboBoxCameras")->currentIndex(), 0);
    EXPECT_EQ(ConfigStore::instance().sheetCameraIndex(port), 0);
    // An operator's choice is stored at once.
    child<QComboBox>(again, "comboBoxCameras")->setCurrentIndex(1);
    EXPECT_EQ(ConfigStore::instance().sheetCameraIndex(port), 1);
}

// Both sheets default to entry 0. While the first runs, the second's Run click reports the entry
// as occupied, and a remote run returns -1 without a message. After the first stops, the second
// starts on the same folder.
TEST_F(SheetTest, TwoSheetsOnOneEntryOccupiedUntilTheFirstStops) {
    makeImageFolders({"images"});
    RecognizerWidget& first = addSheet();
    RecognizerWidget& second = addSheet();
    FedSheet feedFirst;
    FedSheet feedSecond;
    feedFirst.install(first);
    feedSecond.install(second);
    auto* run1 = child<QPushButton>(first, "pushButtonRun");
    auto* run2 = child<QPushButton>(second, "pushButtonRun");

    QTest::mouseClick(run1, Qt::LeftButton);
    ASSERT_TRUE(first.isRunning());
    EXPECT_EQ(run1->text(), "Stop Run");
    // Only entry 0 is in use, and the camera list and Auto Scan are locked while the sheet runs.
    EXPECT_TRUE(first.isCameraRunning(0));
    EXPECT_FALSE(first.isCameraRunning(1));
    EXPECT_TRUE(child<QPushButton>(first, "pushButtonSnapshot")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(first, "comboBoxCameras")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(first, "checkBoxAuto")->isEnabled());

    QTest::mouseClick(run2, Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"Camera is occupied"});
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(second.run(), -1);  // remote start: failure, no message
    EXPECT_EQ(messages.texts.size(), 1);

    QTest::mouseClick(run1, Qt::LeftButton);
    EXPECT_FALSE(first.isRunning());
    EXPECT_EQ(run1->text(), "  Run  ");
    QTest::mouseClick(run2, Qt::LeftButton);
    EXPECT_TRUE(second.isRunning());
    EXPECT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(feedSecond.source->opened, appPath("images"));
}

TEST_F(SheetTest, FailedSourceOpenIsReportedAndTheSheetStaysStopped) {
    makeImageFolders({"images"});
    RecognizerWidget& sheet = addSheet();
    // Replaces the frame source with one whose open returns -1. Start then fails with -1 and a
    // Failed to run message, and a remote run replies FAIL.
    RecognizerFactories factories;
    factories.source = [](void* owner, FrameCallback callback, uint32_t rate) {
        auto source = std::make_unique<doubles::ManualSource>(owner, callback, rate);
        source->openCode = -1;
        return source;
    };
    sheet.recognizer()->setFactories(std::move(factories));
    EXPECT_EQ(sheet.startRecognition(false), -1);
    EXPECT_EQ(messages.texts, QStringList{"Failed to run"});
    EXPECT_FALSE(sheet.isRunning());
    auto peer = connect(sheet);
    EXPECT_EQ(peer->request(R"({"cmd":"run"})"), kFail);
}

// Checking Auto Scan stores mode 0 and disables Scan. Unchecking stores mode 1 and enables Scan
// again.
TEST_F(SheetTest, AutoScanSwitchWritesTheModeAndTogglesScan) {
    RecognizerWidget& sheet = addSheet();
    auto* autoScan = child<QCheckBox>(sheet, "checkBoxAuto");
    auto* scan = child<QPushButton>(sheet, "pushButtonScan");
    QTest::mouseClick(autoScan, Qt::LeftButton);
    EXPECT_TRUE(autoScan->isChecked());
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_EQ(ConfigStore::instance().settings().mode, 0);
    QTest::mouseClick(autoScan, Qt::LeftButton);
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_EQ(ConfigStore::instance().settings().mode, 1);
}

// Two sheets run, one on images/a (entry 1) and one on images/b (entry 2), with a scan waiting on
// the second. Removing images/b and broadcasting a removal stops only that sheet and answers its
// waiting scan with No running. The other sheet keeps images/a, now one of two entries.
TEST_F(SheetTest, FolderRemovedWhileRunningStopsOnlyItsSheet) {
    makeImageFolders({"images/a", "images/b"});
    RecognizerWidget& onA = addSheet();
    RecognizerWidget& onB = addSheet();
    FedSheet feedA;
    FedSheet feedB;
    feedA.install(onA);
    feedB.install(onB);
    child<QComboBox>(onA, "comboBoxCameras")->setCurrentIndex(1);
    child<QComboBox>(onB, "comboBoxCameras")->setCurrentIndex(2);
    ASSERT_EQ(onA.startRecognition(false), 0);
    ASSERT_EQ(onB.startRecognition(false), 0);
    auto peer = connect(onB);
    // scan returns 0 and keeps the request waiting for a frame.
    ASSERT_EQ(onB.scan(onB.tcpServer()->connectedClients().front()), 0);

    fs::remove_all(appPath("images/b"));
    for (RecognizerWidget* sheet : host.sheets) sheet->onUsbDeviceChanged(1, "/dev/bus/usb/1");
    EXPECT_TRUE(onA.isRunning());
    EXPECT_FALSE(onB.isRunning());
    EXPECT_EQ(child<QPushButton>(onB, "pushButtonRun")->text(), "  Run  ");
    // The waiting scan of the stopped sheet is answered.
    ASSERT_TRUE(peer->receivedAtLeast(kNoRunning.size()));
    EXPECT_EQ(peer->received, kNoRunning);
    EXPECT_EQ(child<QComboBox>(onA, "comboBoxCameras")->currentText(), "images/a");
    EXPECT_EQ(child<QComboBox>(onA, "comboBoxCameras")->count(), 2);
    // Other events change nothing.
    onA.onUsbDeviceChanged(7, "x");
    EXPECT_TRUE(onA.isRunning());
}

// An arrival (type 0) relists only after kArrivalDelayMs, so the list is still empty right after
// the call. The wait allows the delay plus five seconds. The two entries are images and images/a.
TEST_F(SheetTest, EntryAppearingLaterIsAdoptedAndFollowed) {
    RecognizerWidget& sheet = addSheet();
    ASSERT_EQ(child<QComboBox>(sheet, "comboBoxCameras")->count(), 0);
    makeImageFolders({"images/a"});
    sheet.onUsbDeviceChanged(0, "/dev/bus/usb/2");
    // Listed only after the arrival delay.
    EXPECT_EQ(child<QComboBox>(sheet, "comboBoxCameras")->count(), 0);
    ASSERT_TRUE(waitUntil([&] { return child<QComboBox>(sheet, "comboBoxCameras")->count() == 2; },
                          RecognizerWidget::kArrivalDelayMs + 5000));
    // Nothing was chosen before: the first entry is adopted and stored.
    EXPECT_EQ(ConfigStore::instance().sheetCameraIndex(sheet.port()), 0);
    FedSheet feed;
    feed.install(sheet);
    ASSERT_EQ(sheet.startRecognition(false), 0);
    // Another device going away does not stop a sheet whose folder is there.
    sheet.onUsbDeviceChanged(1, "/dev/bus/usb/3");
    EXPECT_TRUE(sheet.isRunning());
    sheet.stopRecognition();
    // A later choice of the operator is stored too.
    child<QComboBox>(sheet, "comboBoxCameras")->setCurrentIndex(1);
    EXPECT_EQ(ConfigStore::instance().sheetCameraIndex(sheet.port()), 1);
}

// ---------------------------------------------------------------- lock, close, resize

TEST_F(SheetTest, LockDisablesTheListAndUnlockRestoresIt) {
    // Locking disables every listed control while recognition keeps running. Unlocking restores
    // controls by state: the camera list and Snapshot come back because the sheet runs. Auto Scan
    // stays off because it runs, product delete because the first product is shown, and the regex
    // edit because no box is selected.
    makeImageFolders({"images"});
    RecognizerWidget& sheet = addSheet();
    FedSheet feed;
    feed.install(sheet);
    ASSERT_EQ(sheet.startRecognition(false), 0);
    const char* lockedNames[] = {"checkBoxAuto",
                                 "comboBoxCameras",
                                 "pushButtonRun",
                                 "pushButtonScan",
                                 "pushButtonDelBox",
                                 "pushButtonDelAllBox",
                                 "lineEditRegex",
                                 "lineEditScaleFactor",
                                 "lineEditThreshold",
                                 "comboBoxRotate",
                                 "widgetImg",
                                 "comboBoxType",
                                 "comboBoxProduct",
                                 "pushButtonDelProduct",
                                 "pushButtonAddProduct",
                                 "pushButtonSnapshot"};
    sheet.toggleLock();
    EXPECT_TRUE(sheet.isLocked());
    for (const char* name : lockedNames) {
        EXPECT_FALSE(child<QWidget>(sheet, name)->isEnabled()) << name;
    }
    // Locked: the sheet refuses to close; remote control still works.
    QCloseEvent refused;
    QApplication::sendEvent(&sheet, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_TRUE(sheet.isRunning());

    sheet.toggleLock();
    EXPECT_FALSE(sheet.isLocked());
    // Running: the camera list and Snapshot come back as well.
    for (const char* name :
         {"comboBoxCameras", "pushButtonSnapshot", "pushButtonRun", "pushButtonScan",
          "pushButtonDelBox", "pushButtonDelAllBox", "widgetImg", "comboBoxType", "comboBoxProduct",
          "pushButtonAddProduct"}) {
        EXPECT_TRUE(child<QWidget>(sheet, name)->isEnabled()) << name;
    }
    EXPECT_FALSE(child<QCheckBox>(sheet, "checkBoxAuto")->isEnabled());            // running
    EXPECT_FALSE(child<QPushButton>(sheet, "pushButtonDelProduct")->isEnabled());  // first product
    EXPECT_FALSE(child<QLineEdit>(sheet, "lineEditRegex")->isEnabled());  // no box selected

    // Once unlocked, the close event is accepted and stops recognition.
    QCloseEvent accepted;
    QApplication::sendEvent(&sheet, &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    EXPECT_FALSE(sheet.isRunning());
}

// After a resize to 1800x900 the scroll area fills the sheet. The right group is anchored 10
// pixels from the contents' right and bottom edges, the image and top group stretch to its left
// edge, and the barcode table takes half its height.
TEST_F(SheetTest, ResizeLaysTheFormOutAndZeroSizeChangesNothing) {
    RecognizerWidget& sheet = addSheet();
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto rect = [&](const char* name) { return child<QWidget>(sheet, name)->geometry(); };
    sheet.resize(1800, 900);
    ASSERT_TRUE(waitUntil([&] { return rect("scrollArea") == QRect(0, 0, 1800, 900); }));
    const QRect contents = rect("scrollAreaWidgetContents");
    const QRect right = rect("groupBoxRight");
    EXPECT_EQ(right.right(), contents.width() - 10);
    EXPECT_EQ(right.height(), contents.height() - 10);
    // The argument group starts at y 240, so it fills the contents height below that.
    EXPECT_EQ(rect("groupBoxArgs").height(), contents.height() - 240);
    EXPECT_EQ(rect("pushButtonScan").bottom(), right.height() - 4);
    EXPECT_EQ(rect("tableViewBarcode").height(), right.height() / 2);
    EXPECT_EQ(rect("widgetImg").right(), right.left());
    EXPECT_EQ(rect("groupBoxTop").right(), right.left());
    EXPECT_EQ(rect("pushButtonSnapshot").right(), rect("groupBoxTop").width() - 10);

    std::vector<QRect> before;
    const char* names[] = {"scrollArea",   "groupBoxRight",      "widgetImg",
                           "tableViewOCR", "pushButtonSnapshot", "labelVersion"};
    for (const char* name : names) before.push_back(rect(name));
    // Resize events with a zero width or height leave each tracked rectangle where it was.
    for (QSize size : {QSize(0, 500), QSize(500, 0), QSize(0, 0)}) {
        QResizeEvent event(size, sheet.size());
        QApplication::sendEvent(&sheet, &event);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(rect(names[i]), before[i]) << names[i];
    }
}

// ---------------------------------------------------------------- products

TEST_F(SheetTest, ProductsSharedBetweenTwoSheets) {
    // Three products, so each sheet lists Unknown, A and B. Each sheet's selection is stored per
    // port.
    storeProduct("Unknown", {}, {});
    storeProduct("A", {}, {});
    storeProduct("B", {}, {});
    RecognizerWidget& first = addSheet();
    RecognizerWidget& second = addSheet();
    auto* products1 = child<QComboBox>(first, "comboBoxProduct");
    auto* products2 = child<QComboBox>(second, "comboBoxProduct");
    products2->setCurrentIndex(2);  // B
    EXPECT_EQ(ConfigStore::instance().sheetProductIndex(second.port()), 2);

    // Add: appears on the other sheet without changing its selection.
    first.setProductNamePrompt([](QString& name) {
        name = "C";
        return true;
    });
    QTest::mouseClick(child<QPushButton>(first, "pushButtonAddProduct"), Qt::LeftButton);
    // C is appended at index 3 and selected on the sheet that added it. The other sheet lists it
    // but keeps B.
    EXPECT_EQ(products1->currentText(), "C");
    EXPECT_EQ(ConfigStore::instance().sheetProductIndex(first.port()), 3);
    EXPECT_EQ(products2->itemText(3), "C");
    EXPECT_EQ(products2->currentText(), "B");
    EXPECT_GE(ConfigStore::instance().findProduct("C"), 0);

    // Refused names.
    struct NameCase {
        QString name;
        const char* message;
    };
    // An empty name and an existing name are each refused with a message and add nothing, leaving
    // four entries.
    for (const NameCase& c : {NameCase{"", "Product name cannot be empty"},
                              NameCase{"A", "Product name already exists"}}) {
        messages.texts.clear();
        first.setProductNamePrompt([&c](QString& name) {
            name = c.name;
            return true;
        });
        QTest::mouseClick(child<QPushButton>(first, "pushButtonAddProduct"), Qt::LeftButton);
        EXPECT_EQ(messages.texts, QStringList{c.message});
        EXPECT_EQ(products1->count(), 4);
    }
    // A prompt returning false counts as a cancel, and nothing is added.
    first.setProductNamePrompt([](QString&) { return false; });  // cancelled
    QTest::mouseClick(child<QPushButton>(first, "pushButtonAddProduct"), Qt::LeftButton);
    EXPECT_EQ(products1->count(), 4);

    // Delete refused while the other sheet shows the product.
    messages.texts.clear();
    // Deleting B is refused because the second sheet shows it.
    products1->setCurrentIndex(2);  // B
    QTest::mouseClick(child<QPushButton>(first, "pushButtonDelProduct"), Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"Product is being used by other sheet"});
    EXPECT_GE(ConfigStore::instance().findProduct("B"), 0);

    // Delete A (shown nowhere else): gone everywhere; the other sheet keeps B.
    products1->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(first, "pushButtonDelProduct"), Qt::LeftButton);
    EXPECT_EQ(ConfigStore::instance().findProduct("A"), -1);
    EXPECT_EQ(products1->findText("A"), -1);
    EXPECT_EQ(products2->findText("A"), -1);
    EXPECT_EQ(products1->currentIndex(), 0);
    EXPECT_EQ(ConfigStore::instance().sheetProductIndex(first.port()), 0);
    EXPECT_EQ(products2->currentText(), "B");
    EXPECT_EQ(ConfigStore::instance().sheetProductIndex(second.port()), 1);
}

// setProductName works on a locked sheet and loads the product's boxes into the editor. It returns
// 0 again for the product already shown, and -2 for an unknown name, which leaves the current
// product unchanged.
TEST_F(SheetTest, SelectingAProductLoadsItsBoxesAndRemoteSelectionWorksLocked) {
    storeProduct("Unknown", {}, {});
    storeProduct("Two",
                 {rectBox(1, BOX_BARCODE, 10, 10, 50, 50), rectBox(2, BOX_OCR, 100, 10, 50, 20)},
                 {"", ""});
    RecognizerWidget& sheet = addSheet();
    EXPECT_TRUE(sheet.boxEditor()->boxes.empty());
    sheet.toggleLock();
    EXPECT_EQ(sheet.setProductName("Two"), 0);
    EXPECT_EQ(sheet.boxEditor()->boxes.size(), 2u);
    EXPECT_EQ(sheet.currentProduct().name, "Two");
    EXPECT_EQ(sheet.setProductName("Two"), 0);
    EXPECT_EQ(sheet.setProductName("None"), -2);
    EXPECT_EQ(sheet.currentProduct().name, "Two");
}

// ---------------------------------------------------------------- box panel

class BoxPanelTest : public SheetTest {
protected:
    // A running sheet shows a barcode box with threshold 30 and an OCR box with rotation 180. A
    // grey 1920x1080 frame with a green 300x200 patch at (1200,600) is delivered to it. The editor
    // is set to 960x540 so one editor pixel covers two frame pixels, and the short wait lets the
    // frame reach the editor.
    void SetUp() override {
        SheetTest::SetUp();
        makeImageFolders({"images"});
        storeProduct("Unknown",
                     {rectBox(1, BOX_BARCODE, 100, 100, 200, 100, 1.0f, 30),
                      rectBox(2, BOX_OCR, 100, 300, 200, 60, 1.0f, 180)},
                     {"^A", "B$"});
        sheet = &addSheet();
        sheet->resize(1560, 700);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // Frame pixels are twice the editor's pixels at the form's size.
        sheet->boxEditor()->setGeometry(190, 100, 960, 540);
        feed.install(*sheet);
        ASSERT_EQ(sheet->startRecognition(false), 0);
        cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(60, 60, 60));
        cv::rectangle(frame, cv::Rect(1200, 600, 300, 200), cv::Scalar(10, 200, 30), cv::FILLED);
        feed.deliver(frame);
        editor = sheet->boxEditor();
        QTest::qWait(5);
    }

    // Reads the product back from the store, so tests see what was saved rather than what the
    // editor holds.
    ProductConfig stored() const {
        const auto& products = ConfigStore::instance().settings().products;
        return products.at(
            static_cast<std::size_t>(ConfigStore::instance().findProduct("Unknown")));
    }

    // Sets the editor selection and calls the sheet's handler directly, as the editor would after
    // a click.
    void select(int index) {
        editor->selectedIndex = index;
        sheet->onBoxSelectionChanged();
    }

    // Frame pixels to editor pixels (the 1920x1080 frame fills 960x540).
    static QPoint at(int x, int y) { return QPoint(x / 2, y / 2); }

    // Same drag as in the editor tests: press, moves to the midpoint and to the end with the left
    // button held, then release.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, from);
        for (QPoint p : {from + (to - from) / 2, to}) {
            QMouseEvent move(QEvent::MouseMove, p, editor->mapToGlobal(p), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor, &move);
        }
        QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, to);
    }

    RecognizerWidget* sheet = nullptr;
    BoxWidget* editor = nullptr;
    FedSheet feed;
};

// Selecting the OCR box fills in its pattern and scale, shows the rotation combo and hides the
// threshold field. It also switches the type combo and the editor's new-box type to OCR. The
// barcode box shows the threshold instead. Deselecting disables and clears the regex edit and
// hides the label.
TEST_F(BoxPanelTest, SelectionShowsTheBoxValues) {
    auto* regex = child<QLineEdit>(*sheet, "lineEditRegex");
    auto* scale = child<QLineEdit>(*sheet, "lineEditScaleFactor");
    auto* threshold = child<QLineEdit>(*sheet, "lineEditThreshold");
    auto* rotate = child<QComboBox>(*sheet, "comboBoxRotate");
    auto* label = child<QLabel>(*sheet, "labelThreshold");
    EXPECT_FALSE(label->isVisible());

    select(1);
    EXPECT_EQ(regex->text(), "B$");
    EXPECT_EQ(scale->text(), "1");
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "Rotation Angle");
    EXPECT_TRUE(rotate->isVisible());
    EXPECT_FALSE(threshold->isVisible());
    EXPECT_EQ(rotate->currentText(), "180");
    EXPECT_EQ(child<QComboBox>(*sheet, "comboBoxType")->currentIndex(), BOX_OCR);
    EXPECT_EQ(editor->newBoxType, BOX_OCR);

    select(0);
    EXPECT_EQ(label->text(), "Prepose Threshold");
    EXPECT_TRUE(threshold->isVisible());
    EXPECT_FALSE(rotate->isVisible());
    EXPECT_EQ(threshold->text(), "30");

    select(-1);
    EXPECT_FALSE(regex->isEnabled());
    EXPECT_TRUE(regex->text().isEmpty());
    EXPECT_FALSE(label->isVisible());
}

// A field edit on box 0, and the scale and param expected in the store afterwards.
struct ParamCase {
    const char* label;
    const char* field;
    QString text;
    float scale;  // stored afterwards
    int param;
};

// Lets gtest print a case by its label.
void PrintTo(const ParamCase& c, std::ostream* out) {
    *out << c.label;
}

class ParamEdit : public BoxPanelTest, public testing::WithParamInterface<ParamCase> {};

// Setting the text stores the value only when it is inside the validator's range. The editor's box
// follows the store and stays selected.
TEST_P(ParamEdit, OnlyValuesInRangeAreSaved) {
    const ParamCase& c = GetParam();
    select(0);
    auto* field = child<QLineEdit>(*sheet, c.field);
    field->setText(c.text);
    const ProductConfig product = stored();
    EXPECT_FLOAT_EQ(product.boxes[0].scale, c.scale);
    EXPECT_EQ(product.boxes[0].param, c.param);
    EXPECT_FLOAT_EQ(editor->boxes[0].scale, c.scale);
    EXPECT_EQ(editor->selectedIndex, 0);
}

// Box 0 starts at scale 1 and threshold 30. The values 4.5 and 300 are out of range and leave
// those unchanged, while 0.25 and 4 are the inclusive bounds. An empty scale is ignored, but an
// empty threshold stores 0.
INSTANTIATE_TEST_SUITE_P(
    Fields, ParamEdit,
    testing::Values(ParamCase{"ScaleTooLarge", "lineEditScaleFactor", "4.5", 1.0f, 30},
                    ParamCase{"ScaleSmallest", "lineEditScaleFactor", "0.25", 0.25f, 30},
                    ParamCase{"ScaleLargest", "lineEditScaleFactor", "4", 4.0f, 30},
                    ParamCase{"ScaleEmpty", "lineEditScaleFactor", "", 1.0f, 30},
                    ParamCase{"ThresholdTaken", "lineEditThreshold", "128", 1.0f, 128},
                    ParamCase{"ThresholdTooLarge", "lineEditThreshold", "300", 1.0f, 30},
                    ParamCase{"ThresholdEmptyIsZero", "lineEditThreshold", "", 1.0f, 0}),
    [](const testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.label); });

TEST_F(BoxPanelTest, RegexAndRotationEditsAreStored) {
    select(1);
    // Rotation entry 1 stores 90 as the box param. The regex replaces only the pattern of box 1.
    child<QComboBox>(*sheet, "comboBoxRotate")->setCurrentIndex(1);
    EXPECT_EQ(stored().boxes[1].param, 90);
    child<QLineEdit>(*sheet, "lineEditRegex")->setText("LOT");
    EXPECT_EQ(stored().patterns, (std::vector<std::string>{"^A", "LOT"}));
}

// Deleting the middle of three boxes renumbers the rest 1 and 2, drops the matching pattern b, and
// asks the host to reload once. Delete All empties both boxes and patterns.
TEST_F(BoxPanelTest, DeletingABoxRenumbersAndDropsItsPattern) {
    storeProduct("Unknown",
                 {rectBox(1, BOX_BARCODE, 10, 10, 50, 50), rectBox(2, BOX_BARCODE, 100, 10, 50, 50),
                  rectBox(3, BOX_OCR, 200, 10, 50, 50)},
                 {"a", "b", "c"});
    // Loads the re-stored product into the editor before selecting.
    sheet->reloadBoxes();
    select(1);
    QTest::mouseClick(child<QPushButton>(*sheet, "pushButtonDelBox"), Qt::LeftButton);
    ProductConfig product = stored();
    ASSERT_EQ(product.boxes.size(), 2u);
    EXPECT_EQ(product.boxes[0].number, 1);
    EXPECT_EQ(product.boxes[1].number, 2);
    EXPECT_EQ(product.patterns, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(host.reloads, 1);
    QTest::mouseClick(child<QPushButton>(*sheet, "pushButtonDelAllBox"), Qt::LeftButton);
    product = stored();
    EXPECT_TRUE(product.boxes.empty());
    EXPECT_TRUE(product.patterns.empty());
}

// Drawing a reference box saves the frame region under it as refimg/<product>.jpg. Drawn over the
// green patch, the file is about 300x200 and mostly green. The new box also gets a pattern entry.
TEST_F(BoxPanelTest, ReferenceBoxWritesAndRemovesTheReferenceImage) {
    const std::string refPath = appPath("refimg/Unknown.jpg");
    child<QComboBox>(*sheet, "comboBoxType")->setCurrentIndex(BOX_REFIMG);
    // Drawn over the green patch of the frame.
    drag(at(1200, 600), at(1500, 800));
    ASSERT_EQ(editor->boxes.size(), 3u);
    EXPECT_EQ(editor->boxes[2].type, BOX_REFIMG);
    ASSERT_TRUE(fs::exists(refPath));
    const cv::Mat drawn = cv::imread(refPath);
    ASSERT_FALSE(drawn.empty());
    EXPECT_NEAR(drawn.cols, 300, 4);
    EXPECT_NEAR(drawn.rows, 200, 4);
    EXPECT_GT(cv::mean(drawn)[1], 150);  // green
    EXPECT_EQ(stored().patterns.size(), 3u);
    EXPECT_EQ(host.reloads, 1);

    // Moved off the patch: the file is written again from the new place.
    drag(at(1300, 700), at(1300, 300));
    // The drag from inside the box moved it up 400 frame pixels, to (1200,200)-(1500,400), which
    // covers only grey 60.
    ASSERT_TRUE(fs::exists(refPath));
    EXPECT_LT(cv::mean(cv::imread(refPath))[1], 120);

    // Deleting the reference box removes its file.
    select(2);
    QTest::mouseClick(child<QPushButton>(*sheet, "pushButtonDelBox"), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(refPath));
    EXPECT_EQ(stored().boxes.size(), 2u);

    // Delete All removes it too.
    drag(at(1200, 600), at(1500, 800));
    ASSERT_TRUE(fs::exists(refPath));
    QTest::mouseClick(child<QPushButton>(*sheet, "pushButtonDelAllBox"), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(refPath));
}

// The box is still added and the failed write is reported. The folder is restored afterwards for
// later tests.
TEST_F(BoxPanelTest, ReferenceImageThatCannotBeWrittenIsReported) {
    // refimg/ is a file: nothing can be written below it.
    fs::remove_all(appPath("refimg"));
    ASSERT_TRUE(testsupport::writeFile(appPath("refimg"), "not a folder"));
    child<QComboBox>(*sheet, "comboBoxType")->setCurrentIndex(BOX_REFIMG);
    drag(at(1200, 600), at(1500, 800));
    ASSERT_EQ(editor->boxes.size(), 3u);
    EXPECT_TRUE(messages.texts.contains(QStringLiteral("Failed to save the reference image")))
        << messages.texts.join(", ").toStdString();
    fs::remove(appPath("refimg"));
    fs::create_directories(appPath("refimg"));
}

// ---------------------------------------------------------------- remote commands

class RemoteTest : public SheetTest {
protected:
    // Each remote test has one connected peer and a stopped sheet listing images, images/a and
    // images/b. Its product has one barcode box with pattern ^ABC.
    void SetUp() override {
        SheetTest::SetUp();
        makeImageFolders({"images/a", "images/b"});
        storeProduct("Unknown", {rectBox(1, BOX_BARCODE, 10, 10, 100, 100)}, {"^ABC"});
        sheet = &addSheet();
        feed.install(*sheet);
        peer = connect(*sheet);
    }

    RecognizerWidget* sheet = nullptr;
    FedSheet feed;
    std::unique_ptr<Peer> peer;
};

// Requests run in order against one sheet: first stopped, then running before any frame, then with
// a frame.
TEST_F(RemoteTest, CodesOfTheOperations) {
    struct Step {
        const char* request;
        QByteArray reply;
    };
    // While stopped, frame commands reply No running, stopRun still passes, and unknown product or
    // folder names reply Object gone. A second run while running passes, and snaps before the
    // first frame reply Object gone.
    const Step stopped[] = {
        {R"({"cmd":"snap"})", kNoRunning},
        {R"({"cmd":"snapToLocal"})", kNoRunning},
        {R"({"cmd":"scan"})", kNoRunning},
        {R"({"cmd":"stopRun"})", kPass},
        {R"({"cmd":"setProductName","name":"Unknown"})", kPass},
        {R"({"cmd":"setProductName","name":"Nope"})", kObjectGone},
        {R"({"cmd":"setScanner","name":"images/zzz"})", kObjectGone},
        {R"({"cmd":"setScanner","name":"images"})", kPass},
        {R"({"cmd":"getScanner"})",
         R"({"data":[{"name":"images"},{"name":"images/a"},{"name":"images/b"}],"message":"","result":"PASS"})"},
        {R"({"cmd":"run"})", kPass},
        // Running, before the first frame.
        {R"({"cmd":"run"})", kPass},
        {R"({"cmd":"snap"})", kObjectGone},
        {R"({"cmd":"snapToLocal"})", kObjectGone},
    };
    for (const Step& step : stopped) {
        EXPECT_EQ(peer->request(step.request), step.reply) << step.request;
    }
    EXPECT_TRUE(sheet->isRunning());
    // The repeated run did not make a second frame source.
    EXPECT_EQ(feed.sourcesMade, 1);

    feed.deliver(greyFrame());
    // After a frame, snap carries the encoded image in data.
    const QByteArray snapReply = peer->request(R"({"cmd":"snap"})");
    EXPECT_TRUE(snapReply.startsWith(R"({"result":"PASS","message":"","data":"/9j/)"))
        << snapReply.left(60).constData();
    const QByteArray local = peer->request(R"({"cmd":"snapToLocal"})");
    const QByteArray prefix = R"({"result":"PASS","message":"","data":")";
    ASSERT_TRUE(local.startsWith(prefix));
    // The file name sits between the prefix and the closing quote and brace, which are two bytes.
    const QByteArray name = local.mid(prefix.size(), local.size() - prefix.size() - 2);
    EXPECT_EQ(name.size(), 23) << name.constData();  // yyyyMMdd_HHmmss_zzz.jpg
    EXPECT_TRUE(fs::exists(appPath("snapshot/" + name.toStdString())));

    EXPECT_EQ(peer->request(R"({"cmd":"stopRun"})"), kPass);
    EXPECT_FALSE(sheet->isRunning());
    // stopRun on a stopped sheet still passes.
    EXPECT_EQ(peer->request(R"({"cmd":"stopRun"})"), kPass);
}

// Two peers each queue a scan. Each frame answers only the oldest waiting requester, so the second
// peer receives nothing until the second frame.
TEST_F(RemoteTest, TwoRequestersAnsweredInOrderByTwoResultLists) {
    Peer second(sheet->tcpServer()->serverPort());
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(waitUntil([&] { return sheet->tcpServer()->connectedClients().size() == 2; }));
    ASSERT_EQ(sheet->run(), 0);
    peer->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 1; }));
    second.send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 2; }));
    // Each waiting scan is one trigger queued in the recognizer.
    EXPECT_EQ(sheet->recognizer()->pendingTriggers(), 2u);

    const QByteArray pass = R"({"data":{"content1":"ABC-123"},"message":"","result":"PASS"})";
    feed.deliver(greyFrame(), "one");
    ASSERT_TRUE(peer->receivedAtLeast(pass.size()));
    EXPECT_EQ(peer->received, pass);
    QTest::qWait(50);
    EXPECT_TRUE(second.received.isEmpty());
    feed.deliver(greyFrame(), "two");
    ASSERT_TRUE(second.receivedAtLeast(pass.size()));
    EXPECT_EQ(second.received, pass);
    EXPECT_EQ(sheet->pendingScanCount(), 0u);
}

// Storing Unknown again with ^XYZ makes the same content fail with a mismatch message, and the
// content is still reported.
TEST_F(RemoteTest, MismatchReportedWithTheContent) {
    storeProduct("Unknown", {rectBox(1, BOX_BARCODE, 10, 10, 100, 100)}, {"^XYZ"});
    ASSERT_EQ(sheet->run(), 0);
    peer->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 1; }));
    feed.deliver(greyFrame());
    const QByteArray fail =
        R"({"data":{"content1":"ABC-123"},"message":"Regular expression mismatch","result":"FAIL"})";
    ASSERT_TRUE(peer->receivedAtLeast(fail.size()));
    EXPECT_EQ(peer->received, fail);
}

// One way to stop a running sheet, named by the test's label.
struct StopCase {
    const char* label;
    std::function<void(RecognizerWidget&, Peer&)> stop;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.label;
}

class WaitingScanOnStop : public RemoteTest, public testing::WithParamInterface<StopCase> {};

// Both waiting scans get No running, in queue order. The first peer may also receive the reply to
// its own stopRun or setScanner after that, so only the start of its data is checked.
TEST_P(WaitingScanOnStop, AnsweredNoRunningInOrder) {
    Peer second(sheet->tcpServer()->serverPort());
    ASSERT_TRUE(second.connected());
    ASSERT_EQ(sheet->run(), 0);
    peer->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 1; }));
    second.send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 2; }));
    GetParam().stop(*sheet, *peer);
    ASSERT_TRUE(peer->receivedAtLeast(kNoRunning.size()));
    ASSERT_TRUE(second.receivedAtLeast(kNoRunning.size()));
    EXPECT_TRUE(peer->received.startsWith(kNoRunning));
    EXPECT_EQ(second.received, kNoRunning);
    EXPECT_EQ(sheet->pendingScanCount(), 0u);
}

// Stops by remote stopRun, by the Run button, by a remote change to another folder, and by a close
// event.
INSTANTIATE_TEST_SUITE_P(
    Stops, WaitingScanOnStop,
    testing::Values(StopCase{"StopRun",
                             [](RecognizerWidget&, Peer& p) { p.send(R"({"cmd":"stopRun"})"); }},
                    StopCase{"RunButton",
                             [](RecognizerWidget& s, Peer&) {
                                 QTest::mouseClick(s.findChild<QPushButton*>("pushButtonRun"),
                                                   Qt::LeftButton);
                             }},
                    StopCase{"CameraChange",
                             [](RecognizerWidget&, Peer& p) {
                                 p.send(R"({"cmd":"setScanner","name":"images/b"})");
                             }},
                    StopCase{"Close",
                             [](RecognizerWidget& s, Peer&) {
                                 QCloseEvent event;
                                 QApplication::sendEvent(&s, &event);
                             }}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.label); });

// A peer that disconnects while waiting is removed from the scan queue and from the server's
// client list.
TEST_F(RemoteTest, RequesterThatLeftIsDroppedFromTheQueue) {
    ASSERT_EQ(sheet->run(), 0);
    peer->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 1; }));
    peer->socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingScanCount() == 0; }));
    EXPECT_TRUE(sheet->tcpServer()->connectedClients().isEmpty());
}

// setScanner for the entry in use opens nothing new. Another entry restarts on it, stores index 1
// and updates the camera list.
TEST_F(RemoteTest, SetScannerRestartsOnTheNewEntry) {
    ASSERT_EQ(sheet->run(), 0);
    EXPECT_EQ(feed.source->opened, appPath("images"));
    EXPECT_EQ(peer->request(R"({"cmd":"setScanner","name":"images"})"), kPass);
    EXPECT_EQ(feed.source->openCount, 1);  // the entry in use: no restart
    EXPECT_EQ(peer->request(R"({"cmd":"setScanner","name":"images/a"})"), kPass);
    EXPECT_TRUE(sheet->isRunning());
    EXPECT_EQ(feed.source->opened, appPath("images/a"));
    EXPECT_EQ(ConfigStore::instance().sheetCameraIndex(sheet->port()), 1);
    EXPECT_EQ(child<QComboBox>(*sheet, "comboBoxCameras")->currentText(), "images/a");

    // A restart that fails is reported.
    feed.source->openCode = -1;
    EXPECT_EQ(peer->request(R"({"cmd":"setScanner","name":"images/b"})"), kFail);
    EXPECT_FALSE(sheet->isRunning());
}

// The station is reset again, after which nothing is listed. The host list, peer and sheets are
// dropped in that order before a fresh sheet starts. A remote run then replies Object gone,
// getScanner returns an empty list, and no message box appears.
TEST_F(RemoteTest, RunWithNothingListedIsObjectGone) {
    resetStation(CAPTURE_DIR_LOOP);
    host.sheets.clear();
    peer.reset();
    sheets.clear();
    RecognizerWidget& empty = addSheet();
    auto controller = connect(empty);
    EXPECT_EQ(controller->request(R"({"cmd":"run"})"), kObjectGone);
    EXPECT_EQ(controller->request(R"({"cmd":"getScanner"})"),
              R"({"data":[],"message":"","result":"PASS"})");
    EXPECT_TRUE(messages.texts.isEmpty());
}

// ---------------------------------------------------------------- snapshots

TEST_F(RemoteTest, SnapshotsNeverOverwrite) {
    // Ctrl+S while stopped saves nothing. Three snapToLocal calls in a row give three distinct
    // names in snapshot/.
    sheet->show();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClick(sheet, Qt::Key_S, Qt::ControlModifier);  // stopped: nothing
    ASSERT_EQ(sheet->run(), 0);
    feed.deliver(greyFrame());
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::string name;
        ASSERT_EQ(sheet->snapToLocal(name), 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(appPath("snapshot/" + name)));

    // Two quick saves while running land in the app folder. Each name is 14 digits plus .jpg (18
    // characters), or 20 characters with a _n suffix when the first name is taken. Exactly two
    // .jpg files show that the stopped press saved none.
    QTest::keyClick(sheet, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(sheet, Qt::Key_S, Qt::ControlModifier);
    int quickSaves = 0;
    for (const auto& entry : fs::directory_iterator(testsupport::appDirectory())) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() == ".jpg") {
            ++quickSaves;
            EXPECT_TRUE(file.size() == 18 || file.size() == 20) << file;  // 14 digits [_n].jpg
        }
    }
    EXPECT_EQ(quickSaves, 2);
    EXPECT_TRUE(messages.texts.isEmpty());
}

// Before a frame, Snapshot reports No image. With a frame, the chooser's path has no extension and
// is saved with .jpg added. A path under a missing folder reports Failed to save image.
TEST_F(RemoteTest, SnapshotButtonAndFailedWrites) {
    ASSERT_EQ(sheet->run(), 0);
    auto* button = child<QPushButton>(*sheet, "pushButtonSnapshot");
    const std::string chosen = testsupport::makeTempDir("chosen") + "/picture";
    sheet->setSaveFileChooser([&] { return QString::fromStdString(chosen); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"No image"});

    feed.deliver(greyFrame());
    messages.texts.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(chosen + ".jpg"));
    EXPECT_TRUE(messages.texts.isEmpty());

    sheet->setSaveFileChooser([] { return QStringLiteral("/nonexistent-dir/x/picture.jpg"); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"Failed to save image"});

    // The snapshot folder cannot be made: a file stands in its place.
    fs::remove_all(appPath("snapshot"));
    ASSERT_TRUE(testsupport::writeFile(appPath("snapshot"), "x"));
    std::string name = "unchanged";
    // snapToLocal returns -4 and leaves the name untouched when the folder cannot be made.
    EXPECT_EQ(sheet->snapToLocal(name), -4);
    EXPECT_EQ(name, "unchanged");
    fs::remove(appPath("snapshot"));
}

// ---------------------------------------------------------------- real engines

// A label with a QR code, a Code 128 symbol and a printed lot number.
cv::Mat labelImage(cv::Rect& qr, cv::Rect& code128, cv::Rect& text) {
    // Fills the three out rectangles with the regions a box should cover. The QR symbol sits 20
    // pixels inside its 240x240 region, and the Code 128 symbol sits on white with 40 pixels of
    // margin left and right and 30 above and below. The text region has the rendered line's size.
    cv::Mat label(720, 1280, CV_8UC3, cv::Scalar(225, 225, 225));
    qr = cv::Rect(120, 100, 240, 240);
    code128 = cv::Rect(520, 140, 520, 160);
    scene::makeCode("ABC-123", ZXing::BarcodeFormat::QRCode, cv::Size(200, 200))
        .copyTo(label(cv::Rect(140, 120, 200, 200)));
    label(code128).setTo(cv::Scalar::all(255));
    scene::makeCode("XY42", ZXing::BarcodeFormat::Code128, cv::Size(440, 100))
        .copyTo(label(cv::Rect(560, 170, 440, 100)));
    textlines::LineStyle style;
    style.pixelSize = 40;
    const cv::Mat line = textlines::renderLine("LOT 4711", style);
    text = cv::Rect(cv::Point(140, 460), line.size());
    line.copyTo(label(text));
    return label;
}

// Runs end to end with installed OCR models, looping a folder that holds one label image in
// automatic mode. Each box is its region grown by 10 pixels on every side: the QR region
// (120,100,240,240) becomes (110,90,260,260). ABC-123 matches ^ABC-\d+$, XY42 fails ^ZZ, and the
// lot number has an empty pattern.
TEST_F(SheetTest, LoopingFolderOfLabelsFillsBothTables) {
    ASSERT_TRUE(ocrmodels::install(appPath("model")));
    settings->ocr = 1;
    settings->mode = 0;  // automatic: one frame a second
    makeImageFolders({"images"});
    cv::Rect qr, code128, text;
    const cv::Mat label = labelImage(qr, code128, text);
    ASSERT_TRUE(cv::imwrite(appPath("images/label.png"), label));
    const auto grow = [](const cv::Rect& r) { return r + cv::Size(20, 20) - cv::Point(10, 10); };
    storeProduct("Unknown",
                 {scene::box(1, BOX_BARCODE, grow(qr)), scene::box(2, BOX_BARCODE, grow(code128)),
                  scene::box(3, BOX_OCR, grow(text))},
                 {"^ABC-\\d+$", "^ZZ", ""});
    RecognizerWidget& sheet = addSheet();
    sheet.resize(1560, 700);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::mouseClick(child<QPushButton>(sheet, "pushButtonRun"), Qt::LeftButton);
    ASSERT_TRUE(sheet.isRunning()) << messages.texts.join(", ").toStdString();

    QAbstractItemModel* barcodes = child<QTableView>(sheet, "tableViewBarcode")->model();
    QAbstractItemModel* texts = child<QTableView>(sheet, "tableViewOCR")->model();
    // Allows up to a minute for the engines to fill two barcode rows and one text row.
    ASSERT_TRUE(
        waitUntil([&] { return barcodes->rowCount() == 2 && texts->rowCount() == 1; }, 60000));
    auto cell = [](QAbstractItemModel* model, int row, int column) {
        return model->index(row, column).data().toString();
    };
    EXPECT_EQ(cell(barcodes, 0, 0), "1");
    EXPECT_EQ(cell(barcodes, 0, 1), "ABC-123");
    EXPECT_EQ(cell(barcodes, 0, 2), "Yes");
    EXPECT_EQ(cell(barcodes, 1, 0), "2");
    EXPECT_EQ(cell(barcodes, 1, 1), "XY42");
    EXPECT_EQ(cell(barcodes, 1, 2), "No");
    EXPECT_EQ(cell(texts, 0, 0), "3");
    EXPECT_EQ(cell(texts, 0, 1), "LOT 4711");
    EXPECT_EQ(cell(texts, 0, 2), "Empty");

    // TARNWICK_SHEET_SCREENSHOT names a PNG file for a picture of the sheet.
    if (const char* shot = std::getenv("TARNWICK_SHEET_SCREENSHOT")) {
        QTest::qWait(300);
        EXPECT_TRUE(sheet.grab().save(QString::fromLocal8Bit(shot), "PNG"));
    }
    sheet.stopRecognition();
    EXPECT_FALSE(sheet.isRunning());
}

// ---------------------------------------------------------------- result tables

struct TableCase {
    // Results to show, patterns for boxes 1..n, the expected rows of each table, and the status
    // evaluateResults returns.
    const char* label;
    std::vector<RecResult> results;
    std::vector<std::string> patterns;
    std::vector<QStringList> barcodeRows;
    std::vector<QStringList> textRows;
    int32_t status;
};

void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.label;
}

// Builds a result with each text at confidence 0.5.
RecResult result(int32_t id, int32_t type, std::vector<std::string> texts) {
    RecResult r;
    r.boxId = id;
    r.boxType = type;
    for (std::string& text : texts) r.texts.push_back(RecText{0.5f, std::move(text)});
    return r;
}

class ResultTables : public SheetTest, public testing::WithParamInterface<TableCase> {};

// Every box is a barcode box, one per pattern, yet each result lands in the table of its own
// boxType, as the OCR cases show.
TEST_P(ResultTables, RowsAndStatus) {
    const TableCase& c = GetParam();
    std::vector<BoxConfig> boxes;
    for (std::size_t i = 0; i < c.patterns.size(); ++i) {
        boxes.push_back(rectBox(static_cast<int>(i) + 1, BOX_BARCODE, 0, 0, 10, 10));
    }
    storeProduct("Unknown", boxes, c.patterns);
    RecognizerWidget& sheet = addSheet();
    sheet.showResults(c.results);
    EXPECT_EQ(sheet.evaluateResults(c.results), c.status);
    auto rows = [&](const char* table) {
        std::vector<QStringList> found;
        QAbstractItemModel* model = child<QTableView>(sheet, table)->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList row;
            for (int col = 0; col < model->columnCount(); ++col) {
                row.append(model->index(r, col).data().toString());
            }
            found.push_back(row);
        }
        return found;
    };
    EXPECT_EQ(rows("tableViewBarcode"), c.barcodeRows);
    EXPECT_EQ(rows("tableViewOCR"), c.textRows);
}

// The texts of one result join with single blanks, and empty texts add none. A pattern matches
// anywhere in the content. A mismatch or an expression that does not compile gives No and status
// -5, while an empty pattern or a box id with no pattern gives Empty and passes. A reference
// result appears in no table, yet its unmet pattern x still fails.
INSTANTIATE_TEST_SUITE_P(
    Lists, ResultTables,
    testing::Values(
        TableCase{"JoinedWithOneBlankFullMatch",
                  {result(2, BOX_BARCODE, {"AB", "12"})},
                  {"", "^AB 12$"},
                  {{"2", "AB 12", "Yes"}},
                  {},
                  0},
        TableCase{"SearchNotFullMatch",
                  {result(1, BOX_BARCODE, {"AB", "", "12"})},
                  {"B 1"},
                  {{"1", "AB 12", "Yes"}},
                  {},
                  0},
        TableCase{
            "Mismatch", {result(1, BOX_BARCODE, {"AB"})}, {"XYZ"}, {{"1", "AB", "No"}}, {}, -5},
        TableCase{"EmptyPatternDoesNotCount",
                  {result(1, BOX_OCR, {"LOT 4711"})},
                  {""},
                  {},
                  {{"1", "LOT 4711", "Empty"}},
                  0},
        TableCase{"IdBeyondPatterns",
                  {result(3, BOX_BARCODE, {"Q"})},
                  {"x"},
                  {{"3", "Q", "Empty"}},
                  {},
                  0},
        TableCase{"InvalidExpression",
                  {result(1, BOX_BARCODE, {"("})},
                  {"("},
                  {{"1", "(", "No"}},
                  {},
                  -5},
        TableCase{"ReferenceShownNowhereButEvaluated",
                  {result(1, BOX_REFIMG, {}), result(2, BOX_OCR, {"\xb0\xa1"})},
                  {"x", ""},
                  {},
                  {{"2", QString::fromUtf8("\xe5\x95\x8a"), "Empty"}},
                  -5}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.label); });

}  // namespace
