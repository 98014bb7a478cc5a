#include "platform/windows/styleframe.h"

#include "platform/themes.h"
#include "platform/windows/libraries.h"
#include "platform/windows/oserror.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

namespace {

// What uxtheme sends to draw the themed caption and frame; the SDK gives
// them no names.
constexpr UINT kThemedCaptionPaint = 0x00AE;
constexpr UINT kThemedFramePaint = 0x00AF;

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

HMODULE DesktopWindowManager()
{
    static const Module dwmapi{LoadSystemLibrary(L"dwmapi.dll")};
    return dwmapi.get();
}

// While it lives the window counts as hidden, so nothing that DefWindowProc
// paints of the standard caption reaches the screen; ours is painted after.
class HiddenFromDefaultPainting {
public:
    explicit HiddenFromDefaultPainting(HWND window)
        : window_(window), wasVisible_((GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0)
    {
        if (wasVisible_)
            SetVisibleStyle(false);
    }
    ~HiddenFromDefaultPainting()
    {
        if (wasVisible_ && IsWindow(window_))
            SetVisibleStyle(true);
    }
    HiddenFromDefaultPainting(const HiddenFromDefaultPainting&) = delete;
    HiddenFromDefaultPainting& operator=(const HiddenFromDefaultPainting&) = delete;

private:
    void SetVisibleStyle(bool visible) const
    {
        const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
        SetWindowLongPtrW(window_, GWL_STYLE, visible ? style | WS_VISIBLE : style & ~LONG_PTR{WS_VISIBLE});
    }

    HWND window_;
    bool wasVisible_;
};

LRESULT DefaultUnseen(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HiddenFromDefaultPainting hidden(window);
    return DefWindowProcW(window, message, wParam, lParam);
}

int Scaled(int value, int dpi)
{
    return MulDiv(value, dpi, 96);
}

struct FrameLayout {
    RECT window; // in window coordinates: (0, 0) is the window's top left
    RECT caption;
    RECT icon;
    RECT text;
    RECT minimize;
    RECT close;
};

FrameLayout Layout(const TForm::Native& native, HWND window, const TStyleData& style)
{
    RECT outer;
    GetWindowRect(window, &outer);
    OffsetRect(&outer, -outer.left, -outer.top);
    const RECT insets = StyledFrameInsets(style, native.dpi);
    FrameLayout layout{};
    layout.window = outer;
    layout.caption = {insets.left, insets.left, outer.right - insets.right, insets.top};
    const int height = layout.caption.bottom - layout.caption.top;
    const int buttonWidth = Scaled(46, native.dpi);
    int right = layout.caption.right;
    layout.close = {right - buttonWidth, layout.caption.top, right, layout.caption.bottom};
    right -= buttonWidth;
    if ((native.style & WS_MINIMIZEBOX) != 0) {
        layout.minimize = {right - buttonWidth, layout.caption.top, right, layout.caption.bottom};
        right -= buttonWidth;
    }
    const int iconSize = GetSystemMetrics(SM_CXSMICON) * native.dpi / 96;
    const int iconLeft = layout.caption.left + Scaled(8, native.dpi);
    const int iconTop = layout.caption.top + (height - iconSize) / 2;
    layout.icon = {iconLeft, iconTop, iconLeft + iconSize, iconTop + iconSize};
    layout.text = {layout.icon.right + Scaled(6, native.dpi), layout.caption.top, right, layout.caption.bottom};
    return layout;
}

enum class Part { None, Minimize, Close };

Part PartAt(const FrameLayout& layout, POINT point)
{
    if (PtInRect(&layout.close, point))
        return Part::Close;
    if (PtInRect(&layout.minimize, point))
        return Part::Minimize;
    return Part::None;
}

POINT WindowPoint(HWND window, LPARAM screen)
{
    RECT outer;
    GetWindowRect(window, &outer);
    return POINT{GET_X_LPARAM(screen) - outer.left, GET_Y_LPARAM(screen) - outer.top};
}

void DrawGlyph(HDC dc, const RECT& button, Part part, COLORREF color, int dpi)
{
    const int size = Scaled(10, dpi);
    const int x = (button.left + button.right - size) / 2;
    const int y = (button.top + button.bottom - size) / 2;
    const GdiObject<HPEN> pen{CreatePen(PS_SOLID, std::max(1, Scaled(1, dpi)), color)};
    const Selection selected(dc, pen.get());
    if (part == Part::Minimize) {
        MoveToEx(dc, x, y + size / 2, nullptr);
        LineTo(dc, x + size, y + size / 2);
    } else {
        MoveToEx(dc, x, y, nullptr);
        LineTo(dc, x + size + 1, y + size + 1);
        MoveToEx(dc, x + size, y, nullptr);
        LineTo(dc, x - 1, y + size + 1);
    }
}

void PaintFrame(TForm::Native& native, HWND window, const TStyleData& style)
{
    const FrameLayout layout = Layout(native, window, style);
    const bool active = native.frameActive;
    const HDC screen = GetWindowDC(window);
    if (screen == nullptr)
        return;
    struct Release {
        HWND window;
        HDC dc;
        ~Release() { ReleaseDC(window, dc); }
    } release{window, screen};

    // Drawn off screen and copied around the client area only.
    const int width = layout.window.right;
    const int height = layout.window.bottom;
    const MemoryDC dc(screen);
    const Bitmap bitmap{CreateCompatibleBitmap(screen, width, height)};
    const Selection target(dc, bitmap.get());

    const Brush border{CreateSolidBrush(Rgb(style.Colors.Border))};
    FillRect(dc, &layout.window, border.get());
    const Brush bar{CreateSolidBrush(Rgb(active ? style.Colors.Caption : style.Colors.CaptionInactive))};
    FillRect(dc, &layout.caption, bar.get());

    const auto paintButton = [&](Part part, const RECT& rect) {
        if (IsRectEmpty(&rect))
            return;
        if (native.hotPart == static_cast<int>(part)) {
            const bool pressed = native.pressedPart == static_cast<int>(part);
            const std::uint32_t color = part == Part::Close ? style.Colors.CloseHot
                                        : pressed           ? style.Colors.ButtonPressed
                                                            : style.Colors.ButtonHot;
            const Brush hot{CreateSolidBrush(Rgb(color))};
            FillRect(dc, &rect, hot.get());
        }
        DrawGlyph(dc, rect, part, Rgb(active ? style.Colors.Glyph : style.Colors.CaptionTextInactive), native.dpi);
    };
    paintButton(Part::Minimize, layout.minimize);
    paintButton(Part::Close, layout.close);

    const HICON icon = native.smallIcon ? native.smallIcon.get() : native.icon.get();
    if (icon != nullptr)
        DrawIconEx(dc, layout.icon.left, layout.icon.top, icon, layout.icon.right - layout.icon.left,
                   layout.icon.bottom - layout.icon.top, 0, nullptr, DI_NORMAL);

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfCaptionFont.lfHeight = -Scaled(12, native.dpi);
    metrics.lfCaptionFont.lfWeight = FW_NORMAL;
    const Font captionFont{CreateFontIndirectW(&metrics.lfCaptionFont)};
    const Selection font(dc, captionFont.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, Rgb(active ? style.Colors.CaptionText : style.Colors.CaptionTextInactive));
    RECT text = layout.text;
    DrawTextW(dc, Wide(native.form.Caption), -1, &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);

    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT outer;
    GetWindowRect(window, &outer);
    OffsetRect(&client, origin.x - outer.left, origin.y - outer.top);
    ExcludeClipRect(screen, client.left, client.top, client.right, client.bottom);
    BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
}

// The system menu opened by us: DefWindowProc's own opens below a standard
// caption, over the lower part of ours, and the setting of its items'
// states paints the standard caption buttons.
void ShowSystemMenu(const TForm::Native& native, HWND window, POINT screen)
{
    const HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == nullptr)
        return;
    {
        const HiddenFromDefaultPainting hidden(window);
        const bool zoomed = IsZoomed(window) != FALSE;
        const auto enable = [menu](UINT command, bool enabled) {
            EnableMenuItem(menu, command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
        };
        enable(SC_RESTORE, zoomed);
        enable(SC_MOVE, !zoomed);
        enable(SC_SIZE, (native.style & WS_THICKFRAME) != 0 && !zoomed);
        enable(SC_MINIMIZE, (native.style & WS_MINIMIZEBOX) != 0);
        enable(SC_MAXIMIZE, (native.style & WS_MAXIMIZEBOX) != 0 && !zoomed);
    }
    constexpr UINT kFlags = TPM_LEFTALIGN | TPM_LEFTBUTTON | TPM_RIGHTBUTTON | TPM_RETURNCMD;
    const int command = static_cast<int>(TrackPopupMenu(menu, kFlags, screen.x, screen.y, 0, window, nullptr));
    if (command != 0)
        PostMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(command), 0);
}

// Below the caption bar at its left, where Windows opens it from the icon or
// the keyboard.
POINT SystemMenuPlace(const TForm::Native& native, HWND window, const TStyleData& style)
{
    const FrameLayout layout = Layout(native, window, style);
    RECT outer;
    GetWindowRect(window, &outer);
    return POINT{outer.left + layout.caption.left, outer.top + layout.caption.bottom};
}

void Repaint(TForm::Native& native, HWND window)
{
    if (const TStyleData* style = TStyleManager::ActiveStyle())
        PaintFrame(native, window, *style);
}

} // namespace

