/*
 * Builds the main window and keeps the sheets, the tabs and the stored configuration in step. The
 * constructor reads the sheet count and each sheet's port from ConfigStore and creates one
 * RecognizerWidget per sheet, with this window as its SheetHost. It appends the "+" tab last and
 * wires the corner menu and the device notifier. The sheets list follows tab order, so a tab index
 * doubles as a sheet index. Adding and removing sheets writes the count and ports back at once.
 * Most commands are refused while locked, and the lock is passed on to each sheet and to the
 * shared menu actions.
 */
#include "TabWidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <vector>

#include "AboutDlg.h"
#include "ConfigStore.h"
#include "ConfigTransfer.h"
#include "CustomTabBar.h"
#include "Language.h"
#include "Log.h"
#include "MyQTabWidget.h"
#include "OperatorMessages.h"
#include "QInputTextDlg.h"
#include "RecognizerWidget.h"
#include "SheetPorts.h"
#include "TarnwickResources.h"
#include "Translate.h"
#include "UnlockPassword.h"

namespace {

// Removes the frame around the tab pages and gives them a plain background.
const char kPaneStyle[] = "QTabWidget::pane {border: none;background: #F0F0F0;}";
const char kMoreButtonStyle[] =
    "QPushButton{border-image:url(:/Recognizer/res/arrow.png);}"
    "QPushButton:hover{border-image:url(:/Recognizer/res/arrow1.png);}"
    "QPushButton:pressed{border-image:url(:/Recognizer/res/arrow.png);}";
constexpr int kMoreButtonSize = 24;

}  // namespace

TabWidget::TabWidget(QWidget* parent) : QWidget(parent) {
    initTarnwickResources();
    // Keeps a name already given by the creator; only an unnamed window gets "TabWidget".
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TabWidget"));
    resize(1600, 760);
    setWindowTitle(QObject::tr("Tarnwick"));
    setWindowIcon(QIcon(QStringLiteral(":/Recognizer/res/obrel.png")));

    tabWidget = new MyQTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabBar = new CustomTabBar(this, tabWidget);
    tabWidget->setTabBar(tabBar);
    tabWidget->setStyleSheet(QString::fromLatin1(kPaneStyle));

    ConfigStore& store = ConfigStore::instance();
    // A negative stored count builds no sheets. Example: a count of 20 builds 16 and logs a
    // warning, while the stored count itself stays 20.
    int sheetCount = std::max(0, store.settings().sheetCount);
    if (sheetCount > kMaxSheets) {
        LOGW("MAIN", "[sys] sheetcount %d in rec.s: building the first %d sheets\n", sheetCount,
             kMaxSheets);
        sheetCount = kMaxSheets;
    }
    // Each sheet goes in at its own position, with the port stored for that position.
    for (int position = 0; position < sheetCount; ++position)
        addSheet(position, store.sheetPort(position));

    tabWidget->setTabShape(QTabWidget::Triangular);
    // Added after the sheets so "+" is always the last tab, which onTabBarClicked relies on.
    tabWidget->addTab(new QWidget(), QStringLiteral("+"));

    connect(tabBar, &QTabBar::tabBarClicked, this, &TabWidget::onTabBarClicked);
    connect(tabWidget, &QTabWidget::tabCloseRequested, this, &TabWidget::onTabCloseRequested);
    tabWidget->setTabsClosable(true);
    tabBar->setTabButton(0, QTabBar::RightSide, nullptr);
    // Close buttons are taken off the first tab and the "+" tab; with no sheets both calls name
    // the "+" tab.
    tabBar->setTabButton(tabWidget->count() - 1, QTabBar::RightSide, nullptr);

    moreBtn = new QPushButton(this);
    moreBtn->setObjectName(QStringLiteral("moreBtn"));
    moreBtn->setStyleSheet(QString::fromLatin1(kMoreButtonStyle));
    moreBtn->setFixedSize(kMoreButtonSize, kMoreButtonSize);
    tabWidget->setCornerWidget(moreBtn, Qt::TopRightCorner);
    // The corner menu has no Qt parent; this window owns it through the unique_ptr.
    moreMenu = std::make_unique<QMenu>();
    chooseConfigFile = [this](const QString& caption, const QString& filter, bool saving) {
        return saving ? QFileDialog::getSaveFileName(this, caption, QString(), filter)
                      : QFileDialog::getOpenFileName(this, caption, QString(), filter);
    };
    // Opens the menu just below the corner button, in screen coordinates.
    connect(moreBtn, &QPushButton::clicked, this,
            [this] { moreMenu->popup(moreBtn->mapToGlobal(QPoint(0, moreBtn->height()))); });

    if (store.settings().autorun) {
        // Not silent: a sheet that fails to start shows its message box.
        for (RecognizerWidget* sheet : sheets) sheet->startRecognition(false);
    }

    // With no notifier, no device signals arrive and nativeEventFilter passes every message on.
    deviceNotifier.reset(createDeviceNotifier(this));
    if (deviceNotifier)
        connect(deviceNotifier.get(), &DeviceNotifier::deivceChanged, this,
                &TabWidget::onDeviceChanged);
}

