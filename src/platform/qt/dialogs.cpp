#include "platform/qt/dialogs.h"

#include "platform/qt/native.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

void MessageBox::keyPressEvent(QKeyEvent* event)
{
    if (!event->matches(QKeySequence::Copy)) {
        QMessageBox::keyPressEvent(event);
        return;
    }
    Guarded([this] {
        const QString rule = QStringLiteral("---------------------------\n");
        QString copy = rule + windowTitle() + u'\n' + rule + text() + u'\n' + rule;
        for (const QAbstractButton* button : buttons())
            copy += QString(button->text()).remove(u'&') + QStringLiteral("   ");
        copy += u'\n' + rule;
        QGuiApplication::clipboard()->setText(copy);
    });
}

void ShowError(QWidget* owner, const Text& title, const Text& message)
{
    MessageBox box(QMessageBox::Critical, ToQString(title), ToQString(message), QMessageBox::Ok, owner);
    box.exec();
}
