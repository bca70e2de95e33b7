/*
 * Builds the station's command menu once at start-up. Every action is connected to a slot of the
 * given window, the checkable autorun and background items start from the loaded global settings,
 * and a submenu lists the languages as an exclusive group. The finished menu goes to the window
 * together with the lock action, then becomes the tray icon's context menu, and a click on the
 * icon shows the activation window. The window's title must already be set, since it becomes the
 * icon's tooltip.
 */
#include "Tray.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ConfigStore.h"
#include "Language.h"
#include "Log.h"
#include "SingleInstance.h"
#include "TabWidget.h"
#include "TarnwickResources.h"
#include "Translate.h"

void setupTray(QSystemTrayIcon* trayIcon, QMenu* trayMenu, TabWidget* window) {
    // The resources are registered before the icon is loaded from its resource path.
    initTarnwickResources();
    const GlobalSettings& settings = ConfigStore::instance().settings();

    trayIcon->setIcon(QIcon(QStringLiteral(":/Recognizer/res/obrel.png")));
    trayIcon->setToolTip(window->windowTitle());

    QAction* autorun = trayMenu->addAction(trText("Auto run when program startup"));
    autorun->setCheckable(true);
    autorun->setChecked(settings.autorun != 0);
    QObject::connect(autorun, &QAction::triggered, window, &TabWidget::toggleAutorun);
    trayMenu->addSeparator();

    QObject::connect(trayMenu->addAction(trText("Export configuration")), &QAction::triggered,
                     window, &TabWidget::exportConfiguration);
    QObject::connect(trayMenu->addAction(trText("Import configuration")), &QAction::triggered,
                     window, &TabWidget::importConfiguration);
    trayMenu->addSeparator();

    QAction* lock = trayMenu->addAction(trText("Lock system"));
    QObject::connect(lock, &QAction::triggered, window, &TabWidget::toggleLock);
    trayMenu->addSeparator();

    QAction* runbg = trayMenu->addAction(trText("Run in the background"));
    runbg->setCheckable(true);
    runbg->setChecked(settings.runbg != 0);
    QObject::connect(runbg, &QAction::triggered, window, &TabWidget::toggleRunbg);
    trayMenu->addSeparator();

    // Parented to the window, the submenu is deleted with the window and not with trayMenu.
    auto* languageMenu = new QMenu(trText("Language"), window);
    auto* languages = new QActionGroup(languageMenu);
    languages->setExclusive(true);
    const std::vector<LanguageEntry>& list = languageList();
    for (int index = 0; index < int(list.size()); ++index) {
        QAction* item = languageMenu->addAction(QString::fromUtf8(list[index].name.c_str()));
        item->setCheckable(true);
        // A language's position in languageList is its id: it is stored as the action's data,
        // captured by the lambda and compared with currentLanguage.
        item->setData(index);
        item->setChecked(index == currentLanguage());
        languages->addAction(item);
        QObject::connect(item, &QAction::triggered, window,
                         [window, index] { window->changeLanguage(index); });
    }
    trayMenu->addMenu(languageMenu);

    QObject::connect(trayMenu->addAction(trText("About")), &QAction::triggered, window,
                     &TabWidget::showAbout);
    QObject::connect(trayMenu->addAction(trText("Quit")), &QAction::triggered, window,
                     &TabWidget::quit);

    // The window receives the menu together with the lock action.
    window->setTrayMenu(trayMenu, lock);

    trayIcon->setContextMenu(trayMenu);
    QObject::connect(trayIcon, &QSystemTrayIcon::activated,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         // Only a plain click shows the window; the context menu opens on its own.
                         if (reason == QSystemTrayIcon::Trigger) showActivationWindow();
                     });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon->show();
    } else {
        LOGI("MAIN",
             "no system tray here: the station's menu is under the window's corner "
             "button\n");
    }
}
