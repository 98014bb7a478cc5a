// What the probe reads of windows: finding one by its caption, its facts
// and its children's as JSON, the list of top-level windows, waiting for one
// to go.
#include "commands.h"
#include "owner_process.h"

#include <vector>

namespace probe {

std::wstring caption_of(HWND hwnd)
{
    std::vector<wchar_t> buffer(4096);
    int length = GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
    return {buffer.data(), static_cast<size_t>(length > 0 ? length : 0)};
}

// Controls such as edits keep their text themselves, so it is asked for.
std::wstring control_text(HWND hwnd)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, step_ms(), &length))
        return caption_of(hwnd);
    std::vector<wchar_t> buffer(length + 1);
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                             step_ms(), &copied))
        return caption_of(hwnd);
    return {buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1};
}

std::wstring class_of(HWND hwnd)
{
    wchar_t buffer[256];
    int length = GetClassNameW(hwnd, buffer, 256);
    return {buffer, static_cast<size_t>(length > 0 ? length : 0)};
}

struct Search {
    std::wstring caption;
    HWND found = nullptr;
};

BOOL CALLBACK match_caption(HWND hwnd, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    if (caption_of(hwnd) != search->caption)
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND find_window(const std::wstring& caption)
{
    Search search{caption};
    EnumWindows(match_caption, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND require_window(const wchar_t* caption)
{
    HWND hwnd = find_window(caption);
    if (!hwnd)
        throw Failure{"no top-level window with caption \"" + utf8(caption) + "\""};
    return hwnd;
}

HWND wait_for_window(const wchar_t* caption, DWORD timeout_ms)
{
    HWND hwnd = nullptr;
    if (!wait_for([&] { return (hwnd = find_window(caption)) != nullptr; }, timeout_ms, kPollMs))
        throw Failure{"timed out waiting for a window with caption \"" + utf8(caption) + "\""};
    return hwnd;
}

long long window_dpi(HWND hwnd)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    auto get = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return get ? static_cast<long long>(get(hwnd)) : -1;
}

struct SystemMenuState {
    int maximize_grayed = -1; // -1: unknown or no such item; 0: enabled; 1: grayed
    int minimize_grayed = -1;
};

std::wstring file_name_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring module_path(HMODULE module)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size())
            return {buffer.data(), length};
        buffer.resize(buffer.size() * 2);
    }
}

SystemMenuState system_menu_state(OwnerProcess& owner)
{
    SystemMenuState result;
    auto bits = owner.call(HookCall::system_menu_state);
    if (!bits || !(*bits & kHasMenu))
        return result;
    if (*bits & kMaximizePresent)
        result.maximize_grayed = (*bits & kMaximizeGrayed) ? 1 : 0;
    if (*bits & kMinimizePresent)
        result.minimize_grayed = (*bits & kMinimizeGrayed) ? 1 : 0;
    return result;
}

std::string tristate(int value)
{
    return value < 0 ? "null" : value ? "true" : "false";
}

RECT screen_rect_of_client(HWND hwnd)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT corners[2] = {{client.left, client.top}, {client.right, client.bottom}};
    ClientToScreen(hwnd, &corners[0]);
    ClientToScreen(hwnd, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

GUITHREADINFO gui_of_thread(DWORD thread)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info))
        info = GUITHREADINFO{};
    return info;
}

HWND focus_of_thread(DWORD thread)
{
    return gui_of_thread(thread).hwndFocus;
}

BOOL CALLBACK collect_child(HWND hwnd, LPARAM context)
{
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    return TRUE;
}

std::string children_json(HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows(parent, collect_child, reinterpret_cast<LPARAM>(&children));
    std::string out = "[";
    for (HWND child : children) {
        if (out.size() > 1)
            out += ", ";
        RECT rect{};
        GetWindowRect(child, &rect);
        out += JsonObject()
                   .unsigned_number("hwnd", handle_number(child))
                   .unsigned_number("parent", handle_number(GetParent(child)))
                   .text("class", class_of(child))
                   .number("id", GetDlgCtrlID(child))
                   .unsigned_number("style", static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)))
                   .flag("visible", IsWindowVisible(child))
                   .flag("enabled", IsWindowEnabled(child))
                   .rect("rect", rect)
                   .text("text", control_text(child))
                   .str();
    }
    return out + "]";
}

