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
//   probe run-show <show> <exe> [args...]
//   probe settingchange <area>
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
//   probe click-time <caption> <clicks> <x> <y>
//
// Numbers may be decimal or 0x hex; <msg>, <wparam> and <vk> also take the
// few names the tests use (WM_CLOSE, SC_MINIMIZE, VK_RETURN, "A", ...).
//
// "click-time" times what a user waits for after a click, as a Windows
// program of the same prefix sees it: from the click (one SendInput, press
// and release, at a client point) to the clipboard's update that the click
// makes, once its owner has closed the clipboard again; the window is
// brought back from its button before each click. It prints
// {"click_to_clipboard_ms": [...]} and the texts' common start.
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
#include "commands.h"
#include "owner_process.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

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

} // namespace probe

namespace {

using namespace probe;

// Each command by its name: the arguments that it needs at least (after
// its name) and how they are read.
struct Command {
    std::wstring_view name;
    int arguments;
    int (*run)(int argc, wchar_t** argv);
};

HWND window_arg(wchar_t** argv)
{
    return require_window(argv[2]);
}

int shift_state(HWND hwnd)
{
    OwnerProcess owner(hwnd);
    auto down = owner.call(HookCall::shift_down);
    if (!down)
        throw Failure{"could not read the key state in the window's thread"};
    print_line(JsonObject().raw("shift_down", *down ? "true" : "false").str());
    return 0;
}

// What the regional settings dialog announces: every top-level window hears it.
int setting_change(const wchar_t* area)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area), SMTO_ABORTIFHUNG, 5000,
                        &result);
    print_line(JsonObject().flag("sent", true).str());
    return 0;
}

std::vector<POINT> points_arg(int argc, wchar_t** argv, int first)
{
    if ((argc - first) % 2 != 0)
        throw UsageError{"client points come as x y pairs"};
    std::vector<POINT> points;
    for (int i = first; i + 1 < argc; i += 2)
        points.push_back(
            POINT{static_cast<LONG>(number_arg(argv[i], "x")), static_cast<LONG>(number_arg(argv[i + 1], "y"))});
    return points;
}

int soak(int argc, wchar_t** argv)
{
    unsigned long long every = number_arg(argv[4], "sample_every");
    if (every == 0)
        throw UsageError{"sample_every must be at least 1"};
    return command_soak(argv[2], number_arg(argv[3], "clicks"), every, points_arg(argc, argv, 5));
}

int message(int (*command)(HWND, UINT, WPARAM, LPARAM), wchar_t** argv)
{
    return command(window_arg(argv), static_cast<UINT>(value_arg(argv[3], "msg")),
                   static_cast<WPARAM>(value_arg(argv[4], "wparam")),
                   static_cast<LPARAM>(number_arg(argv[5], "lparam")));
}

constexpr Command kCommands[] = {
    {L"find", 1,
     [](int argc, wchar_t** argv) {
         print_line(info_json(wait_for_window(argv[2], timeout_arg(argc, argv, 3))));
         return 0;
     }},
    {L"info", 1,
     [](int, wchar_t** argv) {
         print_line(info_json(window_arg(argv)));
         return 0;
     }},
    {L"list", 0, [](int, wchar_t**) { return command_list(); }},
    {L"wait-gone", 1, [](int argc, wchar_t** argv) { return command_wait_gone(argv[2], timeout_arg(argc, argv, 3)); }},
    {L"run", 1, [](int argc, wchar_t** argv) { return command_run(argc, argv, 2); }},
    {L"run-show", 2,
     [](int argc, wchar_t** argv) {
         return command_run(argc, argv, 3, static_cast<int>(number_arg(argv[2], "show")));
     }},
    {L"settingchange", 1, [](int, wchar_t** argv) { return setting_change(argv[2]); }},
    {L"hold-clipboard", 1,
     [](int, wchar_t** argv) { return command_hold_clipboard(static_cast<DWORD>(number_arg(argv[2], "ms"))); }},
    {L"clipboard-text", 0,
     [](int argc, wchar_t** argv) {
         return command_clipboard_text(argc > 2 ? static_cast<DWORD>(number_arg(argv[2], "patience_ms")) : 0);
     }},
    {L"send-dpichanged", 6,
     [](int, wchar_t** argv) {
         auto coordinate = [&](int i) { return static_cast<LONG>(number_arg(argv[i], "rectangle")); };
         RECT suggested{coordinate(4), coordinate(5), coordinate(6), coordinate(7)};
         return command_send_dpichanged(window_arg(argv), static_cast<WORD>(number_arg(argv[3], "dpi")), suggested);
     }},
    {L"post", 4, [](int, wchar_t** argv) { return message(command_post, argv); }},
    {L"send", 4, [](int, wchar_t** argv) { return message(command_send, argv); }},
    {L"set-text", 2, [](int, wchar_t** argv) { return command_set_text(window_arg(argv), argv[3]); }},
    {L"set-icon", 1, [](int, wchar_t** argv) { return command_set_icon(window_arg(argv)); }},
    {L"shift-state", 1, [](int, wchar_t** argv) { return shift_state(window_arg(argv)); }},
    {L"hold", 1, [](int, wchar_t** argv) { return command_hold(window_arg(argv)); }},
    {L"activate", 1, [](int, wchar_t** argv) { return command_activate(window_arg(argv)); }},
    {L"accessible", 1, [](int, wchar_t** argv) { return command_accessible(window_arg(argv)); }},
    {L"accessible-do", 2,
     [](int, wchar_t** argv) {
         return command_accessible_do(window_arg(argv), static_cast<long>(number_arg(argv[3], "child")));
     }},
    {L"key", 2,
     [](int, wchar_t** argv) { return command_key(window_arg(argv), static_cast<UINT>(value_arg(argv[3], "vk"))); }},
    {L"soak", 5, soak},
    {L"click-time", 4,
     [](int argc, wchar_t** argv) {
         std::vector<POINT> points = points_arg(argc, argv, 4);
         return command_click_time(argv[2], number_arg(argv[3], "clicks"), points.front());
     }},
};

int dispatch(int argc, wchar_t** argv)
{
    if (argc < 2)
        throw UsageError{"missing the command"};
    const std::wstring_view name = argv[1];
    for (const Command& command : kCommands) {
        if (command.name != name)
            continue;
        if (argc < command.arguments + 2)
            throw UsageError{"missing arguments of " + utf8(name)};
        return command.run(argc, argv);
    }
    throw UsageError{"unknown command " + utf8(name)};
}

std::string command_names()
{
    std::string names;
    for (const Command& command : kCommands)
        names += (names.empty() ? "" : "|") + utf8(command.name);
    return names;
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
        std::fprintf(stderr, "probe: %s\nusage: probe %s ...\n", error.message.c_str(), command_names().c_str());
        return 2;
    } catch (const Failure& error) {
        std::fprintf(stderr, "probe: %s\n", error.message.c_str());
        return 1;
    }
}
