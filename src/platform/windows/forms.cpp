// Forms, labels and the application object over Win32.
#include "platform/backend.h"
#include "platform/regional.h"
#include "platform/themes.h"
#include "platform/windows/dpi.h"
#include "platform/windows/libraries.h"
#include "platform/windows/native.h"
#include "platform/windows/oserror.h"
#include "platform/windows/styleframe.h"

#include <windowsx.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr wchar_t kApplicationClass[] = L"TApplication";
constexpr UINT kPrepareControls = WM_APP + 1; // WM_APP + 2 is kAccessibleDefaultAction

HINSTANCE Instance()
{
    return GetModuleHandleW(nullptr);
}

COLORREF Resolve(TColor color)
{
    return (color & 0xFF000000) != 0 ? GetSysColor(static_cast<int>(color & 0xFF)) : color;
}

Font CreateFormFont(const TFontDescription& description, int height)
{
    return Font{CreateFontW(height, 0, 0, 0, (description.Style & fsBold) != 0 ? FW_BOLD : FW_NORMAL,
                            (description.Style & fsItalic) != 0, (description.Style & fsUnderline) != 0,
                            (description.Style & fsStrikeOut) != 0, static_cast<BYTE>(description.Charset),
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            Wide(Text(description.Name)))};
}

// An .ico file's first image as an icon of the given size; null if damaged.
Icon IconFromFile(std::string_view file, int size)
{
    const auto read16 = [&file](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1])
                                                                                << 8);
    };
    const auto read32 = [&read16](std::size_t at) { return read16(at) | read16(at + 2) << 16; };
    constexpr std::size_t kHeader = 6;
    constexpr std::size_t kEntry = 16;
    if (file.size() < kHeader + kEntry || read16(2) != 1 || read16(4) == 0)
        return nullptr;
    const std::size_t bytes = read32(kHeader + 8);
    const std::size_t offset = read32(kHeader + 12);
    if (offset > file.size() || bytes > file.size() - offset)
        return nullptr;
    // CreateIconFromResourceEx reads the image through a non-const pointer, and never writes it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    auto* image = reinterpret_cast<PBYTE>(const_cast<char*>(file.data() + offset));
    return Icon{
        CreateIconFromResourceEx(image, static_cast<DWORD>(bytes), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR)};
}

