#pragma once

// A tab widget that lets its owner install a tab bar of its own.

#include <QTabWidget>

class MyQTabWidget : public QTabWidget {
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;
    using QTabWidget::setTabBar;
};
