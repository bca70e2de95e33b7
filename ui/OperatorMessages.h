#pragma once

// Every message box the operator interface shows goes through one presenter.
// On a screen it is a modal QMessageBox; on a station without a screen (Qt's
// offscreen platform) nobody could click it, so the message is written to
// the log at WARNING instead and the call returns at once. Tests install a
// presenter of their own to see which message appeared.

#include <QString>

class QWidget;

class OperatorMessages {
public:
    virtual ~OperatorMessages() = default;
    // An information box with a single OK button.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with Yes and No; true for Yes. Without a screen the answer
    // is No, so that nothing irreversible happens unattended.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The process-wide presenter: the installed one, else the standard one.
OperatorMessages& operatorMessages();
// Installs a presenter (not owned); nullptr restores the standard one.
void setOperatorMessages(OperatorMessages* messages);

// True on platforms where nobody can answer a dialog (offscreen, minimal).
bool operatorCannotAnswerDialogs();
