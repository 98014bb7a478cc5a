/*
 * Works out a monitor's DPI and a window's outer size at a given DPI. Both functions look up the
 * newer system call by name once, keep the result in a static, and fall back to an older
 * system-wide call when the lookup or the call itself fails.
 */
#include "platform/windows/dpi.h"

#include "platform/windows/handles.h"
#include "platform/windows/libraries.h"

namespace {

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

constexpr int kEffectiveDpi = 0; // MDT_EFFECTIVE_DPI

// Windows 8.1 and later only.
HMODULE ShellCore()
{
    static const Module shcore{LoadSystemLibrary(L"shcore.dll")};
    return shcore.get();
}

int SystemDpi()
{
    const WindowDC screen(nullptr);
    return GetDeviceCaps(screen, LOGPIXELSY);
}

} // namespace

int MonitorDpi(HMONITOR monitor)
{
    static const auto getDpiForMonitor = Function<GetDpiForMonitorFn>(ShellCore(), "GetDpiForMonitor");
    UINT x = 0;
    UINT y = 0;
    // y starts at zero, so even a success that leaves it there falls back to the system DPI.
    if (getDpiForMonitor != nullptr && monitor != nullptr &&
        SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) && y != 0)
        return static_cast<int>(y);
    return SystemDpi();
}

void AdjustRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi)
{
    static const auto adjust =
        Function<AdjustWindowRectExForDpiFn>(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
    if (adjust != nullptr && adjust(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        return;
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}
