// Looks at and drives the windows of another process for the end-to-end
// tests, which run on Linux and so cannot call Win32 themselves. Each
// command prints one line of JSON on stdout and exits 0, or prints a message
// on stderr and exits nonzero (1: failed or timed out, 2: bad usage).
//
//   probe find <caption> [timeout_ms]
//   probe info <caption>
//   probe list
//   probe wait-gone <caption> [timeout_ms]
//   probe run <exe> [args...]
//   probe hold-clipboard <ms>
//   probe clipboard-text [patience_ms]
//   probe send-dpichanged <caption> <dpi> <left> <top> <right> <bottom>
//   probe post <caption> <msg> <wparam> <lparam>
//   probe send <caption> <msg> <wparam> <lparam>
//   probe set-text <caption> <text>
//   probe set-icon <caption>
//   probe activate <caption>
//   probe shift-state <caption>
//   probe hold <caption>
//   probe key <caption> <vk>
//   probe accessible <caption>
//   probe accessible-do <caption> <child>
//   probe soak <caption> <clicks> <sample_every> <x> <y> [<x> <y>...]
//
// Numbers may be decimal or 0x hex; <msg>, <wparam> and <vk> also take the
// few names the tests use (WM_CLOSE, SC_MINIMIZE, VK_RETURN, "A", ...).
//
// "accessible" reads the window's client area as a screen reader does,
// through Active Accessibility from this process: the object's fields and
// its children's (name, description, role, state, location on the screen,
// default action, what a hit test finds at the centre, where navigation
// leads), and how long the request took. "accessible-do" runs the default action of a
// child (0: the object itself) and says how long the call took.
//
// Of info's fields, "dpi" is GetDpiForWindow called here, which under Wine 8
// answers with the DPI of the prefix's desktop process; "dpi_in_owner" and
// the system menu's states are read inside the window's own process (see
// probe_hook.cpp), -1 or null when that could not be done.
#include "hook_calls.h"

#include <windows.h>
#include <oleacc.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

// How long another process may take over one step before the probe gives
// up: the tests' own bound (TOLVANE_STEP_SECONDS, a minute unless set), as
// they run on slow machines busy with other work and only a program that is
// wrong should ever reach it.
DWORD step_ms()
{
    static const DWORD bound = [] {
        wchar_t text[16] = {};
        DWORD length = GetEnvironmentVariableW(L"TOLVANE_STEP_SECONDS", text, 16);
        unsigned long seconds = length > 0 && length < 16 ? std::wcstoul(text, nullptr, 10) : 0;
        return seconds > 0 && seconds < 86400 ? static_cast<DWORD>(seconds * 1000) : DWORD{60000};
    }();
    return bound;
}
constexpr DWORD kPollMs = 50;

// Every wait of the probe: the condition is looked at once more after the
// time has run out, so that a poll that slept past the end still sees what
// came in time; with no time at all it is looked at once.
template <typename Condition>
bool wait_for(Condition condition, DWORD timeout_ms, DWORD poll_ms = 1)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        const bool late = GetTickCount64() >= deadline;
        if (condition())
            return true;
        if (late)
            return false;
        Sleep(poll_ms);
    }
}

struct UsageError {
    std::string message;
};

struct Failure {
    std::string message;
};

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Everything outside printable ASCII is escaped, so the output is the same
// bytes whatever code page the console or Wine's Unix locale has.
std::string json_string(std::wstring_view text)
{
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

class JsonObject {
public:
    JsonObject& raw(const char* key, const std::string& value)
    {
        if (body_.size() > 1)
            body_ += ", ";
        body_ += '"';
        body_ += key;
        body_ += "\": ";
        body_ += value;
        return *this;
    }
    JsonObject& number(const char* key, long long value) { return raw(key, std::to_string(value)); }
    JsonObject& unsigned_number(const char* key, unsigned long long value) { return raw(key, std::to_string(value)); }
    JsonObject& flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonObject& text(const char* key, std::wstring_view value) { return raw(key, json_string(value)); }
    JsonObject& numbers(const char* key, std::initializer_list<long long> values)
    {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about "[" + std::string.
        std::string list(1, '[');
        for (long long value : values) {
            if (list.size() > 1)
                list.append(", ");
            list.append(std::to_string(value));
        }
        list.push_back(']');
        return raw(key, list);
    }
    JsonObject& rect(const char* key, const RECT& r) { return numbers(key, {r.left, r.top, r.right, r.bottom}); }
    std::string str() const { return body_ + "}"; }

private:
    std::string body_ = "{";
};

void print_line(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // The harness may be waiting for this line while the probe keeps running.
    std::fflush(stdout);
}

unsigned long long handle_number(HWND hwnd)
{
    return static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd));
}

std::optional<unsigned long long> parse_number(const wchar_t* text)
{
    if (!*text)
        return std::nullopt;
    wchar_t* end = nullptr;
    bool negative = *text == L'-';
    unsigned long long value = std::wcstoull(negative ? text + 1 : text, &end, 0);
    if (*end)
        return std::nullopt;
    return negative ? 0ULL - value : value;
}

unsigned long long number_arg(const wchar_t* text, const char* what)
{
    auto value = parse_number(text);
    if (!value)
        throw UsageError{std::string("not a number for ") + what + ": " + utf8(text)};
    return *value;
}

struct NamedValue {
    const wchar_t* name;
    unsigned long long value;
};

