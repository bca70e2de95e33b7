/*
 * Tab bar that accepts presses only on its first kPressableTabs tabs, and swallows presses on the
 * last tab while the window is locked.
 */
#include "CustomTabBar.h"

#include <QMouseEvent>

#include "TabWidget.h"

CustomTabBar::CustomTabBar(TabWidget* window, QWidget* parent) : QTabBar(parent), window_(window) {}

void CustomTabBar::mousePressEvent(QMouseEvent* event) {
    const int index = tabAt(event->pos());
    // Ignored presses, such as on empty bar space (index -1), pass on to the parent widget.
    if (index < 0 || index >= kPressableTabs) {
        event->ignore();
        return;
    }
    if (window_ && window_->isLocked() && index == count() - 1) return;
    QTabBar::mousePressEvent(event);
}
