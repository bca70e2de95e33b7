/*
 * Shows the about dialog. It loads the resources, builds the designer layout, then sets the icon
 * and every label through trText, with the version built from four numbers. Clicking OK closes it
 * with accept.
 */
#include "AboutDlg.h"

#include <QIcon>

#include "AppVersion.h"
#include "TarnwickResources.h"
#include "Translate.h"
#include "ui_AboutDlg.h"

const char AboutDlg::kMakerName[] = "Tarnwick machine vision";
const char AboutDlg::kContactLine[] = "Support: see README.md, section Support";

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutDlg>()) {
    initTarnwickResources();
    ui_->setupUi(this);
    // Removes the title-bar help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(":/Recognizer/res/obrel.png"));
    setWindowTitle(trText("About"));
    ui_->pushButtonOk->setText(trText("OK"));
    ui_->label->setText(trText(kMakerName));
    ui_->labelEMail->setText(trText(kContactLine));
    ui_->label_2->setText(trText("Version:"));
    ui_->labelVersion->setText(QString::asprintf("%d.%d.%d.%d", kVersionMajor, kVersionMinor,
                                                 kVersionPatch, kVersionBuild));
    // A link in any of these texts, after translation, opens in the system browser instead of only
    // emitting a signal.
    for (QLabel* label : {ui_->label, ui_->labelEMail, ui_->label_2, ui_->labelVersion}) {
        label->setOpenExternalLinks(true);
    }
    connect(ui_->pushButtonOk, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDlg::~AboutDlg() = default;