const NamedValue kNames[] = {
    {L"WM_CLOSE", WM_CLOSE},
    {L"WM_SYSCOMMAND", WM_SYSCOMMAND},
    {L"WM_KEYDOWN", WM_KEYDOWN},
    {L"WM_KEYUP", WM_KEYUP},
    {L"WM_CHAR", WM_CHAR},
    {L"WM_COMMAND", WM_COMMAND},
    {L"WM_DPICHANGED", WM_DPICHANGED},
    {L"WM_QUIT", WM_QUIT},
    {L"SC_MINIMIZE", SC_MINIMIZE},
    {L"SC_MAXIMIZE", SC_MAXIMIZE},
    {L"SC_RESTORE", SC_RESTORE},
    {L"SC_CLOSE", SC_CLOSE},
    {L"SC_MOVE", SC_MOVE},
    {L"SC_SIZE", SC_SIZE},
    {L"VK_RETURN", VK_RETURN},
    {L"VK_ESCAPE", VK_ESCAPE},
    {L"VK_TAB", VK_TAB},
    {L"VK_SPACE", VK_SPACE},
    {L"VK_BACK", VK_BACK},
    {L"VK_DELETE", VK_DELETE},
    {L"VK_LEFT", VK_LEFT},
    {L"VK_RIGHT", VK_RIGHT},
    {L"VK_UP", VK_UP},
    {L"VK_DOWN", VK_DOWN},
    {L"VK_HOME", VK_HOME},
    {L"VK_END", VK_END},
    {L"VK_F1", VK_F1},
    {L"VK_F2", VK_F2},
    {L"VK_F5", VK_F5},
    {L"VK_F10", VK_F10},
};

unsigned long long value_arg(const wchar_t* text, const char* what)
{
    for (const auto& named : kNames)
        if (_wcsicmp(named.name, text) == 0)
            return named.value;
    // A single letter or digit is its own virtual-key code.
    if (text[0] && !text[1] && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'0' && text[0] <= L'9')))
        return static_cast<unsigned long long>(text[0]);
    if (text[0] && !text[1] && text[0] >= L'a' && text[0] <= L'z')
        return static_cast<unsigned long long>(text[0]) - L'a' + L'A';
    return number_arg(text, what);
}

DWORD timeout_arg(int argc, wchar_t** argv, int index)
{
    return index < argc ? static_cast<DWORD>(number_arg(argv[index], "timeout_ms")) : step_ms();
}

// GetWindowTextW reads another process's caption from the window manager's
// copy and never sends it a message, so a hung program cannot hang the probe.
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

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle()
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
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

// Runs functions of probe_hook.dll (which sits beside this program) on the
// thread that owns a window, for what Wine answers only there: the system
// menu, GetDpiForWindow as that process sees it, what the process holds.
// The library comes in as a message hook of that thread, set for each call
// alone; the call is a message posted to the window, and the answer one
// posted back to this thread.
class OwnerProcess {
public:
    explicit OwnerProcess(HWND hwnd)
        : hwnd_(hwnd),
          thread_(GetWindowThreadProcessId(hwnd, &pid_)),
          process_(OpenProcess(SYNCHRONIZE, FALSE, pid_)),
          call_message_(RegisterWindowMessageW(kHookCallMessage)),
          result_message_(RegisterWindowMessageW(kHookResultMessage))
    {
        std::wstring own_path = module_path(nullptr);
        std::wstring hook_path =
            own_path.substr(0, own_path.size() - file_name_of(own_path).size()) + L"probe_hook.dll";
        hook_library_ = LoadLibraryW(hook_path.c_str());
        if (hook_library_)
            hook_proc_ =
                reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(hook_library_, "call_hook")));
        if (!hook_proc_)
            problem_ = "cannot load call_hook of " + utf8(hook_path);
        else if (!thread_ || !process_)
            problem_ = "cannot open process " + std::to_string(pid_);
        // The answer is posted to this thread, which needs a queue for it.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    }
    OwnerProcess(const OwnerProcess&) = delete;
    OwnerProcess& operator=(const OwnerProcess&) = delete;
    ~OwnerProcess()
    {
        if (hook_library_)
            FreeLibrary(hook_library_);
    }

    // The function's DWORD result for the window, or nothing (with a note on
    // stderr) when it could not be run there.
    std::optional<DWORD> call(HookCall function)
    {
        std::optional<DWORD> result;
        if (problem_.empty())
            result = run(function);
        if (!result)
            std::fprintf(stderr, "probe: running %s in process %lu: %s\n", hook_call_name(function),
                         static_cast<unsigned long>(pid_), problem_.c_str());
        return result;
    }

