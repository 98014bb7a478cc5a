// Loaded by the probe into the process that owns a window, for what Wine
// answers only there: it keeps menus in the owning process (GetSystemMenu
// from any other process returns NULL), GetDpiForWindow from another
// process tells (Wine 8) the DPI of the prefix's desktop process, not the one the
// window's own process read at its start, and what a process holds (its
// GDI and user objects, its heaps) can only be counted from inside.
//
// It comes in as a message hook of the window's thread, and the functions
// run on that thread while it takes a message from its queue: where the
// program itself would run them, at a moment when it holds no lock. (A
// thread made in the process from outside is worse: Wine makes it on
// whatever thread of the process it interrupts with a signal, in the middle
// of any work, and one that holds the C library's allocator never makes it.)
#include "hook_calls.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Bytes in busy blocks on every heap of the calling process: exact to the
// byte where resident memory moves by pages, so that a leak of a few bytes
// a click shows over a long run. The list of heaps is allocated before any
// heap is locked and counts the same each time.
SIZE_T heap_bytes_in_use()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size())
        count = static_cast<DWORD>(heaps.size());
    SIZE_T total = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

DWORD item_state(HMENU menu, UINT command, DWORD present, DWORD grayed)
{
    UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1))
        return 0;
    return present | ((state & (MF_GRAYED | MF_DISABLED)) ? grayed : 0);
}

DWORD system_menu_state(HWND window)
{
    HMENU menu = GetSystemMenu(window, FALSE);
    if (!menu)
        return 0;
    return kHasMenu | item_state(menu, SC_MAXIMIZE, kMaximizePresent, kMaximizeGrayed) |
           item_state(menu, SC_MINIMIZE, kMinimizePresent, kMinimizeGrayed);
}

// (DWORD)-1 when the system has no GetDpiForWindow.
DWORD window_dpi(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    auto get = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return get ? get(window) : static_cast<DWORD>(-1);
}

// GetGuiResources is a stub in Wine 8 (0 for any process), so the soak test
// counts in the process itself. A GDI handle's low word indexes a table that
// Wine keeps per process, and GetObjectType looks a handle with a zero high
// word up there whatever the slot's generation: every live GDI object of
// the process (stock objects and device contexts too) answers exactly once.
DWORD gdi_object_count(HWND /*window*/)
{
    constexpr UINT_PTR kGdiSlots = 0x10000;
    DWORD count = 0;
    for (UINT_PTR slot = 0; slot < kGdiSlots; ++slot)
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(slot)) != 0)
            ++count;
    return count;
}

struct WindowTally {
    DWORD process;
    DWORD count;
};

BOOL CALLBACK tally_window(HWND hwnd, LPARAM context)
{
    auto* tally = reinterpret_cast<WindowTally*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == tally->process)
        ++tally->count;
    return TRUE;
}

// A top-level window and all its descendants; children may belong to
// another process than their parent, so each is asked.
BOOL CALLBACK tally_tree(HWND hwnd, LPARAM context)
{
    tally_window(hwnd, context);
    EnumChildWindows(hwnd, tally_window, context);
    return TRUE;
}

DWORD window_count()
{
    WindowTally tally{GetCurrentProcessId(), 0};
    EnumWindows(tally_tree, reinterpret_cast<LPARAM>(&tally));
    // Message-only windows are in no list that EnumWindows walks.
    for (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); hwnd;
         hwnd = FindWindowExW(HWND_MESSAGE, hwnd, nullptr, nullptr))
        tally_tree(hwnd, reinterpret_cast<LPARAM>(&tally));
    return tally.count;
}

// What GetGuiResources(GR_USEROBJECTS) counts on Windows, as far as Wine 8
// lets a program see it: the process's windows, found by enumeration
// (asking Wine about any other handle value would cost a call to its server
// each), and its menus, icons and cursors, and accelerator tables. Those
// three live in a table of user handles that Wine keeps per process, at the
// even values from 0x20 to 0xFFEF, and a handle with a zero high word
// resolves there whatever its generation; a slot that is empty or of
// another kind is refused without a server call. Hooks and DeferWindowPos
// records are not counted: nothing asks about them without side effects.
DWORD user_object_count(HWND /*window*/)
{
    using GetCursorFrameInfoFn = HCURSOR(WINAPI*)(HCURSOR, DWORD, DWORD, DWORD*, DWORD*);
    auto frame_info = reinterpret_cast<GetCursorFrameInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetCursorFrameInfo")));
    constexpr UINT_PTR kFirstUserHandle = 0x20;
    constexpr UINT_PTR kLastUserHandle = 0xFFEF;
    DWORD count = window_count();
    for (UINT_PTR value = kFirstUserHandle; value <= kLastUserHandle; value += 2) {
        DWORD rate = 0;
        DWORD steps = 0;
        if (IsMenu(reinterpret_cast<HMENU>(value)) ||
            (frame_info && frame_info(reinterpret_cast<HCURSOR>(value), 0, 0, &rate, &steps)) ||
            CopyAcceleratorTableW(reinterpret_cast<HACCEL>(value), nullptr, 0) > 0)
            ++count;
    }
    return count;
}

