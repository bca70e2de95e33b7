// The main window on the offscreen platform: tabs from the configuration,
// the "+" tab and its port choice, removing sheets, the menu with its states,
// the lock, export and import, language change and device changes.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ConfigStore.h"
#include "IniDocument.h"
#include "Language.h"
#include "MyQTabWidget.h"
#include "OperatorMessages.h"
#include "QInputTextDlg.h"
#include "RecognizerWidget.h"
#include "TabWidget.h"
#include "TestSupport.h"
#include "Tray.h"
#include "UnlockPassword.h"

namespace {

// Records every message and answers questions as told.
class RecordedMessages : public OperatorMessages {
public:
    // Joins title and text with ": ", so tests compare whole strings such as "Prompt: Invalid
    // password".
    void information(QWidget*, const QString& title, const QString& text) override {
        shown << title + ": " + text;
    }
    // Records the question and returns answerYes, so a test sets the operator's answer before the
    // call that asks.
    bool askYesNo(QWidget*, const QString& title, const QString& text) override {
        asked << title + ": " + text;
        return answerYes;
    }
    QStringList shown;
    QStringList asked;
    bool answerYes = true;
};

// Each test reads and writes this one configuration file in the application directory, so
// writeConfig deletes it before writing a new one.
std::string recSPath() {
    return testsupport::appDirectory() + "/rec.s";
}

// Starts the configuration afresh with the given keys (section, key, value).
void writeConfig(const std::vector<std::array<std::string, 3>>& keys) {
    // Deleting first means an empty key list leaves no file at all, so the store starts from its
    // defaults and no key from an earlier test carries over.
    std::remove(recSPath().c_str());
    IniDocument ini;
    for (const auto& key : keys) ini.set(key[0], key[1], key[2]);
    // With no keys nothing is saved, which gives a run with no configuration file.
    if (!keys.empty()) {
        ASSERT_TRUE(ini.save(recSPath(), true));
    }
    // The window reads its settings through the singleton store, so the store is pointed at the
    // file and reloaded after every rewrite.
    ConfigStore::instance().setConfigPath(recSPath());
    ConfigStore::instance().load();
}

// Reads the file back from disk rather than from the store, so a test sees what the window
// actually wrote; -999 marks a missing key, as in the locked autorun check.
int configInt(const char* section, const char* key, int missing = -999) {
    IniDocument ini;
    ini.load(recSPath(), true);
    return ini.getInt(section, key, missing);
}

// Copies the English and Chinese tables from the source tree and writes language.ini with English
// current at index 0; freeTranslations runs before init_multi_lang so tables loaded by an earlier
// test are dropped, and init must return 0.
void installLanguages() {
    const std::string dir = testsupport::appDirectory();
    std::filesystem::create_directories(dir + "/lang");
    for (const char* file : {"en.txt", "zh_CN.txt"}) {
        std::filesystem::copy_file(std::string(TARNWICK_SOURCE_DIR) + "/res/lang/" + file,
                                   dir + "/lang/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(testsupport::writeFile(dir + "/language.ini",
                                       "[language]\ncount=2\ncurrent=0\nlang0=English\n"
                                       "path0=lang/en.txt\nlang1=Chinese\npath1=lang/zh_CN.txt\n"));
    freeTranslations();
    ASSERT_EQ(init_multi_lang(), 0);
}

// Runs `answer` on the next modal dialog of type T once it is open.
template <typename T>
void answerNextDialog(std::function<void(T*)> answer) {
    // Must be called before the action that opens the dialog, because a modal dialog blocks the
    // caller; the timer then fires inside the dialog's own event loop every 20 ms. The timer and
    // clock live on the heap because the lambda outlives this function; the timer is released with
    // deleteLater because it is still inside its own signal.
    auto* poll = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, answer] {
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        // Example: no dialog after 300 ms returns to wait again; at 10000 ms the timer stops
        // anyway and `answer` is never called.
        if (!dialog && clock->elapsed() < 10000) return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (dialog) answer(dialog);
    });
    poll->start(20);
}