private:
    struct Unhook {
        void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
    };

    std::optional<DWORD> run(HookCall function)
    {
        std::unique_ptr<std::remove_pointer_t<HHOOK>, Unhook> hook(
            SetWindowsHookExW(WH_GETMESSAGE, hook_proc_, hook_library_, thread_));
        if (!hook) {
            problem_ = "SetWindowsHookEx failed: error " + std::to_string(GetLastError());
            return std::nullopt;
        }
        if (!PostMessageW(hwnd_, call_message_, static_cast<WPARAM>(function),
                          static_cast<LPARAM>(GetCurrentThreadId()))) {
            problem_ = "PostMessage failed: error " + std::to_string(GetLastError());
            return std::nullopt;
        }
        // Named on stderr first, so that a probe stopped here from outside tells where it was.
        std::fprintf(stderr, "probe: waiting for the window's thread to run %s\n", hook_call_name(function));
        ULONGLONG deadline = GetTickCount64() + step_ms();
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, result_message_, result_message_, PM_REMOVE))
                if (msg.lParam == static_cast<LPARAM>(function))
                    return static_cast<DWORD>(msg.wParam);
            ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                problem_ = "the window's thread did not take the call from its queue within " +
                           std::to_string(step_ms() / 1000) + " s";
                return std::nullopt;
            }
            HANDLE process = process_.get();
            if (MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE) ==
                WAIT_OBJECT_0) {
                problem_ = "the process ended";
                return std::nullopt;
            }
        }
    }

    HWND hwnd_;
    DWORD pid_ = 0;
    DWORD thread_;
    Handle process_;
    UINT call_message_;
    UINT result_message_;
    HMODULE hook_library_ = nullptr;
    HOOKPROC hook_proc_ = nullptr;
    std::string problem_;
};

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

// Quoted so that CommandLineToArgvW and the C run-time give back the same
// argument: backslashes only matter when a quote follows them.
std::wstring quote_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// show < 0: started as a plain CreateProcess; otherwise with that show command,
// as a shortcut set to run maximised or minimised starts a program.
int command_run(int argc, wchar_t** argv, int first, int show = -1)
{
    std::wstring command_line;
    for (int i = first; i < argc; ++i) {
        if (!command_line.empty())
            command_line += L' ';
        command_line += quote_argument(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (show >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show);
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        throw Failure{"CreateProcess failed for " + utf8(command_line) + ": error " + std::to_string(GetLastError())};
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    print_line(JsonObject().unsigned_number("exit_code", exit_code).str());
    return 0;
}

class ClipboardSession {
public:
    // The program that has just written the clipboard, or Wine's bridge to
    // the X clipboard, may hold it for a moment; patience_ms 0 tries once.
    explicit ClipboardSession(DWORD patience_ms)
    {
        wait_for(
            [&] {
                open_ = OpenClipboard(nullptr) != FALSE;
                if (!open_)
                    error_ = GetLastError();
                return open_;
            },
            patience_ms);
    }
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;
    ~ClipboardSession()
    {
        if (open_)
            CloseClipboard();
    }
    explicit operator bool() const { return open_; }
    DWORD error() const { return error_; }

private:
    bool open_ = false;
    DWORD error_ = 0;
};

class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    ~GlobalLockGuard()
    {
        if (data_)
            GlobalUnlock(memory_);
    }
    void* data() const { return data_; }

private:
    HGLOBAL memory_;
    void* data_;
};

// Nothing when the clipboard holds no text.
std::optional<std::wstring> clipboard_text(DWORD patience_ms, bool tell_owner = false)
{
    ClipboardSession session(patience_ms);
    if (!session)
        throw Failure{"OpenClipboard failed: error " + std::to_string(session.error())};
    // GetClipboardData waits without end for an owner in another process
    // to render the text: whoever kills a probe that waits there reads here
    // whose window it waits for.
    HWND owner = GetClipboardOwner();
    DWORD owner_pid = 0;
    if (owner != nullptr)
        GetWindowThreadProcessId(owner, &owner_pid);
    if (tell_owner && owner_pid != 0 && owner_pid != GetCurrentProcessId()) {
        std::fprintf(stderr, "probe: the clipboard's owner is window %p of process %lu\n", static_cast<void*>(owner),
                     owner_pid);
        std::fflush(stderr);
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data)
        return std::nullopt;
    GlobalLockGuard lock(data);
    if (!lock.data())
        return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(lock.data()));
}

// The Windows side of the clipboard, where a Windows program's paste reads
// it: patience_ms for the program that has just written it to let go.
int command_clipboard_text(DWORD patience_ms)
{
    auto text = clipboard_text(patience_ms, true);
    print_line(JsonObject().raw("text", text ? json_string(*text) : "null").str());
    return 0;
}

int command_hold_clipboard(DWORD hold_ms)
{
    if (!OpenClipboard(nullptr))
        throw Failure{"OpenClipboard failed: error " + std::to_string(GetLastError())};
    print_line("{\"held\": true}");
    Sleep(hold_ms);
    CloseClipboard();
    return 0;
}

// Wine 8 hands WM_DPICHANGED's lParam to another process unchanged instead
// of copying the RECT it points to, so the RECT is written into the
// window's process and the message carries its address there.
int command_send_dpichanged(HWND hwnd, WORD dpi, const RECT& suggested)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    Handle process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process)
        throw Failure{"OpenProcess failed: error " + std::to_string(GetLastError())};
    void* remote = VirtualAllocEx(process.get(), nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote)
        throw Failure{"VirtualAllocEx failed: error " + std::to_string(GetLastError())};
    SIZE_T written = 0;
    bool ok = WriteProcessMemory(process.get(), remote, &suggested, sizeof suggested, &written) &&
              written == sizeof suggested;
    DWORD_PTR result = 0;
    bool sent = ok && SendMessageTimeoutW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                                          SMTO_ABORTIFHUNG, step_ms(), &result);
    DWORD error = GetLastError();
    VirtualFreeEx(process.get(), remote, 0, MEM_RELEASE);
    if (!ok)
        throw Failure{"WriteProcessMemory failed: error " + std::to_string(error)};
    if (!sent)
        throw Failure{"SendMessageTimeout failed: error " + std::to_string(error)};
    print_line(JsonObject().flag("sent", true).number("result", static_cast<long long>(result)).str());
    return 0;
}

