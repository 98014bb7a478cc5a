// The program's message boxes.
#pragma once

#include "core/text.h"

#include <QMessageBox>

// A message box whose Ctrl+C puts its title, text and buttons on the
// clipboard, as the message boxes of Windows do (Qt's do it on Windows only).
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The modal error box: the error icon, the message and one OK button.
void ShowError(QWidget* owner, const Text& title, const Text& message);
