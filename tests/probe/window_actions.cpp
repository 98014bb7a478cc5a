// What the probe does to windows and programs: starting a program,
// messages posted and sent, a caption and an icon set, activation, a key,
// the window's thread held still.
#include "commands.h"
#include "owner_process.h"

#include <memory>
#include <string>

namespace probe {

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
int command_run(int argc, wchar_t** argv, int first, int show)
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

} // namespace probe
