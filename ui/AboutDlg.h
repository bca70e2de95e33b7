#pragma once

// The About dialog: the program version and the maker's name and contact line.

#include <QDialog>
#include <memory>

namespace Ui {
class AboutDlg;
}

class AboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

    // The texts of the maker's lines (English keys of the translation table).
    static const char kMakerName[];
    static const char kContactLine[];

private:
    std::unique_ptr<Ui::AboutDlg> ui_;
};
