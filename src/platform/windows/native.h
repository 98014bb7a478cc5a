// The Win32 objects behind the layer's classes.
#pragma once

#include "platform/forms.h"
#include "platform/mouse.h"
#include "platform/windows/accessible.h"
#include "platform/windows/handles.h"

#include <utility>

struct TApplication::Native {
    Window window; // hidden, tool window, empty text: never on the taskbar
};

struct TForm::Native {
    enum class Part { None, Minimize, Close }; // of the styled frame's caption

    TForm& form;
    TFontDescription fontDescription;
    TColor color = clBtnFace;
    DWORD style = 0;
    DWORD exStyle = 0;
    int dpi = 96;
    int fontHeight = 0; // at the current DPI
    TMouseRouter mouse;
    bool frameActive = false;
    Part hotPart = Part::None;     // the styled frame's button under the pointer
    Part pressedPart = Part::None; // and the one being pressed
    Font font;
    Icon icon;
    Icon smallIcon;
    ClientAccessibility accessibility;
    Window window; // last: destroyed first, while the rest still exists

    explicit Native(TForm& owner) : form(owner) {}
    HWND Hwnd() const { return window.get(); }
};

struct TEdit::Native {
    Window window;
};

// Style colours are 0xRRGGBB; GDI wants 0x00BBGGRR.
inline COLORREF Rgb(std::uint32_t color)
{
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// The Win32 window procedure's error barrier: every exception that escapes
// the handling of a message goes to the application object.
template <class F>
LRESULT Guarded(F&& handle, LRESULT failed = 0)
{
    try {
        return std::forward<F>(handle)();
    } catch (...) {
        if (Application != nullptr)
            Application->HandleException(std::current_exception());
        return failed;
    }
}
