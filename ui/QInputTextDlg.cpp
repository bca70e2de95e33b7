/*
 * Builds the prompt from its Designer form, translates the button texts and ties OK to accept and
 * Cancel to reject, so exec returns Accepted or Rejected.
 */
#include "QInputTextDlg.h"

#include <QIcon>

#include "TarnwickResources.h"
#include "Translate.h"
#include "ui_QInputTextDlg.h"

QInputTextDlg::QInputTextDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::QInputTextDlg>()) {
    initTarnwickResources();
    ui_->setupUi(this);
    // Removes the context-help button from the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(":/Recognizer/res/obrel.png"));
    ui_->pushButtonOk->setText(trText("OK"));
    ui_->pushButtonCancel->setText(trText("Cancel"));
    connect(ui_->pushButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where Ui::QInputTextDlg is a complete type, so the unique_ptr can delete it.
QInputTextDlg::~QInputTextDlg() = default;

void QInputTextDlg::setTexts(const QString& title, const QString& label) {
    setWindowTitle(title);
    ui_->labelText->setText(label);
}

QLineEdit* QInputTextDlg::lineEdit() const {
    return ui_->lineEditText;
}