// What a screen reader reads of a window's client area through Active
// Accessibility, asked from this process as a screen reader asks.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }

private:
    HRESULT result_;
};

template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef()
    {
        if (pointer_)
            pointer_->Release();
    }
    Interface** out() { return &pointer_; }
    void** out_void() { return reinterpret_cast<void**>(&pointer_); }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

class Bstr {
public:
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }
    BSTR* out() { return &text_; }
    std::string json() const { return text_ ? json_string(std::wstring_view(text_, SysStringLen(text_))) : "null"; }

private:
    BSTR text_ = nullptr;
};

std::string hresult_text(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

VARIANT child_variant(long id)
{
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I4;
    variant.lVal = id;
    return variant;
}

// A VT_I4 answer as a number; anything else (VT_EMPTY: none) as null.
std::string variant_number(HRESULT hr, VARIANT& variant)
{
    std::string out = SUCCEEDED(hr) && variant.vt == VT_I4 ? std::to_string(variant.lVal) : "null";
    VariantClear(&variant);
    return out;
}

// Microseconds since an earlier reading, for the figures the commands print.
long long microseconds_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
}

// Returns how long the request took, in microseconds.
long long accessible_of(HWND hwnd, ComRef<IAccessible>& accessible)
{
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    HRESULT hr = AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                            accessible.out_void());
    if (FAILED(hr) || !accessible)
        throw Failure{"AccessibleObjectFromWindow(OBJID_CLIENT) failed: " + hresult_text(hr)};
    return microseconds_since(start);
}

// The fields of one element (0: the object itself), each null where the
// object does not answer.
JsonObject element_json(IAccessible* accessible, long id)
{
    VARIANT child = child_variant(id);
    Bstr name;
    Bstr description;
    Bstr action;
    VARIANT role;
    VARIANT state;
    VariantInit(&role);
    VariantInit(&state);
    HRESULT role_hr = accessible->get_accRole(child, &role);
    HRESULT state_hr = accessible->get_accState(child, &state);
    accessible->get_accName(child, name.out());
    accessible->get_accDescription(child, description.out());
    accessible->get_accDefaultAction(child, action.out());
    long left = 0, top = 0, width = 0, height = 0;
    HRESULT location_hr = accessible->accLocation(&left, &top, &width, &height, child);
    JsonObject out;
    out.number("id", id)
        .raw("name", name.json())
        .raw("description", description.json())
        .raw("role", variant_number(role_hr, role))
        .raw("state", variant_number(state_hr, state))
        .raw("default_action", action.json());
    if (SUCCEEDED(location_hr))
        out.numbers("location", {left, top, width, height});
    else
        out.raw("location", "null");
    // What a screen reader's mouse routing finds at the element's centre.
    VARIANT hit;
    VariantInit(&hit);
    HRESULT hit_hr = accessible->accHitTest(left + width / 2, top + height / 2, &hit);
    out.raw("hit_at_centre", variant_number(hit_hr, hit));
    for (auto [key, direction] :
         {std::pair{"next", NAVDIR_NEXT}, std::pair{"previous", NAVDIR_PREVIOUS},
          std::pair{"first_child", NAVDIR_FIRSTCHILD}, std::pair{"last_child", NAVDIR_LASTCHILD}}) {
        VARIANT end;
        VariantInit(&end);
        HRESULT navigate_hr = accessible->accNavigate(direction, child, &end);
        out.raw(key, variant_number(navigate_hr, end));
    }
    return out;
}

int command_accessible(HWND hwnd)
{
    ComApartment apartment;
    ComRef<IAccessible> accessible;
    long long from_window_us = accessible_of(hwnd, accessible);
    long count = -1;
    accessible->get_accChildCount(&count);
    // The children as AccessibleChildren lists them: screen readers walk the tree so.
    std::vector<VARIANT> listed(static_cast<size_t>(count > 0 ? count : 0) + 1);
    LONG obtained = 0;
    HRESULT children_hr =
        AccessibleChildren(accessible.operator->(), 0, static_cast<LONG>(listed.size()), listed.data(), &obtained);
    std::string children = "[";
    std::string listed_ids = "[";
    for (LONG index = 0; SUCCEEDED(children_hr) && index < obtained; ++index) {
        if (listed_ids.size() > 1)
            listed_ids += ", ";
        if (listed[static_cast<size_t>(index)].vt == VT_I4) {
            long id = listed[static_cast<size_t>(index)].lVal;
            listed_ids += std::to_string(id);
            if (children.size() > 1)
                children += ", ";
            children += element_json(accessible.operator->(), id).str();
        } else {
            listed_ids += "\"vt " + std::to_string(listed[static_cast<size_t>(index)].vt) + "\"";
        }
        VariantClear(&listed[static_cast<size_t>(index)]);
    }
    // The parent is the system's object for the whole window: the frame and its title bar.
    ComRef<IDispatch> parent;
    HWND parent_window = nullptr;
    ComRef<IAccessible> parent_accessible;
    if (SUCCEEDED(accessible->get_accParent(parent.out())) && parent &&
        SUCCEEDED(parent->QueryInterface(__uuidof(IAccessible), parent_accessible.out_void())))
        WindowFromAccessibleObject(parent_accessible.operator->(), &parent_window);
    HWND window = nullptr;
    WindowFromAccessibleObject(accessible.operator->(), &window);
    print_line(element_json(accessible.operator->(), CHILDID_SELF)
                   .number("child_count", count)
                   .raw("listed", listed_ids + "]")
                   .raw("children", children + "]")
                   .unsigned_number("parent_window", handle_number(parent_window))
                   .unsigned_number("window", handle_number(window))
                   .number("from_window_us", from_window_us)
                   .str());
    return 0;
}

