// Many clicks in a row on a window, with what its process holds counted.
#include "commands.h"
#include "owner_process.h"

#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace probe {

namespace {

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

} // namespace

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


namespace {

// A window of this process's own that hears each update of the clipboard,
// and the moment (QueryPerformanceCounter) of the last one.
class ClipboardListener {
public:
    ClipboardListener()
    {
        WNDCLASSW type{};
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"TolvaneProbeClipboardListener";
        RegisterClassW(&type);
        hwnd_ =
            CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
        if (hwnd_ == nullptr)
            throw Failure{"CreateWindowEx failed: error " + std::to_string(GetLastError())};
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (!AddClipboardFormatListener(hwnd_)) {
            DestroyWindow(hwnd_);
            throw Failure{"AddClipboardFormatListener failed: error " + std::to_string(GetLastError())};
        }
    }
    ClipboardListener(const ClipboardListener&) = delete;
    ClipboardListener& operator=(const ClipboardListener&) = delete;
    ClipboardListener(ClipboardListener&&) = delete;
    ClipboardListener& operator=(ClipboardListener&&) = delete;
    ~ClipboardListener()
    {
        RemoveClipboardFormatListener(hwnd_);
        DestroyWindow(hwnd_);
    }

    // Handles what has come, and waits at most timeout_ms for an update
    // after the moment `after`; the moment of that update, or 0.
    LONGLONG update_after(LONGLONG after, DWORD timeout_ms)
    {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        for (;;) {
            MSG message{};
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
            if (updated_ > after)
                return updated_;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return 0;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        }
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_CLIPBOARDUPDATE) {
            auto* self = reinterpret_cast<ClipboardListener*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            LARGE_INTEGER now{};
            QueryPerformanceCounter(&now);
            if (self != nullptr)
                self->updated_ = now.QuadPart;
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    HWND hwnd_ = nullptr;
    LONGLONG updated_ = 0;
};

std::wstring common_start(const std::wstring& a, const std::wstring& b)
{
    std::size_t length = 0;
    while (length < a.size() && length < b.size() && a[length] == b[length])
        ++length;
    return a.substr(0, length);
}

} // namespace

int command_click_time(const wchar_t* caption, unsigned long long clicks, POINT client_point)
{
    HWND hwnd = wait_for_window(caption, step_ms());
    if (!wait_for([&] { return IsWindowVisible(hwnd) && !IsIconic(hwnd); }, step_ms()))
        throw Failure{"the window was never shown in its normal state"};
    RECT home{};
    GetWindowRect(hwnd, &home);
    ClipboardListener listener;
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    std::string times(1, '[');
    std::optional<std::wstring> start;
    for (unsigned long long click = 1; click <= clicks; ++click) {
        auto failure = [&](const std::string& what) { return Failure{"click " + std::to_string(click) + ": " + what}; };
        if (IsIconic(hwnd) && !PostMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0))
            throw failure("PostMessage failed: error " + std::to_string(GetLastError()));
        RECT now{};
        if (!wait_for([&] { return !IsIconic(hwnd) && GetWindowRect(hwnd, &now) && EqualRect(&now, &home); },
                      step_ms()))
            throw failure("the restore left the window at " + rect_text(now) + ", not at " + rect_text(home));
        // What the restore and the last click left is handled before the clock starts.
        listener.update_after(0, 0);
        POINT point = client_point;
        ClientToScreen(hwnd, &point);
        LARGE_INTEGER clicked{};
        QueryPerformanceCounter(&clicked);
        click_at(point);
        const LONGLONG updated = listener.update_after(clicked.QuadPart, step_ms());
        if (updated == 0)
            throw failure("no update of the clipboard");
        auto text = clipboard_text(step_ms());
        if (!text || text->empty())
            throw failure("the clipboard holds no text after its update");
        start = start ? common_start(*start, *text) : *text;
        if (times.size() > 1)
            times.append(", ");
        const double ms =
            static_cast<double>(updated - clicked.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
        times.append(std::to_string(ms));
        if (!wait_for([&] { return IsIconic(hwnd) != FALSE; }, step_ms()))
            throw failure("the window did not go to its button");
    }
    times.push_back(']');
    print_line(JsonObject().raw("click_to_clipboard_ms", times).text("texts_start", start.value_or(L"")).str());
    return 0;
}

} // namespace probe
