#pragma once

// The main window's tab bar: presses beyond the fifth tab are not taken, and
// while the station is locked the "+" tab does nothing.

#include <QTabBar>

class TabWidget;

class CustomTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CustomTabBar(TabWidget* window, QWidget* parent = nullptr);

    // Tabs at this index or beyond cannot be pressed (at most four sheets).
    static constexpr int kPressableTabs = 4;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    TabWidget* window_;
};