int command_accessible_do(HWND hwnd, long id)
{
    ComApartment apartment;
    ComRef<IAccessible> accessible;
    long long from_window_us = accessible_of(hwnd, accessible);
    // A call that does nothing to compare with: the action should cost no more.
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    long count = 0;
    accessible->get_accChildCount(&count);
    long long plain_call_us = microseconds_since(start);
    QueryPerformanceCounter(&start);
    HRESULT hr = accessible->accDoDefaultAction(child_variant(id));
    long long action_us = microseconds_since(start);
    if (FAILED(hr))
        throw Failure{"accDoDefaultAction(" + std::to_string(id) + ") failed: " + hresult_text(hr)};
    print_line(JsonObject()
                   .raw("hr", "\"" + hresult_text(hr) + "\"")
                   .number("from_window_us", from_window_us)
                   .number("plain_call_us", plain_call_us)
                   .number("action_us", action_us)
                   .str());
    return 0;
}

int command_post(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!PostMessageW(hwnd, message, wparam, lparam))
        throw Failure{"PostMessage failed: error " + std::to_string(GetLastError())};
    print_line(JsonObject().flag("posted", true).unsigned_number("target", handle_number(hwnd)).str());
    return 0;
}

// Returns once the window's thread has handled the message.
int command_send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    DWORD_PTR result = 0;
    // Wine 8 answers 0 without an error when the window's own answer is 0.
    SetLastError(ERROR_SUCCESS);
    if (!SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG, step_ms(), &result) &&
        GetLastError() != ERROR_SUCCESS)
        throw Failure{"SendMessageTimeout failed: error " + std::to_string(GetLastError())};
    print_line(JsonObject().flag("sent", true).number("result", static_cast<long long>(result)).str());
    return 0;
}

// The system copies the text of a WM_SETTEXT into the window's process.
int command_set_text(HWND hwnd, const wchar_t* text)
{
    return command_send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// Sets the window's big icon to the one it has or, with none, to the
// standard application icon (icons are shared between processes).
int command_set_icon(HWND hwnd)
{
    DWORD_PTR icon = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, step_ms(), &icon) || !icon)
        icon = reinterpret_cast<DWORD_PTR>(LoadIconW(nullptr, IDI_APPLICATION));
    if (!icon)
        throw Failure{"no icon to set"};
    return command_send(hwnd, WM_SETICON, ICON_BIG, static_cast<LPARAM>(icon));
}

// Holds the window's thread still from the moment when it has handled and
// painted all that reached it before (see probe_hook.cpp) until the end of
// stdin; prints {"held": true} once it is held. Each line "settle" on
// stdin has it handle what was sent to it since and show its paint, and
// prints {"settled": true} then.
int command_hold(HWND hwnd)
{
    auto event = [](const wchar_t* prefix, BOOL manual) {
        std::wstring name = prefix + std::to_wstring(GetCurrentThreadId());
        Handle made(CreateEventW(nullptr, manual, FALSE, name.c_str()));
        if (!made)
            throw Failure{"CreateEvent failed: error " + std::to_string(GetLastError())};
        return made;
    };
    Handle release = event(kHoldRelease, TRUE);
    Handle settle = event(kHoldSettle, FALSE);
    Handle settled = event(kHoldSettled, FALSE);
    // Let go whatever ends this command.
    const std::unique_ptr<void, decltype(&SetEvent)> let_go{release.get(), SetEvent};
    OwnerProcess owner(hwnd);
    auto held = owner.call(HookCall::hold);
    if (!held)
        throw Failure{"the window's thread did not take the call"};
    if (*held == 0)
        throw Failure{"the window's thread could not open the probe's events"};
    print_line(JsonObject().flag("held", true).str());
    std::string line;
    char byte = 0;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read == 1) {
        if (byte != '\n') {
            line += byte;
            continue;
        }
        if (line == "settle") {
            SetEvent(settle.get());
            if (WaitForSingleObject(settled.get(), step_ms()) != WAIT_OBJECT_0)
                throw Failure{"the held thread did not settle within " + std::to_string(step_ms() / 1000) + " s"};
            print_line(JsonObject().flag("settled", true).str());
        }
        line.clear();
    }
    return 0;
}

int command_activate(HWND hwnd)
{
    if (!SetForegroundWindow(hwnd))
        throw Failure{"SetForegroundWindow failed"};
    print_line(JsonObject().flag("activated", true).unsigned_number("target", handle_number(hwnd)).str());
    return 0;
}

bool is_extended_key(UINT vk)
{
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
        return true;
    default:
        return false;
    }
}