TabWidget::~TabWidget() {
    // The notifier goes first so that no device change reaches a sheet that is being destroyed.
    deviceNotifier.reset();
    // The sheets stop their recognizers as they go; take them down here,
    // while the window (their SheetHost) is still whole.
    const QList<RecognizerWidget*> remaining = sheets;
    // Emptied before the deletions, so any SheetHost call a dying sheet makes finds no other
    // sheets.
    sheets.clear();
    qDeleteAll(remaining);
}

QString TabWidget::sheetTabText(int position, uint16_t port) {
    // The words come from ::tr. Example: position 0 on port 5000 gives "<Camera>1,<TCP Port>
    // 5000".
    return QString::asprintf("%s%d,%s %d", ::tr("Camera"), position + 1, ::tr("TCP Port"),
                             int(port));
}

void TabWidget::addSheet(int position, uint16_t port) {
    // Created without a parent; insertTab places it in the tab widget.
    auto* sheet = new RecognizerWidget(port, this, nullptr);
    sheets.append(sheet);
    tabWidget->insertTab(position, sheet, sheetTabText(position, port));
}

void TabWidget::setTrayMenu(QMenu* menu, QAction* lock) {
    trayMenu = menu;
    lockAction = lock;
    // The tray's QAction objects are added as they are, so the enabling done in applyLockToMenu
    // shows in both menus.
    moreMenu->clear();
    if (trayMenu) moreMenu->addActions(trayMenu->actions());
    // A menu set while the window is locked starts out disabled.
    applyLockToMenu();
}

void TabWidget::setGuardRelease(std::function<void()> release) {
    guardRelease = std::move(release);
}

void TabWidget::setConfigFileChooser(ConfigFileChooser chooser) {
    chooseConfigFile = std::move(chooser);
}

bool TabWidget::nativeEventFilter(const QByteArray& eventType, void* message, long* /*result*/) {
    // Only Windows message types are forwarded; any other event type is ignored.
    if (deviceNotifier &&
        (eventType == "windows_generic_MSG" || eventType == "windows_dispatcher_MSG")) {
        deviceNotifier->handleNativeMessage(message);
    }
    // Returning false lets Qt go on handling every message normally.
    return false;
}

bool TabWidget::isCameraInUse(RecognizerWidget* caller, int index) {
    return std::any_of(sheets.begin(), sheets.end(), [&](RecognizerWidget* sheet) {
        // The caller is skipped, so a sheet is never blocked by its own running camera.
        return sheet != caller && sheet->isCameraRunning(index);
    });
}

void TabWidget::broadcastProductAdded(RecognizerWidget* caller, const ProductConfig& product) {
    const QString name = QString::fromStdString(product.name);
    for (RecognizerWidget* sheet : sheets) {
        if (sheet != caller) sheet->appendProductName(name);
    }
}

bool TabWidget::releaseProduct(RecognizerWidget* caller, const QString& name) {
    const std::string wanted = name.toStdString();
    // First pass only checks, so no list changes unless no other sheet shows the name.
    for (RecognizerWidget* sheet : sheets) {
        if (sheet != caller && sheet->currentProduct().name == wanted) return false;
    }
    for (RecognizerWidget* sheet : sheets) {
        if (sheet != caller) sheet->removeProductName(name);
    }
    return true;
}

