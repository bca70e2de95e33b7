/*
 * Routes operator message boxes through one replaceable presenter. When the platform has no screen
 * to answer on, the standard presenter logs under "RECW" instead of opening a dialog.
 */
#include "OperatorMessages.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "Log.h"

namespace {

class StandardOperatorMessages : public OperatorMessages {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        if (operatorCannotAnswerDialogs()) {
            LOGW("RECW", "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
            return;
        }
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }

    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override {
        if (operatorCannotAnswerDialogs()) {
            LOGW("RECW", "%s: %s (answered No: no screen)\n", title.toUtf8().constData(),
                 text.toUtf8().constData());
            return false;
        }
        // The Yes/No question reuses QMessageBox::information with two buttons; any result other
        // than Yes gives false.
        return QMessageBox::information(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
};

// Not owned; set by setOperatorMessages.
OperatorMessages* installed = nullptr;

}  // namespace

OperatorMessages& operatorMessages() {
    // Built on first use and kept for the life of the process.
    static StandardOperatorMessages standard;
    return installed ? *installed : standard;
}

void setOperatorMessages(OperatorMessages* messages) { installed = messages; }

bool operatorCannotAnswerDialogs() {
    const QString platform = QGuiApplication::platformName();
    // The platform is compared by its exact name; any other platform name counts as having a
    // screen.
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}
