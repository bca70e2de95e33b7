#include "StationMain.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AppVersion.h"
#include "ConfigStore.h"
#include "Language.h"
#include "LineServices.h"
#include "Log.h"
#include "QuitOnSignal.h"
#include "SheetLineLink.h"
#include "SingleInstance.h"
#include "TabWidget.h"
#include "Tray.h"

namespace {

// Without a display a Qt GUI program aborts at start; a station started
// without one (service, SSH session, container) runs headless instead.
void chooseHeadlessWhenNoDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int runStation(int argc, char** argv) {
    ConfigStore& store = ConfigStore::instance();
    store.load();

    char logPath[4096];
    std::snprintf(logPath, sizeof logPath, "%s/rec.log", appDir());
    setLogFile(logPath);
    setLogLevel(store.settings().level);

    const int languageResult = init_multi_lang();
    if (languageResult != 0) {
        LOGE("LANG", "failed to init_multi_lang %d\n", languageResult);
        return -1;
    }

    chooseHeadlessWhenNoDisplay();
    QApplication app(argc, argv);
    // The window decides itself when closing it ends the program; a dialog
    // closed while the window is hidden in the tray must not end it.
    app.setQuitOnLastWindowClosed(false);

    SingleInstance guard(SingleInstance::defaultKey());
    if (guard.role() == SingleInstance::Role::HandedOver) {
        freeTranslations();
        return -1;
    }
    QuitOnSignal quitOnSignal;

    // Broker, archive, web view and Modbus, each off unless rec.s configures
    // it; the sheets report to them from their first frame.
    auto lineServices = std::make_unique<LineServices>(store.configPath(), appDir());
    setLineServices(lineServices.get());

    auto* window = new TabWidget();
    setActivationWindow(window);
    window->show();
    window->setGuardRelease([&guard] { guard.release(); });

    auto* trayIcon = new QSystemTrayIcon();
    auto* trayMenu = new QMenu();
    setupTray(trayIcon, trayMenu, window);
    app.installNativeEventFilter(window);

    LOGP("MAIN", "Tarnwick %d.%d.%d.%d running in %s on the %s platform with %d sheet(s)\n",
         kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild, appDir(),
         QApplication::platformName().toUtf8().constData(), int(window->sheetList().size()));

    const int code = app.exec();

    app.removeNativeEventFilter(window);
    const bool restart = window->restartRequested();
    setActivationWindow(nullptr);
    delete window;  // stops every sheet and closes its TCP server
    setLineServices(nullptr);
    lineServices.reset();  // "offline" to the broker, the archive's queue written
    freeTranslations();
    delete trayMenu;
    delete trayIcon;
    guard.release();
    // Started only now, with the sheets' ports closed, so that the new
    // instance can listen on them.
    if (restart) {
        const bool started =
            QProcess::startDetached(QApplication::applicationFilePath(), app.arguments().mid(1));
        if (!started) LOGE("MAIN", "cannot start the new instance\n");
    }
    LOGP("MAIN", "stopped with code %d\n", code);
    return code;
}