// Posted key messages reach the window's message loop like real ones (so
// TranslateMessage and IsDialogMessage see them) but change no keyboard
// state: GetKeyState and shortcuts with Ctrl or Alt do not see them.
int command_key(HWND hwnd, UINT vk)
{
    DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    HWND foreground = GetForegroundWindow();
    if (!foreground || GetWindowThreadProcessId(foreground, nullptr) != thread)
        SetForegroundWindow(hwnd);
    HWND target = focus_of_thread(thread);
    if (!target)
        target = hwnd;
    UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    LPARAM down = 1 | static_cast<LPARAM>(scan & 0xFF) << 16 | (is_extended_key(vk) ? LPARAM{1} << 24 : 0);
    LPARAM up = down | LPARAM{1} << 30 | LPARAM{1} << 31;
    if (!PostMessageW(target, WM_KEYDOWN, vk, down) || !PostMessageW(target, WM_KEYUP, vk, up))
        throw Failure{"PostMessage failed: error " + std::to_string(GetLastError())};
    print_line(JsonObject().flag("posted", true).unsigned_number("target", handle_number(target)).str());
    return 0;
}

// The soak test's counts of what the window's process holds. Wine 8 has
// GetGuiResources and GetProcessHandleCount answer 0 for any process; they
// are used where they answer (as on Windows), and otherwise the objects are
// counted as described at each count.
class ObjectCounter {
public:
    explicit ObjectCounter(HWND hwnd)
        : hwnd_(hwnd),
          owner_(hwnd),
          pid_(pid_of(hwnd)),
          process_(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE, FALSE, pid_))
    {
        if (!process_)
            throw Failure{"cannot open process " + std::to_string(pid_)};
        gui_resources_ = GetGuiResources(process_.get(), GR_GDIOBJECTS) != 0;
        DWORD handles = 0;
        handle_count_ = GetProcessHandleCount(process_.get(), &handles) && handles != 0;
    }

    DWORD pid() const { return pid_; }

    std::string methods_json() const
    {
        return JsonObject()
            .raw("gdi", gui_resources_ ? "\"GetGuiResources\"" : "\"scan of the process's GDI handle table\"")
            .raw("user",
                 gui_resources_ ? "\"GetGuiResources\"" : "\"its windows, and a scan of its table of user handles\"")
            .raw("handles", handle_count_ ? "\"GetProcessHandleCount\"" : "\"duplication of each handle value\"")
            .str();
    }

    struct Counts {
        DWORD gdi;
        DWORD user;
        DWORD handles;
        DWORD heap_bytes;
    };

    // A paint, or Wine's handling of an X event, makes and frees objects
    // and blocks of its own while the program goes on; a leaked one is there
    // in every read, so the least of a few reads, each after the program has
    // handled a message, is what the program keeps.
    Counts count()
    {
        constexpr int kReads = 3;
        Counts least{MAXDWORD, MAXDWORD, MAXDWORD, MAXDWORD};
        for (int read = 0; read < kReads; ++read) {
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(hwnd_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, step_ms(), &ignored);
            least.gdi = std::min(least.gdi, gdi_objects());
            least.user = std::min(least.user, user_objects());
            least.handles = std::min(least.handles, kernel_handles());
            least.heap_bytes = std::min(least.heap_bytes, in_process(HookCall::heap_bytes));
        }
        return least;
    }

private:
    static DWORD pid_of(HWND hwnd)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        return pid;
    }

    DWORD in_process(HookCall function)
    {
        auto count = owner_.call(function);
        if (!count)
            throw Failure{std::string("could not run ") + hook_call_name(function) + " in process " +
                          std::to_string(pid_)};
        return *count;
    }

    DWORD gdi_objects()
    {
        return gui_resources_ ? GetGuiResources(process_.get(), GR_GDIOBJECTS) : in_process(HookCall::gdi_object_count);
    }

    DWORD user_objects()
    {
        return gui_resources_ ? GetGuiResources(process_.get(), GR_USEROBJECTS)
                              : in_process(HookCall::user_object_count);
    }

    // Under Wine a handle's value is its slot in the process's table, plus
    // one, times four, and NtQuerySystemInformation's HandleCount is the
    // number of slots (32, 64, 128...), not the handles in use. Each value
    // below that is tried: it is a handle if it duplicates into this
    // process. The copy is closed at once; the process itself is not touched.
    DWORD kernel_handles()
    {
        DWORD count = 0;
        if (handle_count_) {
            GetProcessHandleCount(process_.get(), &count);
            return count;
        }
        ULONG slots = handle_table_slots();
        for (ULONG slot = 0; slot < slots; ++slot) {
            HANDLE copy = nullptr;
            auto value = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(slot + 1) * 4);
            if (DuplicateHandle(process_.get(), value, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
                Handle owned(copy);
                ++count;
            }
        }
        return count;
    }

    ULONG handle_table_slots() const
    {
        using QueryFn = NTSTATUS(WINAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);
        auto query = reinterpret_cast<QueryFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
        if (!query)
            throw Failure{"ntdll has no NtQuerySystemInformation"};
        constexpr auto kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
        std::vector<BYTE> buffer(std::size_t{64} * 1024);
        NTSTATUS status = 0;
        while ((status = query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), nullptr)) ==
               kLengthMismatch)
            buffer.resize(buffer.size() * 2);
        if (status != 0)
            throw Failure{"NtQuerySystemInformation failed: " + std::to_string(status)};
        for (size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
            if (reinterpret_cast<UINT_PTR>(entry->UniqueProcessId) == pid_)
                return entry->HandleCount;
            if (entry->NextEntryOffset == 0)
                break;
            offset += entry->NextEntryOffset;
        }
        throw Failure{"process " + std::to_string(pid_) + " is not in the process list"};
    }

    HWND hwnd_;
    OwnerProcess owner_;
    DWORD pid_;
    Handle process_;
    bool gui_resources_ = false;
    bool handle_count_ = false;
};

