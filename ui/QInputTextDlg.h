#pragma once

// A one-line text prompt with OK and Cancel (unlock password, new product name).

#include <QDialog>
#include <memory>

class QLineEdit;

namespace Ui {
class QInputTextDlg;
}

class QInputTextDlg : public QDialog {
    Q_OBJECT

public:
    explicit QInputTextDlg(QWidget* parent = nullptr);
    ~QInputTextDlg() override;

    // Sets the window title and the label in front of the line edit.
    void setTexts(const QString& title, const QString& label);
    // The answer field: callers set its echo mode and read its text after an
    // Accepted run.
    QLineEdit* lineEdit() const;

private:
    std::unique_ptr<Ui::QInputTextDlg> ui_;
};