void SetClientSize(TForm::Native& native, int width, int height)
{
    RECT rect{0, 0, width, height};
    if (const TStyleData* style = TStyleManager::ActiveStyle()) {
        const RECT insets = StyledFrameInsets(*style, native.dpi);
        rect = {-insets.left, -insets.top, width + insets.right, height + insets.bottom};
    } else {
        AdjustRectForDpi(rect, native.style, native.exStyle, native.dpi);
    }
    SetWindowPos(native.Hwnd(), nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Labels take the size of their caption in the current font; the edit's
// height follows the font.
void AutoSize(TForm::Native& native, HWND window)
{
    const WindowDC dc(window);
    const Selection font(dc, native.font.get());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    for (TControl* control : native.form.Controls) {
        if (auto* label = dynamic_cast<TLabel*>(control)) {
            RECT rect{0, 0, 0, 0};
            DrawTextW(dc, Wide(label->Caption), -1, &rect, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
            label->Width = rect.right;
            label->Height = rect.bottom;
        } else if (auto* edit = dynamic_cast<TEdit*>(control)) {
            edit->Height = metrics.tmHeight + MulDiv(8, native.dpi, 96);
            if (TEdit::Native* edit_native = edit->HandleIfCreated()) {
                SendMessageW(edit_native->window.get(), WM_SETFONT, reinterpret_cast<WPARAM>(native.font.get()), TRUE);
                MoveWindow(edit_native->window.get(), edit->Left, edit->Top, edit->Width, edit->Height, TRUE);
            }
        }
    }
}

// Scales positions, sizes and the font from one DPI to another.
void ScaleControls(TForm::Native& native, int from, int to)
{
    for (TControl* control : native.form.Controls) {
        const int left = MulDiv(control->Left, to, from);
        const int top = MulDiv(control->Top, to, from);
        control->Width = MulDiv(control->Left + control->Width, to, from) - left;
        control->Height = MulDiv(control->Top + control->Height, to, from) - top;
        control->Left = left;
        control->Top = top;
    }
    native.fontHeight = MulDiv(native.fontHeight, to, from);
    native.font = CreateFormFont(native.fontDescription, native.fontHeight);
    native.dpi = to;
    AutoSize(native, native.Hwnd());
}

TPoint PointOf(LPARAM lParam)
{
    return TPoint{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

void Press(TForm::Native& native, HWND window, LPARAM lParam, bool doubleClick)
{
    SetCapture(window);
    native.mouse.Press(native.form, PointOf(lParam), doubleClick);
}

void Release(TForm::Native& native, HWND window, LPARAM lParam)
{
    // Taken before the capture ends: ending it cancels whatever press is pending.
    TMouseRouter pending = std::exchange(native.mouse, TMouseRouter{});
    if (GetCapture() == window)
        ReleaseCapture();
    RECT client;
    GetClientRect(window, &client);
    pending.Release(PointOf(lParam), TRect{client.left, client.top, client.right, client.bottom});
}

void Paint(TForm::Native& native, HWND window)
{
    PAINTSTRUCT paint;
    const HDC screen = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    // Painted off screen first, so the labels never flicker over the background.
    const MemoryDC dc(screen);
    const Bitmap bitmap{CreateCompatibleBitmap(screen, client.right, client.bottom)};
    const Selection target(dc, bitmap.get());
    // Under a custom style the style's colours replace the form's own.
    const TStyleData* style = TStyleManager::ActiveStyle();
    const Brush background{CreateSolidBrush(style != nullptr ? Rgb(style->Colors.Window) : Resolve(native.color))};
    FillRect(dc, &client, background.get());

    const Selection font(dc, native.font.get());
    SetBkMode(dc, TRANSPARENT);
    for (TControl* control : native.form.Controls) {
        auto* label = dynamic_cast<TLabel*>(control);
        if (label == nullptr || !label->Visible)
            continue;
        RECT rect{label->Left, label->Top, label->Left + label->Width, label->Top + label->Height};
        if (!label->Transparent) {
            const Brush fill{CreateSolidBrush(Resolve(label->Color))};
            FillRect(dc, &rect, fill.get());
        }
        if (style == nullptr)
            SetTextColor(dc, Resolve(native.fontDescription.Color));
        else
            SetTextColor(dc, Rgb(label->Enabled ? style->Colors.StaticText : style->Colors.StaticTextDisabled));
        DrawTextW(dc, Wide(label->Caption), -1, &rect, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_EXPANDTABS);
    }
    BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    EndPaint(window, &paint);
}

LRESULT HandleFormMessage(TForm::Native& native, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TForm& form = native.form;
    if (const std::optional<LRESULT> result = HandleStyledFrame(native, window, message, wParam, lParam))
        return *result;
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint(native, window);
        return 0;
    case WM_LBUTTONDOWN:
        Press(native, window, lParam, false);
        return 0;
    case WM_LBUTTONDBLCLK:
        Press(native, window, lParam, true);
        return 0;
    case WM_LBUTTONUP:
        Release(native, window, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        native.mouse.Cancel();
        return 0;
    case WM_ACTIVATE:
        // No control can take the focus, so the window keeps it itself.
        if (LOWORD(wParam) != WA_INACTIVE)
            SetFocus(window);
        return 0;
    case WM_ACTIVATEAPP:
        if (wParam != FALSE)
            Application->NoteRestored();
        break;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            Application->Minimize();
            return 0;
        case SC_MAXIMIZE:
            if ((native.style & WS_MAXIMIZEBOX) == 0)
                return 0;
            break;
        default:
            break;
        }
        break;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            form.WindowState = wsMinimized;
        } else {
            form.WindowState = wParam == SIZE_MAXIMIZED ? wsMaximized : wsNormal;
            Application->NoteRestored();
        }
        break;
    case WM_CLOSE:
        form.Close();
        return 0;
    case WM_DPICHANGED: {
        const int dpi = HIWORD(wParam);
        if (dpi != native.dpi)
            ScaleControls(native, native.dpi, dpi);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    case WM_ENDSESSION:
        if (wParam != FALSE)
            ExitProcess(0);
        return 0;
    case kPrepareControls:
        MakeDeferredControls(form);
        return 0;
    case WM_GETOBJECT:
        if (const std::optional<LRESULT> answer = native.accessibility.Answer(native, wParam, lParam))
            return *answer;
        break;
    case kAccessibleDefaultAction:
        ClientAccessibility::RunDefaultAction(form, wParam);
        return 0;
    case WM_DESTROY:
        native.accessibility.Close();
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* native = reinterpret_cast<TForm::Native*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY)
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (native == nullptr || message == WM_NCDESTROY)
        return DefWindowProcW(window, message, wParam, lParam);
    return Guarded([&] { return HandleFormMessage(*native, window, message, wParam, lParam); });
}

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTINGCHANGE && lParam != 0 && Application != nullptr && Application->UpdateFormatSettings &&
        std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"intl") == 0) {
        FormatSettings = ReadRegionalSettings();
        return 0;
    }
    if (message == WM_ENDSESSION && wParam != FALSE)
        ExitProcess(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClassOnce(const std::wstring& name, WNDPROC procedure, UINT style, HBRUSH background)
{
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    if (GetClassInfoExW(Instance(), name.c_str(), &known))
        return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = style;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = Instance();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name.c_str();
    windowClass.hIcon = LoadIconW(Instance(), L"MAINICON");
    if (RegisterClassExW(&windowClass) == 0)
        throw OSError(GetLastError());
}

TWindowState StartState()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) == 0)
        return wsNormal;
    if (startup.wShowWindow == SW_SHOWMAXIMIZED)
        return wsMaximized;
    if (startup.wShowWindow == SW_SHOWMINNOACTIVE)
        return wsMinimized;
    return wsNormal;
}

} // namespace

