#pragma once

// The station's command menu: the tray icon's context menu, repeated under
// the main window's corner button.

class QMenu;
class QSystemTrayIcon;
class TabWidget;

// Fills the menu with the station's commands, hands it to the window and,
// where the desktop has a system tray, shows the icon with the menu. Without
// a system tray (offscreen, many desktops) the icon stays hidden, which is
// logged once; the menu is still reachable under the corner button.
void setupTray(QSystemTrayIcon* trayIcon, QMenu* trayMenu, TabWidget* window);
