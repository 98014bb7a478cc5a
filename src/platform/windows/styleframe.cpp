#include "platform/windows/styleframe.h"

#include "platform/themes.h"
#include "platform/windows/libraries.h"
#include "platform/windows/oserror.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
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

using Part = TForm::Native::Part;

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
        void operator()(HDC dc) const { ReleaseDC(window, dc); }
    };
    const std::unique_ptr<std::remove_pointer_t<HDC>, Release> release{screen, Release{window}};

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
        if (native.hotPart == part) {
            const bool pressed = native.pressedPart == part;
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

struct FrameMessage {
    TForm::Native& native;
    HWND window;
    const TStyleData& style;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::optional<LRESULT> FitClientArea(const FrameMessage& frame)
{
    if (frame.message != WM_NCCALCSIZE)
        return std::nullopt;
    auto* rect = reinterpret_cast<RECT*>(frame.lParam); // the first rectangle either way
    const RECT insets = StyledFrameInsets(frame.style, frame.native.dpi);
    rect->left += insets.left;
    rect->top += insets.top;
    rect->right -= insets.right;
    rect->bottom -= insets.bottom;
    return 0;
}

std::optional<LRESULT> Paint(const FrameMessage& frame)
{
    switch (frame.message) {
    case WM_NCPAINT:
        PaintFrame(frame.native, frame.window, frame.style);
        return 0;
    case WM_NCACTIVATE: {
        frame.native.frameActive = frame.wParam != FALSE;
        // -1 keeps Windows from drawing its own caption over ours, but a
        // visual style ignores it.
        const LRESULT result = DefaultUnseen(frame.window, WM_NCACTIVATE, frame.wParam, -1);
        PaintFrame(frame.native, frame.window, frame.style);
        return result;
    }
    case WM_SETTEXT:
    case WM_SETICON: {
        const LRESULT result = DefaultUnseen(frame.window, frame.message, frame.wParam, frame.lParam);
        PaintFrame(frame.native, frame.window, frame.style);
        return result;
    }
    case kThemedCaptionPaint:
    case kThemedFramePaint:
        return 0;
    default:
        return std::nullopt;
    }
}

std::optional<LRESULT> HitTest(const FrameMessage& frame)
{
    if (frame.message != WM_NCHITTEST)
        return std::nullopt;
    const FrameLayout layout = Layout(frame.native, frame.window, frame.style);
    const POINT point = WindowPoint(frame.window, frame.lParam);
    RECT client;
    GetClientRect(frame.window, &client);
    MapWindowPoints(frame.window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const POINT screen{GET_X_LPARAM(frame.lParam), GET_Y_LPARAM(frame.lParam)};
    if (PtInRect(&client, screen))
        return HTCLIENT;
    switch (PartAt(layout, point)) {
    case Part::Close:
        return HTCLOSE;
    case Part::Minimize:
        return HTMINBUTTON;
    case Part::None:
        break;
    }
    if (PtInRect(&layout.icon, point))
        return HTSYSMENU;
    if (PtInRect(&layout.caption, point))
        return HTCAPTION;
    if (PtInRect(&layout.window, point))
        return HTBORDER; // no sizing edges
    return HTNOWHERE;
}

std::optional<LRESULT> OpenSystemMenu(const FrameMessage& frame)
{
    const auto command = frame.wParam & 0xFFF0;
    switch (frame.message) {
    case WM_NCLBUTTONDOWN:
        if (frame.wParam != HTSYSMENU)
            return std::nullopt;
        break;
    case WM_NCRBUTTONUP:
        if (frame.wParam != HTCAPTION && frame.wParam != HTSYSMENU)
            return std::nullopt;
        ShowSystemMenu(frame.native, frame.window, POINT{GET_X_LPARAM(frame.lParam), GET_Y_LPARAM(frame.lParam)});
        return 0;
    case WM_SYSCOMMAND:
        // Alt+Space, or a program asking for the menu as a click would.
        if (command != SC_MOUSEMENU && (command != SC_KEYMENU || frame.lParam != VK_SPACE))
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    ShowSystemMenu(frame.native, frame.window, SystemMenuPlace(frame.native, frame.window, frame.style));
    return 0;
}

void ShowHot(TForm::Native& native, HWND window, Part hot)
{
    if (native.hotPart != hot) {
        native.hotPart = hot;
        Repaint(native, window);
    }
}

// Pressed caption buttons are tracked by us: Windows would draw its own
// buttons while one is held.
std::optional<LRESULT> TrackButtons(const FrameMessage& frame)
{
    TForm::Native& native = frame.native;
    switch (frame.message) {
    case WM_NCMOUSEMOVE: {
        const Part part = PartAt(Layout(native, frame.window, frame.style), WindowPoint(frame.window, frame.lParam));
        if (native.hotPart != part) {
            native.hotPart = part;
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, frame.window, 0};
            TrackMouseEvent(&track);
            Repaint(native, frame.window);
        }
        return std::nullopt;
    }
    case WM_NCMOUSELEAVE:
        if (native.pressedPart == Part::None)
            ShowHot(native, frame.window, Part::None);
        return std::nullopt;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        if (frame.wParam != HTMINBUTTON && frame.wParam != HTCLOSE)
            return std::nullopt;
        native.pressedPart = frame.wParam == HTCLOSE ? Part::Close : Part::Minimize;
        native.hotPart = native.pressedPart;
        SetCapture(frame.window);
        Repaint(native, frame.window);
        return 0;
    case WM_MOUSEMOVE: {
        if (native.pressedPart == Part::None)
            return std::nullopt;
        POINT point{GET_X_LPARAM(frame.lParam), GET_Y_LPARAM(frame.lParam)};
        ClientToScreen(frame.window, &point);
        const Part part =
            PartAt(Layout(native, frame.window, frame.style), WindowPoint(frame.window, MAKELPARAM(point.x, point.y)));
        ShowHot(native, frame.window, part == native.pressedPart ? part : Part::None);
        return 0;
    }
    case WM_LBUTTONUP: {
        if (native.pressedPart == Part::None)
            return std::nullopt;
        const Part pressed = std::exchange(native.pressedPart, Part::None);
        const bool inside = native.hotPart == pressed;
        native.hotPart = Part::None;
        ReleaseCapture();
        Repaint(native, frame.window);
        if (inside)
            PostMessageW(frame.window, WM_SYSCOMMAND, pressed == Part::Close ? SC_CLOSE : SC_MINIMIZE, 0);
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (native.pressedPart != Part::None) {
            native.pressedPart = Part::None;
            native.hotPart = Part::None;
            Repaint(native, frame.window);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

RECT StyledFrameInsets(const TStyleData& style, int dpi)
{
    const int border = std::max(1, Scaled(style.BorderWidth, dpi));
    return RECT{border, border + Scaled(style.CaptionHeight, dpi), border, border};
}

void LeaveFrameToStyle(HWND window)
{
    static const auto setAttribute = Function<DwmSetWindowAttributeFn>(DesktopWindowManager(), "DwmSetWindowAttribute");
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

std::optional<LRESULT> HandleStyledFrame(TForm::Native& native, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const TStyleData* style = TStyleManager::ActiveStyle();
    if (style == nullptr)
        return std::nullopt;
    if (message == WM_DWMCOMPOSITIONCHANGED) {
        LeaveFrameToStyle(window);
        return std::nullopt;
    }
    if (IsIconic(window))
        return std::nullopt;
    const FrameMessage frame{native, window, *style, message, wParam, lParam};
    // Each takes its own messages only, so the order does not matter.
    for (const auto handler : {FitClientArea, Paint, HitTest, OpenSystemMenu, TrackButtons}) {
        if (const std::optional<LRESULT> result = handler(frame))
            return result;
    }
    return std::nullopt;
}