void TabWidget::reloadOtherSheets(RecognizerWidget* caller) {
    for (RecognizerWidget* sheet : sheets) {
        if (sheet != caller) sheet->reloadBoxes();
    }
}

void TabWidget::onTabBarClicked(int index) {
    // Only a click on the last ("+") tab adds a sheet; -1 means the click missed every tab.
    if (locked || index < 0 || index != tabWidget->count() - 1) return;
    std::vector<uint16_t> used;
    for (RecognizerWidget* sheet : sheets) used.push_back(sheet->port());
    ConfigStore& store = ConfigStore::instance();
    // Example: base 5000 with sheets on 5000 and 5001 gives 5002.
    const uint16_t port = SheetPorts::portForNewSheet(store.settings().port, used);
    // Inserted where "+" stood, which pushes "+" one place right; the new tab keeps its close
    // button.
    addSheet(index, port);
    tabWidget->setCurrentIndex(index);
    // Counts up from the stored value rather than from the size of sheets.
    store.setSheetCount(store.settings().sheetCount + 1);
    store.setSheetPort(index, port);
    LOGI("MAIN", "sheet %d added on port %d\n", index + 1, int(port));
}

void TabWidget::onTabCloseRequested(int index) {
    // The "+" tab's index equals sheets.size(), so the last check turns it away.
    if (index >= 0 && index < tabWidget->count() && index < sheets.size())
        removeSheet(sheets[index]);
}

void TabWidget::removeSheet(RecognizerWidget* sheet) {
    const int position = sheets.indexOf(sheet);
    // Refused while locked and for sheets not in the list, before anything changes.
    if (locked || position < 0) return;
    tabWidget->removeTab(tabWidget->indexOf(sheet));
    // Shows the first tab instead of whichever tab would follow the removed one.
    tabWidget->setCurrentIndex(0);
    sheets.removeAt(position);
    // A nested event loop further up the stack may still hold the sheet.
    sheet->hide();
    // Stopping answers any waiting scan requests before the sheet is deleted later.
    sheet->stopRecognition();
    sheet->deleteLater();

    ConfigStore& store = ConfigStore::instance();
    // Positions after the removed one shift left, so every remaining port is written again.
    // Example: removing the middle one of 5000, 5001, 5002 stores 5002 at position 1.
    for (int i = 0; i < sheets.size(); ++i) store.setSheetPort(i, sheets[i]->port());
    // With the count one lower, only the first remaining positions are read at the next start.
    store.setSheetCount(store.settings().sheetCount - 1);
    LOGI("MAIN", "sheet %d removed\n", position + 1);
}

void TabWidget::showIfHidden() {
    if (isHidden()) show();
}

void TabWidget::applyLockToMenu() {
    // Without a tray menu the corner menu is empty, so there is nothing to enable or disable.
    if (!trayMenu) return;
    for (QAction* action : trayMenu->actions()) {
        // The lock action stays enabled so that unlocking stays possible.
        if (action != lockAction) action->setEnabled(!locked);
    }
}

QString TabWidget::configPath() const {
    return QString::fromStdString(ConfigStore::instance().configPath());
}

void TabWidget::toggleAutorun() {
    if (locked) return;
    ConfigStore& store = ConfigStore::instance();
    // Stored as 0 or 1; the constructor reads it when choosing whether to start the sheets.
    store.setAutorun(store.settings().autorun ? 0 : 1);
}

void TabWidget::toggleRunbg() {
    if (locked) return;
    ConfigStore& store = ConfigStore::instance();
    // closeEvent reads this at every close, so the change applies to the next close.
    store.setRunbg(store.settings().runbg ? 0 : 1);
}

void TabWidget::exportConfiguration() {
    if (locked) return;
    // Shows the window first so the dialog has a visible parent when the command comes from the
    // tray.
    showIfHidden();
    const QString chosen =
        chooseConfigFile(trText("Configuration"), trText("CFG Files (*.cfg)"), true);
    if (chosen.isEmpty()) return;
    if (!ConfigTransfer::exportTo(configPath(), chosen))
        operatorMessages().information(this, trText("Prompt"),
                                       trText("Failed to export the configuration"));
}