// Saturates rather than wraps: a figure past 4 GiB is a failure either way.
DWORD heap_bytes(HWND /*window*/)
{
    SIZE_T bytes = heap_bytes_in_use();
    return bytes > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes);
}

// Shift as the window's thread has taken it from its input: a thread's key
// state moves as it takes each keyboard message, in the order of the input,
// so a Shift press seen here means that every input before it has been
// taken and handled.
DWORD shift_down(HWND /*window*/)
{
    return (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0;
}

// Wine copies the windows' paint to the X server whenever a thread is
// about to wait for messages; a wait that ends at once is enough.
void show_paint()
{
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
}

void handle_sent_messages()
{
    MSG ignored;
    PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

struct Event {
    HANDLE handle;
    Event(const wchar_t* prefix, DWORD thread)
        : handle(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (prefix + std::to_wstring(thread)).c_str()))
    {
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        if (handle)
            CloseHandle(handle);
    }
};

// Handles what is waiting in the thread's queue but for timers, as its own
// loop would, shows its paint, answers, and then keeps the thread until the
// probe lets it go, handling only the messages sent to it: what happens
// meanwhile (another window activated, a caption set) is painted at once,
// as the program does it, and nothing that the program would do only later
// (on a timer, or for a message posted to itself) can mend that before the
// screen has been read.
void hold(DWORD asking_thread, UINT result_message)
{
    constexpr UINT kSystemTimer = 0x0118; // the caret's blink and the like; not in the headers
    constexpr int kMostMessages = 1000;   // a window that never stops invalidating itself
    MSG next;
    for (int handled = 0; handled < kMostMessages && PeekMessageW(&next, nullptr, 0, 0, PM_NOREMOVE); ++handled) {
        if (next.message == WM_TIMER || next.message == kSystemTimer || next.message == WM_QUIT ||
            !PeekMessageW(&next, nullptr, next.message, next.message, PM_REMOVE))
            break;
        TranslateMessage(&next);
        DispatchMessageW(&next);
    }
    show_paint();
    Event release(kHoldRelease, asking_thread), settle(kHoldSettle, asking_thread),
        settled(kHoldSettled, asking_thread);
    bool opened = release.handle && settle.handle && settled.handle;
    PostThreadMessageW(asking_thread, result_message, opened ? 1 : 0, static_cast<LPARAM>(HookCall::hold));
    if (!opened)
        return;
    const HANDLE events[] = {release.handle, settle.handle};
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjectsEx(2, events, kHoldBoundMs, QS_SENDMESSAGE, 0);
        if (woken == WAIT_OBJECT_0 + 1) {
            handle_sent_messages();
            show_paint();
            SetEvent(settled.handle);
        } else if (woken == WAIT_OBJECT_0 + 2) {
            handle_sent_messages();
        } else {
            return; // let go, or the bound passed
        }
    }
}

DWORD run(HookCall call, HWND window)
{
    switch (call) {
    case HookCall::system_menu_state:
        return system_menu_state(window);
    case HookCall::window_dpi:
        return window_dpi(window);
    case HookCall::gdi_object_count:
        return gdi_object_count(window);
    case HookCall::user_object_count:
        return user_object_count(window);
    case HookCall::heap_bytes:
        return heap_bytes(window);
    case HookCall::shift_down:
        return shift_down(window);
    case HookCall::hold:
        return 0; // answered by hold() itself
    }
    return 0;
}

// Wine loads a hook's library for the call and frees it after, unless it
// is loaded already: kept from the first call on, it is loaded once, and
// the process's figures do not move with the probe's visits.
void stay_loaded()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&stay_loaded), &self);
}

} // namespace

// WH_GETMESSAGE: each call message is run once, as it leaves the queue, and
// reaches the window as WM_NULL.
extern "C" __declspec(dllexport) LRESULT CALLBACK call_hook(int code, WPARAM removal, LPARAM message)
{
    static const UINT call_message = RegisterWindowMessageW(kHookCallMessage);
    static const UINT result_message = RegisterWindowMessageW(kHookResultMessage);
    auto* msg = reinterpret_cast<MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE && call_message && msg->message == call_message) {
        msg->message = WM_NULL;
        auto call = static_cast<HookCall>(msg->wParam);
        if (call == HookCall::hold) {
            stay_loaded();
            hold(static_cast<DWORD>(msg->lParam), result_message);
        } else if (msg->wParam < static_cast<WPARAM>(HookCall::hold)) {
            stay_loaded();
            DWORD result = run(call, msg->hwnd);
            PostThreadMessageW(static_cast<DWORD>(msg->lParam), result_message, result,
                               static_cast<LPARAM>(msg->wParam));
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}
