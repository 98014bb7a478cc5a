// Loaded by the probe into the process that owns a window, for what Wine
// answers only there: it keeps menus in the owning process (GetSystemMenu
// from any other process returns NULL), and GetDpiForWindow from another
// process tells the DPI of the prefix's desktop process, not the one the
// window's own process read at its start. The probe runs these functions on
// a thread of its own in that process and reads the thread's exit code.
#include <windows.h>

namespace {

constexpr DWORD kHasMenu = 1;
constexpr DWORD kMaximizePresent = 2;
constexpr DWORD kMaximizeGrayed = 4;
constexpr DWORD kMinimizePresent = 8;
constexpr DWORD kMinimizeGrayed = 16;

DWORD item_state(HMENU menu, UINT command, DWORD present, DWORD grayed) {
    UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1)) return 0;
    return present | ((state & (MF_GRAYED | MF_DISABLED)) ? grayed : 0);
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI system_menu_state(void* window) {
    HMENU menu = GetSystemMenu(static_cast<HWND>(window), FALSE);
    if (!menu) return 0;
    return kHasMenu | item_state(menu, SC_MAXIMIZE, kMaximizePresent, kMaximizeGrayed) |
           item_state(menu, SC_MINIMIZE, kMinimizePresent, kMinimizeGrayed);
}

// (DWORD)-1 when the system has no GetDpiForWindow.
extern "C" __declspec(dllexport) DWORD WINAPI window_dpi(void* window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    auto get = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return get ? get(static_cast<HWND>(window)) : static_cast<DWORD>(-1);
}
