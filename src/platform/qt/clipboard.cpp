#include "platform/qt/clipboard.h"

#include "platform/backend.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// X11 has no lock on the clipboard to wait for: whoever asks last owns the
// selection, and a program that wants it can take it back the moment it
// hears that we took it. So we take it, serve it for a moment while the
// server tells us of any such taking back, and try again with longer waits
// if it was taken: about a quarter of a second in all, as on Windows. The
// first wait covers a program that answers at once; it is also the time a
// click takes to minimise, so it stays short.
constexpr int kFirstSettleMs = 16;
constexpr int kLongestSettleMs = 64;
constexpr int kBudgetMs = 240;

// Lets the selection events in (a reader's request, the server telling us
// that we lost the selection) and nothing the user does.
void Settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Whether the selection is still ours, serving `ours`. What Qt has heard
// from the server can lag behind it: on a busy machine the news that another
// program took the selection back may still be on its way into our own
// process when the wait ends. So ask the server: QClipboard::mimeData asks it
// who owns the selection, and gives our content only if that is us. While Qt
// has heard of no loss, it still holds `ours`.
bool StillOurs(const QClipboard& clipboard, const QMimeData* ours)
{
    return clipboard.ownsClipboard() && clipboard.mimeData(QClipboard::Clipboard) == ours;
}

} // namespace

void PutTextOnClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    int settle = kFirstSettleMs;
    for (int spent = 0; spent < kBudgetMs; spent += settle, settle = std::min(settle * 2, kLongestSettleMs)) {
        auto content = std::make_unique<QMimeData>();
        content->setText(text);
        const QMimeData* ours = content.get();
        clipboard->setMimeData(content.release(), QClipboard::Clipboard);
        Settle(settle);
        if (!StillOurs(*clipboard, ours))
            continue;
        if (clipboard->text(QClipboard::Clipboard) != text)
            throw EClipboardError(Text(kClipboardNotKept));
        return;
    }
    throw EClipboardError(Text(kClipboardBusy));
}