void TabWidget::importConfiguration() {
    if (locked) return;
    showIfHidden();
    // The operator confirms before choosing the file; No ends the import with nothing changed.
    if (!operatorMessages().askYesNo(nullptr, trText("Warning"),
                                     trText("Warning,system configuration will be overwritten "
                                            "and program will automatically restart.")))
        return;
    const QString chosen =
        chooseConfigFile(trText("Configuration"), trText("CFG Files (*.cfg)"), false);
    if (chosen.isEmpty()) return;
    // The restart reads the new file; a failed copy leaves the old one in
    // place and the station running on it.
    if (!ConfigTransfer::importFrom(chosen, configPath())) {
        operatorMessages().information(this, trText("Prompt"),
                                       trText("Failed to import the configuration"));
        return;
    }
    restartApplication();
}

void TabWidget::toggleLock() {
    showIfHidden();
    if (!locked) {
        // Locking asks for no password.
        locked = true;
        if (lockAction) lockAction->setText(trText("Unlock system"));
    } else {
        QInputTextDlg dialog(this);
        dialog.setTexts(trText("System Password"), trText("Password"));
        dialog.lineEdit()->setEchoMode(QLineEdit::Password);
        // Cancelling leaves the station locked and the menus unchanged.
        if (dialog.exec() != QDialog::Accepted) return;
        if (!UnlockPassword::matches(dialog.lineEdit()->text())) {
            operatorMessages().information(this, trText("Prompt"), trText("Invalid password"));
            return;
        }
        locked = false;
        if (lockAction) lockAction->setText(trText("Lock system"));
    }
    applyLockToMenu();
    // Each sheet flips its own flag, so sheets stay in step with the window only as long as they
    // started in step.
    for (RecognizerWidget* sheet : sheets) sheet->toggleLock();
    LOGI("MAIN", "system %s\n", locked ? "locked" : "unlocked");
}

void TabWidget::changeLanguage(int index) {
    // Choosing the current language again does nothing.
    if (locked || index == currentLanguage()) return;
    showIfHidden();
    // The choice is kept even when the operator declines the restart.
    setCurrentLanguage(index);
    if (operatorMessages().askYesNo(nullptr, trText("Prompt"),
                                    trText("Language has changed. Want to restart the "
                                           "application?")))
        restartApplication();
}

void TabWidget::showAbout() {
    if (locked) return;
    showIfHidden();
    AboutDlg dialog(this);
    dialog.exec();
}

void TabWidget::quit() {
    if (locked) return;
    QCoreApplication::exit(0);
}

void TabWidget::restartApplication() {
    LOGP("MAIN", "restarting\n");
    // Let go of before exiting so that the new process can take the single-instance lock.
    if (guardRelease) guardRelease();
    // The flag is set before the loop ends, so start-up can read restartRequested() once exec
    // returns.
    restartWanted = true;
    emit restartRequestedSignal();
    QCoreApplication::exit(0);
}

void TabWidget::onDeviceChanged(EVENT_TYPE event, const QString& deviceId) {
    LOGP("USBD", "Usb deivce changed %d %s\n", int(event), deviceId.toUtf8().constData());
    // A sheet's reaction may run a nested loop; work on a copy of the list.
    const QList<RecognizerWidget*> current = sheets;
    for (RecognizerWidget* sheet : current) {
        // Sheets removed by an earlier sheet's reaction are skipped; deleteLater keeps their
        // pointers valid until then.
        if (sheets.contains(sheet)) sheet->onUsbDeviceChanged(int(event), deviceId);
    }
}

void TabWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaves 4 pixels above the tabs and 6 below them.
    tabWidget->setGeometry(0, 4, width(), height() - 10);
}

void TabWidget::closeEvent(QCloseEvent* event) {
    // A locked window stays on screen when closed.
    if (!locked) hide();
    if (ConfigStore::instance().settings().runbg) {
        // With the runbg setting on, closing only hides the window and the process keeps running.
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}
