// The Qt objects behind the layer's classes.
#pragma once

#include "platform/forms.h"
#include "platform/mouse.h"

#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <utility>

inline QString ToQString(const Text& text)
{
    return QString::fromStdU16String(text);
}

inline Text FromQString(const QString& text)
{
    return text.toStdU16String();
}

struct TApplication::Native {
    // Qt drops a quit asked for before its event loop runs; Windows keeps it
    // in the queue, and so do we.
    bool terminated = false;
};

// The form's top-level window. It paints the windowless controls and routes
// the mouse to them.
class FormWindow : public QWidget {
public:
    FormWindow(TForm::Native& native, Qt::WindowFlags flags);

    TForm::Native& Form() const { return native_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TForm::Native& native_;
};

struct TForm::Native {
    TForm& form;
    TFontDescription fontDescription;
    TColor color = clBtnFace;
    QFont font;
    TMouseRouter mouse;
    // Set at the first showing while the window manager has not framed the
    // window yet: the centring is redone once the frame is known.
    bool centreWhenFramed = false;
    bool controlsPrepared = false;
    std::unique_ptr<FormWindow> window; // last: destroyed first, while the rest still exists

    explicit Native(TForm& owner) : form(owner) {}
};

struct TEdit::Native {
    // A child of the form's window, which deletes it if it goes first; the
    // pointer then knows.
    QPointer<QLineEdit> edit;
};

// The error barrier of every Qt event handler of the backend: Qt must never
// see an exception, so each one goes to the application object. Should the
// error box itself fail, there is no one left to tell: the program ends.
template <class F>
void Guarded(F&& handle) noexcept
{
    try {
        std::forward<F>(handle)();
    } catch (...) {
        if (Application != nullptr)
            Application->HandleException(std::current_exception());
    }
}