// Absolute mouse input is in 65536ths of the screen, which both Windows and
// Wine turn back into a pixel rounding down: this is the least value that
// lands on the pixel.
LONG absolute_input(LONG pixel, int screen_size)
{
    return static_cast<LONG>((static_cast<long long>(pixel) * 65536 + screen_size - 1) / screen_size);
}

// The whole click as one SendInput, so that nothing else's input comes
// between the move and the button; it takes Wine's path for a user's click.
void click_at(POINT point)
{
    INPUT inputs[3]{};
    for (INPUT& input : inputs)
        input.type = INPUT_MOUSE;
    inputs[0].mi.dx = absolute_input(point.x, GetSystemMetrics(SM_CXSCREEN));
    inputs[0].mi.dy = absolute_input(point.y, GetSystemMetrics(SM_CYSCREEN));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    if (SendInput(3, inputs, sizeof(INPUT)) != 3)
        throw Failure{"SendInput failed: error " + std::to_string(GetLastError())};
}

std::string rect_text(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

constexpr DWORD kSampleHoldMs = 200;

// Clicks the window at the given client points in turn, reads back the
// clipboard's text after each click, sees the window go to its button and
// brings it back, the way a user of the program works with it; every
// sample_every clicks prints what the window's process holds. A first line
// tells how things are counted; then one line of JSON per click
// ({"click", "name"}) and per sample ({"sample", "ms", "gdi", "user",
// "handles", "heap_bytes"}). A click that does not go so ends the run.
int command_soak(const wchar_t* caption, unsigned long long clicks, unsigned long long sample_every,
                 const std::vector<POINT>& client_points)
{
    HWND hwnd = wait_for_window(caption, step_ms());
    if (!wait_for([&] { return IsWindowVisible(hwnd) && !IsIconic(hwnd); }, step_ms()))
        throw Failure{"the window was never shown in its normal state"};
    RECT home{};
    GetWindowRect(hwnd, &home);
    std::vector<POINT> points = client_points;
    for (POINT& point : points)
        ClientToScreen(hwnd, &point);

    ObjectCounter counter(hwnd);
    print_line(JsonObject()
                   .text("soak", caption)
                   .number("pid", counter.pid())
                   .rect("window_rect", home)
                   .raw("counted_by", counter.methods_json())
                   .str());
    ULONGLONG started = GetTickCount64();
    auto sample = [&](unsigned long long done) {
        ObjectCounter::Counts counts = counter.count();
        print_line(JsonObject()
                       .unsigned_number("sample", done)
                       .unsigned_number("ms", GetTickCount64() - started)
                       .unsigned_number("gdi", counts.gdi)
                       .unsigned_number("user", counts.user)
                       .unsigned_number("handles", counts.handles)
                       .unsigned_number("heap_bytes", counts.heap_bytes)
                       .str());
        // The test reads the program's resident memory when it sees the
        // line: it must find the program idle between clicks, as at every
        // other sample, and not after this probe has gone.
        Sleep(kSampleHoldMs);
    };
    sample(0);
    for (unsigned long long click = 1; click <= clicks; ++click) {
        auto failure = [&](const std::string& what) { return Failure{"click " + std::to_string(click) + ": " + what}; };
        DWORD sequence = GetClipboardSequenceNumber();
        POINT point = points[static_cast<std::size_t>(click % points.size())];
        click_at(point);
        // The program puts the name on the clipboard first and then goes to
        // its button, so once it is there the clipboard is left alone.
        if (!wait_for([&] { return IsIconic(hwnd) != FALSE; }, step_ms())) {
            POINT cursor{};
            GetCursorPos(&cursor);
            throw failure(std::string(GetClipboardSequenceNumber() == sequence
                                          ? "nothing happened: no clipboard change, the window is still shown"
                                          : "the clipboard changed but the window did not go to its button") +
                          "; clicked at (" + std::to_string(point.x) + ", " + std::to_string(point.y) +
                          "), the pointer is at (" + std::to_string(cursor.x) + ", " + std::to_string(cursor.y) + ")");
        }
        if (!wait_for([&] { return GetClipboardSequenceNumber() != sequence; }, step_ms()))
            throw failure("the window went to its button without a clipboard change");
        auto text = clipboard_text(step_ms());
        print_line(JsonObject().unsigned_number("click", click).raw("name", text ? json_string(*text) : "null").str());
        if (!PostMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0))
            throw failure("PostMessage failed: error " + std::to_string(GetLastError()));
        RECT now{};
        if (!wait_for(
                [&] {
                    return !IsIconic(hwnd) && IsWindowVisible(hwnd) && GetWindowRect(hwnd, &now) &&
                           EqualRect(&now, &home);
                },
                step_ms()))
            throw failure("the restore left the window at " + rect_text(now) + ", not at " + rect_text(home));
        if (click % sample_every == 0 || click == clicks)
            sample(click);
    }
    return 0;
}

void need(int argc, int count)
{
    if (argc < count)
        throw UsageError{"missing arguments"};
}