std::unique_ptr<TForm::Native, TForm::NativeDeleter> CreateNativeForm(TForm& form, const TFormDescription& description)
{
    std::unique_ptr<TForm::Native, TForm::NativeDeleter> native{new TForm::Native(form)};
    native->fontDescription = description.Font;
    native->fontHeight = description.Font.Height;
    native->color = description.Color;
    native->style = WS_CLIPCHILDREN;
    switch (description.BorderStyle) {
    case bsNone:
        native->style |= WS_POPUP;
        break;
    case bsSingle:
        native->style |= WS_CAPTION;
        break;
    case bsSizeable:
        native->style |= WS_CAPTION | WS_THICKFRAME;
        break;
    }
    if ((description.BorderIcons & biSystemMenu) != 0)
        native->style |= WS_SYSMENU;
    if ((description.BorderIcons & biMinimize) != 0)
        native->style |= WS_MINIMIZEBOX;
    if ((description.BorderIcons & biMaximize) != 0)
        native->style |= WS_MAXIMIZEBOX;

    const std::wstring className(description.ClassName.begin(), description.ClassName.end());
    RegisterClassOnce(className, FormProc, CS_DBLCLKS, nullptr);
    // With MainFormOnTaskBar the main form is unowned and has its own button.
    const bool ownButton = Application->MainFormOnTaskBar && Application->MainForm == &form;
    const HWND owner = ownButton ? nullptr : Application->Handle().window.get();

    RECT outer{0, 0, description.ClientWidth, description.ClientHeight};
    AdjustWindowRectEx(&outer, native->style, FALSE, native->exStyle);
    const HWND window = CreateWindowExW(native->exStyle, className.c_str(), Wide(form.Caption), native->style,
                                        description.Left, description.Top, outer.right - outer.left,
                                        outer.bottom - outer.top, owner, nullptr, Instance(), native.get());
    if (window == nullptr)
        throw OSError(GetLastError());
    native->window.reset(window);
    if (TStyleManager::ActiveStyle() != nullptr)
        LeaveFrameToStyle(window);

    if (description.FormStyle == fsStayOnTop)
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if ((description.BorderIcons & biMaximize) == 0)
        EnableMenuItem(GetSystemMenu(window, FALSE), SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
    if (!description.Icon.empty()) {
        native->icon = IconFromFile(description.Icon, GetSystemMetrics(SM_CXICON));
        native->smallIcon = IconFromFile(description.Icon, GetSystemMetrics(SM_CXSMICON));
        if (native->icon)
            SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(native->icon.get()));
    }

    native->font = CreateFormFont(native->fontDescription, native->fontHeight);
    AutoSize(*native, window);

    // Lengths of the description are for 96 DPI; below 96 they are kept.
    const int dpi = MonitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    if (dpi > 96)
        ScaleControls(*native, 96, dpi);
    SetClientSize(*native, MulDiv(description.ClientWidth, native->dpi, 96),
                  MulDiv(description.ClientHeight, native->dpi, 96));
    return native;
}

