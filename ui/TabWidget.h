#pragma once

// The station's main window: one tab per sheet plus a last "+" tab that adds
// one, the tray menu's commands repeated under a corner button, the lock,
// export and import of the configuration, the restart after an import or a
// language change, and USB device changes fanned out to the sheets. The
// sheets ask it about each other through SheetHost.

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "DeviceNotifier.h"
#include "SheetHost.h"

class CustomTabBar;
class MyQTabWidget;
class QAction;
class QMenu;
class QPushButton;

class TabWidget : public QWidget, public QAbstractNativeEventFilter, public SheetHost {
    Q_OBJECT
public:
    // More sheets than this in rec.s are not built (a damaged or hand-made
    // file must not exhaust the machine); the "+" tab adds up to four.
    static constexpr int kMaxSheets = 16;

    explicit TabWidget(QWidget* parent = nullptr);
    ~TabWidget() override;

    // The tray's menu (not owned) and its lock item; every action of the
    // menu is repeated, as the same object, under the corner button.
    void setTrayMenu(QMenu* menu, QAction* lockAction);
    // Called before a restart to let go of the single-instance lock.
    void setGuardRelease(std::function<void()> release);

    // Asks for the file to export to (saving) or import from; an empty name
    // when cancelled. The standard one is Qt's file dialog; tests replace it.
    using ConfigFileChooser =
        std::function<QString(const QString& caption, const QString& filter, bool saving)>;
    void setConfigFileChooser(ConfigFileChooser chooser);

    // Never consumes a message; device messages go to the notifier.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    bool isCameraInUse(RecognizerWidget* caller, int index) override;
    void broadcastProductAdded(RecognizerWidget* caller, const ProductConfig& product) override;
    bool releaseProduct(RecognizerWidget* caller, const QString& name) override;
    void reloadOtherSheets(RecognizerWidget* caller) override;

    // Closes the sheet's tab and destroys it; refused while locked and for
    // the first sheet's stand-ins (sheets not in the list).
    void removeSheet(RecognizerWidget* sheet);

    bool isLocked() const { return locked; }
    const QList<RecognizerWidget*>& sheetList() const { return sheets; }
    MyQTabWidget* tabs() const { return tabWidget; }
    QMenu* cornerMenu() const { return moreMenu.get(); }
    QPushButton* cornerButton() const { return moreBtn; }
    // True once an import or a language change asked for a restart: start-up
    // then starts a new process after this one has closed its sheets.
    bool restartRequested() const { return restartWanted; }

    // The tab text of the sheet at position (0-based) with its port.
    static QString sheetTabText(int position, uint16_t port);

public slots:
    void toggleAutorun();
    void exportConfiguration();
    void importConfiguration();
    void toggleLock();
    void toggleRunbg();
    void changeLanguage(int index);
    void showAbout();
    void quit();
    void onDeviceChanged(EVENT_TYPE event, const QString& deviceId);

signals:
    // An import or a language change asked for a restart; the event loop
    // ends with code 0 right after.
    void restartRequestedSignal();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void addSheet(int position, uint16_t port);
    void onTabBarClicked(int index);
    void onTabCloseRequested(int index);
    void restartApplication();
    void showIfHidden();
    void applyLockToMenu();
    QString configPath() const;

    bool locked = false;
    QList<RecognizerWidget*> sheets;
    MyQTabWidget* tabWidget = nullptr;
    CustomTabBar* tabBar = nullptr;
    QPushButton* moreBtn = nullptr;
    std::unique_ptr<QMenu> moreMenu;
    QMenu* trayMenu = nullptr;
    QAction* lockAction = nullptr;
    std::function<void()> guardRelease;
    ConfigFileChooser chooseConfigFile;
    std::unique_ptr<DeviceNotifier> deviceNotifier;
    bool restartWanted = false;
};
