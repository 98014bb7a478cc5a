// Loaded by the probe into the process that owns a window, because Wine
// keeps menus in the owning process: GetSystemMenu from any other process
// returns NULL there. The probe runs system_menu_state on a thread of its
// own in that process and reads the answer from the thread's exit code.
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