void TForm::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

void TApplication::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

// Windows announces changes of the regional settings; nothing to do here.
void BeforeUserAction() {}

TForm::~TForm()
{
    DestroyComponents(); // child windows go before their parent
}

void TForm::Show(TWindowState state)
{
    const HWND window = native_->Hwnd();
    if (Position == poDesktopCenter) {
        RECT outer;
        GetWindowRect(window, &outer);
        const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const TRect desktop{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                            top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        const TPoint at = DesktopCentre(outer.right - outer.left, outer.bottom - outer.top, desktop);
        SetWindowPos(window, nullptr, at.X, at.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Position = poDesigned;
    }
    const int command = state == wsMaximized ? SW_SHOWMAXIMIZED : state == wsMinimized ? SW_SHOWMINNOACTIVE : SW_SHOW;
    ShowWindow(window, command);
    UpdateWindow(window);
    // The hidden edit's window costs a click some 20 ms under Wine when it is
    // made on the first click; made once the window has painted, it costs
    // neither the start nor the click.
    PostMessageW(window, kPrepareControls, 0, 0);
}

void TForm::Close()
{
    if (Application != nullptr && Application->MainForm == this)
        Application->Terminate();
    else
        ShowWindow(native_->Hwnd(), SW_HIDE);
}

TApplication::TApplication() : TComponent(nullptr), native_(new Native)
{
    RegisterClassOnce(kApplicationClass, ApplicationProc, 0, nullptr);
    const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kApplicationClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, Instance(), nullptr);
    if (window == nullptr)
        throw OSError(GetLastError());
    native_->window.reset(window);
}

TApplication::~TApplication()
{
    DestroyComponents();
}

void TApplication::Initialize() {}

void TApplication::Run()
{
    if (MainForm != nullptr)
        MainForm->Show(StartState());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void TApplication::Terminate()
{
    PostQuitMessage(0);
}

void TApplication::Minimize()
{
    if (minimized_)
        return;
    minimized_ = true;
    if (MainForm != nullptr)
        ShowWindow(MainForm->Handle().Hwnd(), SW_MINIMIZE);
}

void TApplication::HandleException(std::exception_ptr error)
{
    bool silent = false;
    const Text message = InnermostMessage(std::move(error), silent);
    if (silent)
        return;
    HWND owner = GetActiveWindow();
    if (owner == nullptr && MainForm != nullptr)
        owner = MainForm->Handle().Hwnd();
    MessageBoxW(owner, Wide(message), Wide(Title), MB_OK | MB_ICONERROR);
}

int RunProgram(void (*mainBlock)())
{
    // DLLs come from the system directory only, never from the current or
    // the program's folder, where anyone could have put one.
    RestrictDllSearch();
    FormatSettings = ReadRegionalSettings();
    const std::optional<Text> failure = RunMainBlock(mainBlock);
    if (!failure)
        return 0;
    MessageBoxW(nullptr, Wide(*failure), L"Application Error", MB_OK | MB_ICONERROR);
    return 1;
}
