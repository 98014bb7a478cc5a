// The smallest plain Win32 program with Tolvane's window and click, so that the
// benchmark can tell what Tolvane costs beyond what Windows (or Wine) itself costs.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <cwchar>

namespace {

constexpr int kClientWidth = 251;
constexpr int kClientHeight = 40;
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

const wchar_t kLine1[] = L"One Click Genera Nombre de Archivo!...";
const wchar_t kLine2[] = L"Ctrl V(Shirtf Insert) para Pegar File Name.";

HFONT g_font = nullptr;

void PutTimeOnClipboard(HWND hwnd)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[64];
    const int length = swprintf(text, 64, L"Bare %04u-%02u-%02u %02u.%02u.%02u", now.wYear, now.wMonth, now.wDay,
                                now.wHour, now.wMinute, now.wSecond);
    if (length < 0)
        return;

    // Another program (under Wine, the clipboard manager) may hold the
    // clipboard for a moment.
    BOOL opened = FALSE;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        if (attempt > 0)
            Sleep(25);
        opened = OpenClipboard(hwnd);
    }
    if (!opened)
        return;

    const SIZE_T bytes = (static_cast<SIZE_T>(length) + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory != nullptr) {
        void* data = GlobalLock(memory);
        if (data != nullptr) {
            CopyMemory(data, text, bytes);
            GlobalUnlock(memory);
            EmptyClipboard();
            if (SetClipboardData(CF_UNICODETEXT, memory) != nullptr)
                memory = nullptr;
        }
        if (memory != nullptr)
            GlobalFree(memory);
    }
    CloseClipboard();
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        HGDIOBJ old = SelectObject(hdc, g_font);
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
        TextOutW(hdc, 8, 0, kLine1, static_cast<int>(std::wcslen(kLine1)));
        TextOutW(hdc, 8, 21, kLine2, static_cast<int>(std::wcslen(kLine2)));
        SelectObject(hdc, old);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
        PutTimeOnClipboard(hwnd);
        ShowWindow(hwnd, SW_MINIMIZE);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow)
{
    g_font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WndProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"BareWindow";
    if (!RegisterClassExW(&wc))
        return 1;

    RECT rect = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&rect, kStyle, FALSE, WS_EX_TOPMOST);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Bare", kStyle, x, y, width, height, nullptr, nullptr,
                                hInstance, nullptr);
    if (hwnd == nullptr)
        return 1;
    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DeleteObject(g_font);
    return static_cast<int>(msg.wParam);
}
