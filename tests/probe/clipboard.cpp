// The clipboard as a Windows program reads it and holds it.
#include "commands.h"

#include <optional>
#include <string>

namespace probe {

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
std::optional<std::wstring> clipboard_text(DWORD patience_ms, bool tell_owner)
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

} // namespace probe
