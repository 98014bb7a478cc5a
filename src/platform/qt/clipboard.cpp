#include "platform/qt/clipboard.h"

#include "platform/backend.h"

#include <QClipboard>
#include <QGuiApplication>

void PutTextOnClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // The X server gives the selection to whoever asked last: losing it at
    // once means another program has just taken it.
    if (!clipboard->ownsClipboard())
        throw EClipboardError(Text(kClipboardBusy));
    if (clipboard->text(QClipboard::Clipboard) != text)
        throw EClipboardError(Text(kClipboardNotKept));
}