// Also checks the dialog's title and that the field hides what is typed.
void enterPassword(const QString& password) {
    answerNextDialog<QInputTextDlg>([password](QInputTextDlg* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "System Password");
        EXPECT_EQ(dialog->lineEdit()->echoMode(), QLineEdit::Password);
        dialog->lineEdit()->setText(password);
        dialog->accept();
    });
}

// The list includes the trailing "+" tab.
QStringList tabTexts(TabWidget& window) {
    QStringList texts;
    for (int i = 0; i < window.tabs()->count(); ++i) texts << window.tabs()->tabText(i);
    return texts;
}

// Sends a real mouse click to the tab's centre, so the window reacts as it would to an operator's
// press.
void clickTab(TabWidget& window, int index) {
    QTabBar* bar = window.tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

class MainWindow : public ::testing::Test {
protected:
    // Each test gets fresh language files, and the recorder is installed globally so the window's
    // prompts and questions land in `messages`.
    void SetUp() override {
        installLanguages();
        setOperatorMessages(&messages);
    }
    // The global hook is cleared before `messages` is destroyed; flushing deferred deletes removes
    // sheets and timers released with deleteLater before the next test starts.
    void TearDown() override {
        setOperatorMessages(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A window with its menu, as start-up builds them.
    std::unique_ptr<TabWidget> makeWindow() {
        // The menu and tray icon are fixture members, so a second call replaces the previous ones.
        // The chooser records "caption|filter|saving" and returns chosenFile, so an empty
        // chosenFile acts as a cancelled choice. The window is shown so the close and hide tests
        // have something to hide.
        auto window = std::make_unique<TabWidget>();
        trayMenu = std::make_unique<QMenu>();
        trayIcon = std::make_unique<QSystemTrayIcon>();
        setupTray(trayIcon.get(), trayMenu.get(), window.get());
        window->setConfigFileChooser(
            [this](const QString& caption, const QString& filter, bool saving) {
                chooserCalls << QStringLiteral("%1|%2|%3").arg(caption, filter).arg(saving);
                return chosenFile;
            });
        window->show();
        return window;
    }

    // Separators are skipped so tests compare only the entries.
    QList<QAction*> items() const {
        QList<QAction*> list;
        for (QAction* action : trayMenu->actions())
            if (!action->isSeparator()) list << action;
        return list;
    }
    // Returns nullptr when no entry has that text, for example "Lock system" while the menu shows
    // "Unlock system".
    QAction* item(const QString& text) const {
        for (QAction* action : items())
            if (action->text() == text) return action;
        return nullptr;
    }

    RecordedMessages messages;
    QString chosenFile;
    QStringList chooserCalls;
    std::unique_ptr<QMenu> trayMenu;
    std::unique_ptr<QSystemTrayIcon> trayIcon;
};

// With no file, one sheet is made on port 6001 and is not started, followed by the "+" tab.
TEST_F(MainWindow, WithoutConfigurationOneSheetOnTheDefaultPort) {
    writeConfig({});
    auto window = makeWindow();
    EXPECT_EQ(window->objectName(), "TabWidget");
    EXPECT_EQ(window->windowTitle(), "Tarnwick");
    EXPECT_EQ(window->size(), QSize(1600, 760));
    EXPECT_EQ(tabTexts(*window), QStringList({"Camera1,TCP Port 6001", "+"}));
    ASSERT_EQ(window->sheetList().size(), 1);
    EXPECT_EQ(window->sheetList()[0]->port(), 6001);
    EXPECT_FALSE(window->sheetList()[0]->isRunning());
    EXPECT_NE(window->findChild<MyQTabWidget*>("tabWidget"), nullptr);
    EXPECT_NE(window->findChild<QPushButton*>("moreBtn"), nullptr);
    // The tab widget sits 4 px down and is 750 px tall inside the 760 px window.
    EXPECT_EQ(window->tabs()->geometry(), QRect(0, 4, 1600, 750));
    // Neither the first sheet nor "+" can be closed.
    QTabBar* bar = window->tabs()->tabBar();
    EXPECT_EQ(bar->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(bar->tabButton(1, QTabBar::RightSide), nullptr);
}

// An image folder in the application directory that sheets can run on
// (looping folder source): the list offers "frames" and "frames/sub".
void writeImageFolder() {
    // One 160×120 grey PNG inside frames/sub; the imwrite result is asserted so a failed write
    // stops the test early.
    const std::string folder = testsupport::appDirectory() + "/frames/sub";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(
        cv::imwrite(folder + "/frame.png", cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(200))));
}

// The capture keys and img_dir point the sheets at the folder written above, and autorun=1 must
// leave both sheets running once the window is built; unlike the first sheet, the second tab has a
// close button.
TEST_F(MainWindow, SheetsAndAutorunFromConfiguration) {
    writeImageFolder();
    writeConfig({{"sys", "sheetcount", "2"},
                 {"sys", "autorun", "1"},
                 {"capture", "type", "3"},
                 {"capture", "index_6002", "1"},
                 {"rec", "ocr", "0"},
                 {"debug", "img_dir", "frames"},
                 {"tcp", "sheet_0", "6001"},
                 {"tcp", "sheet_1", "6002"}});
    auto window = makeWindow();
    EXPECT_EQ(tabTexts(*window),
              QStringList({"Camera1,TCP Port 6001", "Camera2,TCP Port 6002", "+"}));
    for (RecognizerWidget* sheet : window->sheetList()) EXPECT_TRUE(sheet->isRunning());
    EXPECT_NE(window->tabs()->tabBar()->tabButton(1, QTabBar::RightSide), nullptr);
}

// Every tcp key up to kMaxSheets is written, so only sheetcount decides the result: 0 and -3 give
// no sheets, while 17 and INT_MAX clamp to kMaxSheets. An explicit 0 gives no sheet, whereas a
// missing key gives one. "+" is always the last tab, at index `sheets`.
TEST_F(MainWindow, SheetCountOutOfRangeIsBounded) {
    struct Case {
        const char* count;
        int sheets;
    };
    for (const Case& c : {Case{"0", 0}, Case{"-3", 0}, Case{"17", TabWidget::kMaxSheets},
                          Case{"2147483647", TabWidget::kMaxSheets}}) {
        std::vector<std::array<std::string, 3>> keys = {{"sys", "sheetcount", c.count}};
        for (int i = 0; i < TabWidget::kMaxSheets; ++i)
            keys.push_back({"tcp", "sheet_" + std::to_string(i), std::to_string(46100 + i)});
        writeConfig(keys);
        auto window = makeWindow();
        EXPECT_EQ(window->sheetList().size(), c.sheets) << c.count;
        EXPECT_EQ(window->tabs()->count(), c.sheets + 1);
        EXPECT_EQ(window->tabs()->tabText(c.sheets), "+");
    }
}

// All four autorun/runbg combinations are tried; each checkmark follows only its own key. The
// corner menu must hold the very same action objects as the tray menu, and exactly one language is
// checked: English, because language.ini says current=0.
TEST_F(MainWindow, MenuItemsStatesAndCornerMenu) {
    struct Case {
        const char* autorun;
        const char* runbg;
    };
    for (const Case& c : {Case{"0", "0"}, Case{"1", "0"}, Case{"0", "1"}, Case{"1", "1"}}) {
        writeConfig({{"sys", "autorun", c.autorun}, {"sys", "runbg", c.runbg}});
        auto window = makeWindow();
        QStringList texts;
        for (QAction* action : items()) texts << action->text();
        EXPECT_EQ(texts, QStringList({"Auto run when program startup", "Export configuration",
                                      "Import configuration", "Lock system",
                                      "Run in the background", "Language", "About", "Quit"}));
        EXPECT_EQ(item("Auto run when program startup")->isChecked(), c.autorun[0] == '1');
        EXPECT_EQ(item("Run in the background")->isChecked(), c.runbg[0] == '1');
        EXPECT_EQ(window->cornerMenu()->actions(), trayMenu->actions());

        QMenu* languages = item("Language")->menu();
        ASSERT_NE(languages, nullptr);
        int checked = 0;
        for (QAction* language : languages->actions()) checked += language->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1);
        EXPECT_TRUE(languages->actions()[0]->isChecked());
        EXPECT_EQ(languages->actions()[1]->text(), "Chinese");
    }
}

// Each trigger flips the entry and writes its key at once; turning autorun back to 0 leaves runbg
// checked, so the two entries are independent.
TEST_F(MainWindow, AutorunAndBackgroundItemsWriteTheirKeys) {
    writeConfig({});
    auto window = makeWindow();
    item("Auto run when program startup")->trigger();
    EXPECT_EQ(configInt("sys", "autorun"), 1);
    item("Run in the background")->trigger();
    EXPECT_EQ(configInt("sys", "runbg"), 1);
    item("Auto run when program startup")->trigger();
    EXPECT_EQ(configInt("sys", "autorun"), 0);
    EXPECT_TRUE(item("Run in the background")->isChecked());
}

// sheet_0 is not written, so the first sheet takes the default port. Locking asks for no password;
// afterwards only the lock entry stays enabled, its text becomes "Unlock system", and every sheet
// is locked.
TEST_F(MainWindow, LockNeedsNoPasswordAndUnlockTheRightOne) {
    writeConfig({{"sys", "sheetcount", "2"}, {"tcp", "sheet_1", "6002"}});
    auto window = makeWindow();
    QAction* lock = item("Lock system");
    ASSERT_NE(lock, nullptr);

    lock->trigger();
    EXPECT_TRUE(window->isLocked());
    EXPECT_EQ(lock->text(), "Unlock system");
    for (QAction* action : items())
        EXPECT_EQ(action->isEnabled(), action == lock) << action->text().toStdString();
    for (RecognizerWidget* sheet : window->sheetList()) EXPECT_TRUE(sheet->isLocked());

    // Locked: the handlers refuse even when called directly.
    window->toggleAutorun();
    EXPECT_EQ(configInt("sys", "autorun"), -999);
    clickTab(*window, 2);
    EXPECT_EQ(window->sheetList().size(), 2);
    window->removeSheet(window->sheetList()[1]);
    EXPECT_EQ(window->sheetList().size(), 2);

    // A lowercase word, a trailing space and an empty string each fail with one "Invalid password"
    // prompt and keep only the lock entry enabled; only the exact word unlocks. The answer is
    // queued before the trigger because the dialog blocks, and the loop ends unlocked.
    struct Attempt {
        const char* password;
        bool unlocks;
    };
    for (const Attempt& attempt : {Attempt{"kestrel", false}, Attempt{"Kestrel ", false},
                                   Attempt{"", false}, Attempt{UnlockPassword::kWord, true}}) {
        messages.shown.clear();
        enterPassword(attempt.password);
        lock->trigger();
        EXPECT_EQ(window->isLocked(), !attempt.unlocks) << attempt.password;
        EXPECT_EQ(messages.shown,
                  attempt.unlocks ? QStringList() : QStringList({"Prompt: Invalid password"}));
        for (QAction* action : items())
            EXPECT_EQ(action->isEnabled(), attempt.unlocks || action == lock);
    }
    EXPECT_EQ(lock->text(), "Lock system");
    for (RecognizerWidget* sheet : window->sheetList()) EXPECT_FALSE(sheet->isLocked());
}

// Rejecting the dialog keeps the lock and shows no prompt, so a cancel is not treated as a wrong
// password.
TEST_F(MainWindow, CancelledPasswordKeepsTheLock) {
    writeConfig({});
    auto window = makeWindow();
    window->toggleLock();
    answerNextDialog<QInputTextDlg>([](QInputTextDlg* dialog) { dialog->reject(); });
    window->toggleLock();
    EXPECT_TRUE(window->isLocked());
    EXPECT_TRUE(messages.shown.isEmpty());
}

// With 6001 and 6003 taken, the first free port from 6001 is 6002. The new tab goes before "+",
// becomes current, and sheetcount and sheet_2 are written at once. The next press finds 6001–6003
// taken and picks 6004.
TEST_F(MainWindow, PlusTakesTheFirstFreePortAndWritesIt) {
    writeConfig(
        {{"sys", "sheetcount", "2"}, {"tcp", "sheet_0", "6001"}, {"tcp", "sheet_1", "6003"}});
    auto window = makeWindow();
    clickTab(*window, 2);
    ASSERT_EQ(window->sheetList().size(), 3);
    EXPECT_EQ(window->sheetList()[2]->port(), 6002);
    EXPECT_EQ(tabTexts(*window).value(2), "Camera3,TCP Port 6002");
    EXPECT_EQ(tabTexts(*window).value(3), "+");
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    EXPECT_EQ(configInt("sys", "sheetcount"), 3);
    EXPECT_EQ(configInt("tcp", "sheet_2"), 6002);

    clickTab(*window, 3);
    ASSERT_EQ(window->sheetList().size(), 4);
    EXPECT_EQ(window->sheetList()[3]->port(), 6004);
    // With four sheets "+" is the fifth tab, which takes no presses.
    clickTab(*window, 4);
    EXPECT_EQ(window->sheetList().size(), 4);
    EXPECT_EQ(configInt("sys", "sheetcount"), 4);
}

// The second sheet is started first, so removal must stop it, and the third tab is current when
// tab 1 is closed. Afterwards the remaining ports 6001 and 6003 are rewritten as sheet_0 and
// sheet_1, the count becomes 2, and the current index moves to 0.
TEST_F(MainWindow, RemovingTheSecondOfThreeRewritesThePorts) {
    writeConfig({{"sys", "sheetcount", "3"},
                 {"tcp", "sheet_0", "6001"},
                 {"tcp", "sheet_1", "6002"},
                 {"tcp", "sheet_2", "6003"}});
    auto window = makeWindow();
    QPointer<RecognizerWidget> second = window->sheetList()[1];
    second->startRecognition(false);
    window->tabs()->setCurrentIndex(2);
    emit window->tabs()->tabCloseRequested(1);

    ASSERT_EQ(window->sheetList().size(), 2);
    EXPECT_EQ(window->sheetList()[1]->port(), 6003);
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    EXPECT_EQ(tabTexts(*window).size(), 3);
    EXPECT_EQ(configInt("tcp", "sheet_0"), 6001);
    EXPECT_EQ(configInt("tcp", "sheet_1"), 6003);
    EXPECT_EQ(configInt("sys", "sheetcount"), 2);
    // The removed sheet is only released with deleteLater; the QPointer stays set until deferred
    // deletes are flushed, then becomes null.
    ASSERT_FALSE(second.isNull());
    EXPECT_FALSE(second->isRunning());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());

    // Closing "+" or the first tab does nothing.
    emit window->tabs()->tabCloseRequested(2);
    EXPECT_EQ(window->sheetList().size(), 2);
}

// `releases` counts calls to the guard-release hook. Export writes a byte-identical copy with no
// prompt and no restart. Import then reads that same exported file back, so rec.s ends up
// unchanged, yet a restart is requested and the guard is released exactly once. chooserCalls show
// the saving flag as 1, then 0.
TEST_F(MainWindow, ExportThenImportLeavesTheFileAndRestarts) {
    writeConfig({{"sys", "sheetcount", "1"}, {"boxs", "count", "0"}});
    auto window = makeWindow();
    int releases = 0;
    window->setGuardRelease([&releases] { ++releases; });
    const std::string before = testsupport::readFile(recSPath());
    const QString exported =
        QString::fromStdString(testsupport::makeTempDir("export") + "/station.cfg");

    chosenFile = exported;
    item("Export configuration")->trigger();
    EXPECT_EQ(testsupport::readFile(exported.toStdString()), before);
    EXPECT_TRUE(messages.shown.isEmpty());
    EXPECT_FALSE(window->restartRequested());

    item("Import configuration")->trigger();
    EXPECT_EQ(chooserCalls, QStringList({"Configuration|CFG Files (*.cfg)|1",
                                         "Configuration|CFG Files (*.cfg)|0"}));
    EXPECT_EQ(messages.asked.value(0),
              "Warning: Warning,system configuration will be overwritten and program will "
              "automatically restart.");
    EXPECT_EQ(testsupport::readFile(recSPath()), before);
    EXPECT_TRUE(window->restartRequested());
    EXPECT_EQ(releases, 1);
}

// An empty file is refused: rec.s stays as it was, a failure prompt is shown and no restart is
// requested.
TEST_F(MainWindow, FailedImportLeavesTheFileAndDoesNotRestart) {
    writeConfig({{"sys", "sheetcount", "1"}});
    auto window = makeWindow();
    const std::string before = testsupport::readFile(recSPath());
    const std::string empty = testsupport::makeTempDir("import") + "/empty.cfg";
    ASSERT_TRUE(testsupport::writeFile(empty, ""));

    chosenFile = QString::fromStdString(empty);
    window->importConfiguration();
    EXPECT_EQ(testsupport::readFile(recSPath()), before);
    EXPECT_FALSE(window->restartRequested());
    EXPECT_EQ(messages.shown, QStringList({"Prompt: Failed to import the configuration"}));

    // Answering No to the warning asks for no file at all; so does a
    // cancelled choice.
    messages.answerYes = false;
    chooserCalls.clear();
    window->importConfiguration();
    EXPECT_TRUE(chooserCalls.isEmpty());
    messages.answerYes = true;
    chosenFile.clear();
    window->importConfiguration();
    // An empty chosenFile still asks the chooser once, then acts as a cancel.
    EXPECT_EQ(chooserCalls.size(), 1);
    EXPECT_FALSE(window->restartRequested());
    EXPECT_EQ(testsupport::readFile(recSPath()), before);
}

// A folder that does not exist makes the copy fail, and the operator sees the failure prompt.
TEST_F(MainWindow, FailedExportIsShown) {
    writeConfig({{"sys", "sheetcount", "1"}});
    auto window = makeWindow();
    chosenFile = QString::fromStdString(testsupport::makeTempDir("export") + "/no/such/dir.cfg");
    window->exportConfiguration();
    EXPECT_EQ(messages.shown, QStringList({"Prompt: Failed to export the configuration"}));
}

// Choosing the language already in use asks nothing. Picking another one and answering No still
// writes the choice to language.ini and switches currentLanguage, but requests no restart. Calling
// changeLanguage(0) directly and answering Yes requests the restart.
TEST_F(MainWindow, LanguageChangeWritesTheChoiceAndAsksToRestart) {
    writeConfig({});
    auto window = makeWindow();
    QMenu* languages = item("Language")->menu();

    languages->actions()[0]->trigger();  // the current language
    EXPECT_TRUE(messages.asked.isEmpty());

    messages.answerYes = false;
    languages->actions()[1]->trigger();
    EXPECT_EQ(currentLanguage(), 1);
    IniDocument ini;
    ini.load(languageIniPath(), false);
    EXPECT_EQ(ini.getInt("language", "current", -1), 1);
    EXPECT_EQ(messages.asked,
              QStringList({"Prompt: Language has changed. Want to restart the application?"}));
    EXPECT_FALSE(window->restartRequested());

    messages.answerYes = true;
    window->changeLanguage(0);
    EXPECT_EQ(currentLanguage(), 0);
    EXPECT_TRUE(window->restartRequested());
}

// With runbg=1 the close is refused and the window hides. Locked, it is refused again and the
// window stays visible. With runbg=0 the close is accepted.
TEST_F(MainWindow, ClosingHidesAndEndsOnlyWithoutBackgroundRun) {
    writeConfig({{"sys", "runbg", "1"}});
    auto window = makeWindow();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isHidden());

    // Locked, the window stays where it is.
    window->show();
    window->toggleLock();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());

    writeConfig({{"sys", "runbg", "0"}});
    auto other = makeWindow();
    EXPECT_TRUE(other->close());
    EXPECT_TRUE(other->isHidden());
}

