// The edit control: a real, hidden Windows EDIT control.
#include "platform/faults.h"
#include "platform/windows/clipboard.h"
#include "platform/windows/native.h"
#include "platform/windows/oserror.h"

void TEdit::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

TEdit::~TEdit() = default;

Text TEdit::GetText() const
{
    if (!native_)
        return text_;
    const HWND window = native_->window.get();
    const int length = GetWindowTextLengthW(window);
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, buffer.data(), length + 1);
    return FromWide(buffer.data(), static_cast<std::size_t>(got < 0 ? 0 : got));
}

void TEdit::SetText(const Text& value)
{
    if (GetText() == value)
        return;
    if (!native_) {
        text_ = value;
        return;
    }
    if (!SetWindowTextW(native_->window.get(), Wide(value)))
        throw OSError(GetLastError());
}

TEdit::Native& TEdit::Handle()
{
    if (native_)
        return *native_;
    TForm::Native& form = Parent->Handle();
    const HWND window =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", Wide(text_),
                        WS_CHILD | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | (Visible ? WS_VISIBLE : 0), Left, Top, Width,
                        Height, form.Hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        throw OSError(GetLastError());
    std::unique_ptr<Native, NativeDeleter> native{new Native};
    native->window.reset(window);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font.get()), FALSE);
    // No limit of our own: 0 lifts the control's default one.
    SendMessageW(window, EM_SETLIMITTEXT, 0, 0);
    native_ = std::move(native);
    text_.clear();
    return *native_;
}

void TEdit::SelectAll()
{
    SendMessageW(Handle().window.get(), EM_SETSEL, 0, -1);
}

void TEdit::CopyToClipboard()
{
    FaultPoint("copy");
    const HWND window = Handle().window.get();
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const Text text = GetText();
    if (end > text.size())
        end = static_cast<DWORD>(text.size());
    if (start > end)
        start = end;
    PutTextOnClipboard(window, text.substr(start, end - start));
}
