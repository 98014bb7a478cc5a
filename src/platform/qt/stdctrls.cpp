// The edit control: a real, hidden QLineEdit.
#include "platform/faults.h"
#include "platform/qt/clipboard.h"
#include "platform/qt/native.h"

#include <limits>

void TEdit::NativeDeleter::operator()(Native* native) const
{
    if (native != nullptr)
        delete native->edit.data();
    delete native;
}

TEdit::~TEdit() = default;

Text TEdit::GetText() const
{
    if (!native_ || !native_->edit)
        return text_;
    return FromQString(native_->edit->text());
}

void TEdit::SetText(const Text& value)
{
    if (GetText() == value)
        return;
    if (!native_ || !native_->edit) {
        text_ = value;
        return;
    }
    native_->edit->setText(ToQString(value));
}

TEdit::Native& TEdit::Handle()
{
    if (native_)
        return *native_;
    TForm::Native& form = Parent->Handle();
    std::unique_ptr<Native, NativeDeleter> native{new Native};
    native->edit = new QLineEdit(form.window.get());
    QLineEdit& edit = *native->edit;
    // Before anything that a screen reader could hear of: what it finds of
    // the edit is settled when it first hears of it.
    edit.setVisible(Visible);
    // No limit of our own: QLineEdit's default one is 32767 characters.
    edit.setMaxLength(std::numeric_limits<int>::max());
    edit.setText(ToQString(text_));
    edit.setGeometry(Left, Top, Width, Height);
    edit.setFont(form.font);
    native_ = std::move(native);
    text_.clear();
    return *native_;
}

void TEdit::SelectAll()
{
    Handle().edit->selectAll();
}

void TEdit::CopyToClipboard()
{
    FaultPoint("copy");
    PutTextOnClipboard(Handle().edit->selectedText());
}