std::string info_json(HWND hwnd)
{
    DWORD pid = 0;
    DWORD thread = GetWindowThreadProcessId(hwnd, &pid);
    auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    auto exstyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    RECT window{};
    GetWindowRect(hwnd, &window);
    RECT client{};
    GetClientRect(hwnd, &client);
    const GUITHREADINFO gui = gui_of_thread(thread);
    HWND focus = gui.hwndFocus;
    OwnerProcess owner(hwnd);
    SystemMenuState menu = system_menu_state(owner);
    auto owner_dpi = owner.call(HookCall::window_dpi);
    return JsonObject()
        .unsigned_number("hwnd", handle_number(hwnd))
        .number("pid", pid)
        .rect("window_rect", window)
        .rect("client_rect_screen", screen_rect_of_client(hwnd))
        .numbers("client_size", {client.right - client.left, client.bottom - client.top})
        .unsigned_number("style", style)
        .unsigned_number("exstyle", exstyle)
        .flag("has_caption", (style & WS_CAPTION) == WS_CAPTION)
        .flag("has_sysmenu", style & WS_SYSMENU)
        .flag("has_minbox", style & WS_MINIMIZEBOX)
        .flag("has_maxbox", style & WS_MAXIMIZEBOX)
        .flag("has_thickframe", style & WS_THICKFRAME)
        .flag("topmost", exstyle & WS_EX_TOPMOST)
        .flag("iconic", IsIconic(hwnd))
        .flag("zoomed", IsZoomed(hwnd))
        .flag("visible", IsWindowVisible(hwnd))
        .flag("enabled", IsWindowEnabled(hwnd))
        .unsigned_number("owner", handle_number(GetWindow(hwnd, GW_OWNER)))
        .raw("sysmenu_maximize_grayed", tristate(menu.maximize_grayed))
        .raw("sysmenu_minimize_grayed", tristate(menu.minimize_grayed))
        .number("dpi", window_dpi(hwnd))
        .number("dpi_in_owner", owner_dpi ? static_cast<long long>(static_cast<int>(*owner_dpi)) : -1)
        .unsigned_number("focus", handle_number(focus))
        .flag("focus_is_window", focus == hwnd)
        .flag("foreground", GetForegroundWindow() == hwnd)
        .flag("capture_is_window", gui.hwndCapture == hwnd)
        .text("class_name", class_of(hwnd))
        .text("caption", caption_of(hwnd))
        .raw("children", children_json(hwnd))
        .str();
}

BOOL CALLBACK collect_top_level(HWND hwnd, LPARAM context)
{
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    return TRUE;
}

int command_list()
{
    std::vector<HWND> windows;
    EnumWindows(collect_top_level, reinterpret_cast<LPARAM>(&windows));
    std::string out = "{\"windows\": [";
    bool first = true;
    for (HWND hwnd : windows) {
        if (!first)
            out += ", ";
        first = false;
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        RECT rect{};
        GetWindowRect(hwnd, &rect);
        out += JsonObject()
                   .unsigned_number("hwnd", handle_number(hwnd))
                   .number("pid", pid)
                   .flag("visible", IsWindowVisible(hwnd))
                   .rect("rect", rect)
                   .unsigned_number("exstyle", static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)))
                   .unsigned_number("owner", handle_number(GetWindow(hwnd, GW_OWNER)))
                   .text("class_name", class_of(hwnd))
                   .text("caption", caption_of(hwnd))
                   .str();
    }
    print_line(out + "]}");
    return 0;
}

int command_wait_gone(const wchar_t* caption, DWORD timeout_ms)
{
    if (!wait_for([&] { return find_window(caption) == nullptr; }, timeout_ms, kPollMs))
        throw Failure{"timed out waiting for \"" + utf8(caption) + "\" to go away"};
    print_line("{\"gone\": true}");
    return 0;
}

} // namespace probe