int dispatch(int argc, wchar_t** argv)
{
    need(argc, 2);
    std::wstring_view command = argv[1];
    if (command == L"find") {
        need(argc, 3);
        print_line(info_json(wait_for_window(argv[2], timeout_arg(argc, argv, 3))));
        return 0;
    }
    if (command == L"info") {
        need(argc, 3);
        print_line(info_json(require_window(argv[2])));
        return 0;
    }
    if (command == L"list")
        return command_list();
    if (command == L"wait-gone") {
        need(argc, 3);
        return command_wait_gone(argv[2], timeout_arg(argc, argv, 3));
    }
    if (command == L"run") {
        need(argc, 3);
        return command_run(argc, argv, 2);
    }
    if (command == L"run-show") {
        need(argc, 4);
        return command_run(argc, argv, 3, static_cast<int>(number_arg(argv[2], "show")));
    }
    if (command == L"settingchange") {
        need(argc, 3);
        // What the regional settings dialog announces: every top-level window hears it.
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(argv[2]), SMTO_ABORTIFHUNG,
                            5000, &result);
        print_line(JsonObject().flag("sent", true).str());
        return 0;
    }
    if (command == L"hold-clipboard") {
        need(argc, 3);
        return command_hold_clipboard(static_cast<DWORD>(number_arg(argv[2], "ms")));
    }
    if (command == L"clipboard-text")
        return command_clipboard_text(argc > 2 ? static_cast<DWORD>(number_arg(argv[2], "patience_ms")) : 0);
    if (command == L"send-dpichanged") {
        need(argc, 8);
        HWND hwnd = require_window(argv[2]);
        auto coordinate = [&](int i) { return static_cast<LONG>(number_arg(argv[i], "rectangle")); };
        RECT suggested{coordinate(4), coordinate(5), coordinate(6), coordinate(7)};
        return command_send_dpichanged(hwnd, static_cast<WORD>(number_arg(argv[3], "dpi")), suggested);
    }
    if (command == L"post") {
        need(argc, 6);
        HWND hwnd = require_window(argv[2]);
        return command_post(hwnd, static_cast<UINT>(value_arg(argv[3], "msg")),
                            static_cast<WPARAM>(value_arg(argv[4], "wparam")),
                            static_cast<LPARAM>(number_arg(argv[5], "lparam")));
    }
    if (command == L"send") {
        need(argc, 6);
        HWND hwnd = require_window(argv[2]);
        return command_send(hwnd, static_cast<UINT>(value_arg(argv[3], "msg")),
                            static_cast<WPARAM>(value_arg(argv[4], "wparam")),
                            static_cast<LPARAM>(number_arg(argv[5], "lparam")));
    }
    if (command == L"set-text") {
        need(argc, 4);
        return command_set_text(require_window(argv[2]), argv[3]);
    }
    if (command == L"set-icon") {
        need(argc, 3);
        return command_set_icon(require_window(argv[2]));
    }
    if (command == L"shift-state") {
        need(argc, 3);
        OwnerProcess owner(require_window(argv[2]));
        auto down = owner.call(HookCall::shift_down);
        if (!down)
            throw Failure{"could not read the key state in the window's thread"};
        print_line(JsonObject().raw("shift_down", *down ? "true" : "false").str());
        return 0;
    }
    if (command == L"hold") {
        need(argc, 3);
        return command_hold(require_window(argv[2]));
    }
    if (command == L"activate") {
        need(argc, 3);
        return command_activate(require_window(argv[2]));
    }
    if (command == L"accessible") {
        need(argc, 3);
        return command_accessible(require_window(argv[2]));
    }
    if (command == L"accessible-do") {
        need(argc, 4);
        return command_accessible_do(require_window(argv[2]), static_cast<long>(number_arg(argv[3], "child")));
    }
    if (command == L"key") {
        need(argc, 4);
        return command_key(require_window(argv[2]), static_cast<UINT>(value_arg(argv[3], "vk")));
    }
    if (command == L"soak") {
        need(argc, 7);
        if ((argc - 5) % 2 != 0)
            throw UsageError{"soak takes x y pairs of client points"};
        std::vector<POINT> points;
        for (int i = 5; i + 1 < argc; i += 2)
            points.push_back(
                POINT{static_cast<LONG>(number_arg(argv[i], "x")), static_cast<LONG>(number_arg(argv[i + 1], "y"))});
        unsigned long long every = number_arg(argv[4], "sample_every");
        if (every == 0)
            throw UsageError{"sample_every must be at least 1"};
        return command_soak(argv[2], number_arg(argv[3], "clicks"), every, points);
    }
    throw UsageError{"unknown command " + utf8(command)};
}

// The probe reads and sets other programs' windows in the pixels of the
// screen, the ones that screenshots and X clicks use. A DPI-unaware process
// sees every window through the system's scaling (its rectangles shrunk by
// 96/DPI), as Windows does and Wine since 10 does too; per-monitor awareness
// sees them as they are.
void declare_dpi_awareness()
{
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    auto set_context = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is the handle value -4.
    if (set_context && set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
        return;
    SetProcessDPIAware();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    declare_dpi_awareness();
    try {
        return dispatch(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(
            stderr,
            "probe: %s\nusage: probe "
            "find|info|list|wait-gone|run|run-show|settingchange|hold-clipboard|clipboard-text|shift-state|hold|"
            "send-dpichanged|post|send|set-text|set-icon|activate|key|accessible|accessible-do|soak ...\n",
            error.message.c_str());
        return 2;
    } catch (const Failure& error) {
        std::fprintf(stderr, "probe: %s\n", error.message.c_str());
        return 1;
    }
}