RECT StyledFrameInsets(const TStyleData& style, int dpi)
{
    const int border = std::max(1, Scaled(style.BorderWidth, dpi));
    return RECT{border, border + Scaled(style.CaptionHeight, dpi), border, border};
}

void LeaveFrameToStyle(HWND window)
{
    static const auto setAttribute =
        Function<DwmSetWindowAttributeFn>(DesktopWindowManager(), "DwmSetWindowAttribute");
    if (setAttribute == nullptr)
        return;
    // From Vista to 10 the compositor draws the standard frame and caption
    // over a window's own, or gives a window that paints its own the basic
    // frame; with its rendering of the non-client area off, the frame we
    // paint is the one seen. It fails while composition is off (Vista and 7
    // only), so it is made again whenever composition comes back.
    const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
    setAttribute(window, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
}

bool HandleStyledFrame(TForm::Native& native, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result)
{
    const TStyleData* style = TStyleManager::ActiveStyle();
    if (style == nullptr)
        return false;
    if (message == WM_DWMCOMPOSITIONCHANGED) {
        LeaveFrameToStyle(window);
        return false;
    }
    if (IsIconic(window))
        return false;
    switch (message) {
    case WM_NCCALCSIZE: {
        auto* rect = reinterpret_cast<RECT*>(lParam); // the first rectangle either way
        const RECT insets = StyledFrameInsets(*style, native.dpi);
        rect->left += insets.left;
        rect->top += insets.top;
        rect->right -= insets.right;
        rect->bottom -= insets.bottom;
        result = 0;
        return true;
    }
    case WM_NCPAINT:
        PaintFrame(native, window, *style);
        result = 0;
        return true;
    case WM_NCACTIVATE:
        native.frameActive = wParam != FALSE;
        // -1 keeps Windows from drawing its own caption over ours, but a
        // visual style ignores it.
        result = DefaultUnseen(window, WM_NCACTIVATE, wParam, -1);
        PaintFrame(native, window, *style);
        return true;
    case WM_SETTEXT:
    case WM_SETICON:
        result = DefaultUnseen(window, message, wParam, lParam);
        PaintFrame(native, window, *style);
        return true;
    case kThemedCaptionPaint:
    case kThemedFramePaint:
        result = 0;
        return true;
    case WM_NCHITTEST: {
        const FrameLayout layout = Layout(native, window, *style);
        const POINT point = WindowPoint(window, lParam);
        RECT client;
        GetClientRect(window, &client);
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
        const POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (PtInRect(&client, screen))
            result = HTCLIENT;
        else if (PartAt(layout, point) == Part::Close)
            result = HTCLOSE;
        else if (PartAt(layout, point) == Part::Minimize)
            result = HTMINBUTTON;
        else if (PtInRect(&layout.icon, point))
            result = HTSYSMENU;
        else if (PtInRect(&layout.caption, point))
            result = HTCAPTION;
        else if (PtInRect(&layout.window, point))
            result = HTBORDER; // no sizing edges
        else
            result = HTNOWHERE;
        return true;
    }
    case WM_NCMOUSEMOVE: {
        const Part part = PartAt(Layout(native, window, *style), WindowPoint(window, lParam));
        if (native.hotPart != static_cast<int>(part)) {
            native.hotPart = static_cast<int>(part);
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, window, 0};
            TrackMouseEvent(&track);
            Repaint(native, window);
        }
        return false;
    }
    case WM_NCMOUSELEAVE:
        if (native.pressedPart == 0 && native.hotPart != 0) {
            native.hotPart = 0;
            Repaint(native, window);
        }
        return false;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        if (message == WM_NCLBUTTONDOWN && wParam == HTSYSMENU) {
            ShowSystemMenu(native, window, SystemMenuPlace(native, window, *style));
            result = 0;
            return true;
        }
        if (wParam == HTMINBUTTON || wParam == HTCLOSE) {
            // Tracked by us: Windows would draw its own buttons while pressed.
            native.pressedPart = static_cast<int>(wParam == HTCLOSE ? Part::Close : Part::Minimize);
            native.hotPart = native.pressedPart;
            SetCapture(window);
            Repaint(native, window);
            result = 0;
            return true;
        }
        return false;
    case WM_NCRBUTTONUP:
        if (wParam == HTCAPTION || wParam == HTSYSMENU) {
            ShowSystemMenu(native, window, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            result = 0;
            return true;
        }
        return false;
    case WM_SYSCOMMAND:
        // Alt+Space, or a program asking for the menu as a click would.
        if ((wParam & 0xFFF0) == SC_MOUSEMENU || ((wParam & 0xFFF0) == SC_KEYMENU && lParam == VK_SPACE)) {
            ShowSystemMenu(native, window, SystemMenuPlace(native, window, *style));
            result = 0;
            return true;
        }
        return false;
    case WM_MOUSEMOVE:
        if (native.pressedPart != 0) {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(window, &point);
            const Part part = PartAt(Layout(native, window, *style), WindowPoint(window, MAKELPARAM(point.x, point.y)));
            const int hot = part == static_cast<Part>(native.pressedPart) ? native.pressedPart : 0;
            if (hot != native.hotPart) {
                native.hotPart = hot;
                Repaint(native, window);
            }
            result = 0;
            return true;
        }
        return false;
    case WM_LBUTTONUP:
        if (native.pressedPart != 0) {
            const int pressed = std::exchange(native.pressedPart, 0);
            const bool inside = native.hotPart == pressed;
            native.hotPart = 0;
            ReleaseCapture();
            Repaint(native, window);
            if (inside)
                PostMessageW(window, WM_SYSCOMMAND, pressed == static_cast<int>(Part::Close) ? SC_CLOSE : SC_MINIMIZE, 0);
            result = 0;
            return true;
        }
        return false;
    case WM_CAPTURECHANGED:
        if (native.pressedPart != 0) {
            native.pressedPart = 0;
            native.hotPart = 0;
            Repaint(native, window);
        }
        return false;
    }
    return false;
}