// What the window does for its sheets, with real sheets on an image folder.
TEST_F(MainWindow, SheetsLearnAboutEachOther) {
    writeImageFolder();
    writeConfig({{"sys", "sheetcount", "2"},
                 {"capture", "type", "3"},
                 {"capture", "rate", "5"},
                 {"rec", "ocr", "0"},
                 {"debug", "img_dir", "frames"},
                 {"tcp", "sheet_0", "46001"},
                 {"tcp", "sheet_1", "46002"},
                 {"boxs", "count", "2"},
                 {"boxs", "product_0", "Bottle"},
                 {"boxs", "box_0", ""},
                 {"boxs", "product_1", "Can"},
                 {"boxs", "box_1", ""},
                 {"boxs", "index_46001", "0"},
                 {"boxs", "index_46002", "1"}});
    auto window = makeWindow();
    // The lambda returns an empty list when a sheet has no "comboBoxProduct" box, because of the
    // `box &&` guard.
    RecognizerWidget* a = window->sheetList()[0];
    RecognizerWidget* b = window->sheetList()[1];
    auto productNames = [](RecognizerWidget* sheet) {
        QStringList names;
        auto* box = sheet->findChild<QComboBox*>("comboBoxProduct");
        for (int i = 0; box && i < box->count(); ++i) names << box->itemText(i);
        return names;
    };

    // While the first sheet runs on entry 0, the entry counts as in use for any other sheet but
    // not for the one asking, and entry 1 stays free; after stopRecognition, entry 0 is free
    // again.
    ASSERT_EQ(a->startRecognition(true), 0);
    EXPECT_TRUE(window->isCameraInUse(b, 0));
    EXPECT_FALSE(window->isCameraInUse(a, 0));
    EXPECT_FALSE(window->isCameraInUse(b, 1));
    // The second sheet cannot start on the entry the first one runs on.
    EXPECT_NE(b->startRecognition(true), 0);
    a->stopRecognition();
    EXPECT_FALSE(window->isCameraInUse(b, 0));

    // Only the other sheets receive the broadcast product; the sender's list is left unchanged.
    ProductConfig added;
    added.name = "Jar";
    window->broadcastProductAdded(a, added);
    EXPECT_EQ(productNames(b), QStringList({"Bottle", "Can", "Jar"}));
    EXPECT_EQ(productNames(a), QStringList({"Bottle", "Can"}));

    // "Can" is refused because index_46002=1 keeps it shown on the second sheet. "Jar" is shown
    // nowhere, so it is released and removed from every list.
    EXPECT_FALSE(window->releaseProduct(a, "Can"));  // the second sheet shows it
    EXPECT_EQ(productNames(a), QStringList({"Bottle", "Can"}));
    EXPECT_TRUE(window->releaseProduct(a, "Jar"));
    EXPECT_EQ(productNames(b), QStringList({"Bottle", "Can"}));

    // A removal event is passed on to the sheets, and nativeEventFilter returns false for an xcb
    // event type with a null message, so the event is not consumed.
    window->onDeviceChanged(EVENT_REMOVAL, "/dev/bus/usb/001/004");
    long result = 0;
    EXPECT_FALSE(window->nativeEventFilter("xcb_generic_event_t", nullptr, &result));
}

}  // namespace
