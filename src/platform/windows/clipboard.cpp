#include "platform/windows/clipboard.h"

#include "platform/backend.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Long enough for another program's short use to end, short enough that a
// click never feels stuck: at most about a quarter of a second in all. The
// waits start short because most holders (Wine's own clipboard bridge among
// them) let go within a millisecond or two.
constexpr int kOpenTries = 10;
constexpr DWORD kFirstWait = 1;
constexpr DWORD kLongestWait = 64;

const Text kBusy{kClipboardBusy};
const Text kNotKept{kClipboardNotKept};

class ClipboardSession {
public:
    explicit ClipboardSession(HWND owner)
    {
        DWORD wait = kFirstWait;
        for (int attempt = 0; attempt < kOpenTries && !open_; ++attempt) {
            if (attempt > 0) {
                Sleep(wait);
                wait = std::min(wait * 2, kLongestWait);
            }
            open_ = OpenClipboard(owner) != FALSE;
        }
    }
    ~ClipboardSession()
    {
        if (open_)
            CloseClipboard();
    }
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;

    explicit operator bool() const { return open_; }

private:
    bool open_ = false;
};

struct GlobalFreeDeleter {
    void operator()(HGLOBAL memory) const { GlobalFree(memory); }
};
using GlobalMemory = std::unique_ptr<void, GlobalFreeDeleter>;

class LockedGlobal {
public:
    explicit LockedGlobal(HGLOBAL handle) : handle_(handle), data_(GlobalLock(handle)) {}
    ~LockedGlobal()
    {
        if (data_ != nullptr)
            GlobalUnlock(handle_);
    }
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    void* Data() const { return data_; }

private:
    HGLOBAL handle_;
    void* data_;
};

void Store(HWND owner, const Text& text)
{
    const ClipboardSession session(owner);
    if (!session)
        throw EClipboardError(kBusy);
    const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    GlobalMemory memory{GlobalAlloc(GMEM_MOVEABLE, bytes)};
    if (!memory)
        throw EClipboardError(kNotKept);
    {
        const LockedGlobal lock(memory.get());
        if (lock.Data() == nullptr)
            throw EClipboardError(kNotKept);
        std::memcpy(lock.Data(), text.c_str(), bytes);
    }
    if (!EmptyClipboard())
        throw EClipboardError(kBusy);
    if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr)
        throw EClipboardError(kNotKept);
    static_cast<void>(memory.release()); // the clipboard owns it now
}

std::optional<Text> Load(HWND owner)
{
    const ClipboardSession session(owner);
    if (!session)
        return std::nullopt;
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr)
        return std::nullopt;
    const LockedGlobal lock(data);
    const auto* chars = static_cast<const char16_t*>(lock.Data());
    if (chars == nullptr)
        return std::nullopt;
    // Never read past the block, even if another program left no terminator.
    const std::size_t capacity = GlobalSize(data) / sizeof(char16_t);
    std::size_t length = 0;
    while (length < capacity && chars[length] != u'\0')
        ++length;
    return Text(chars, length);
}

} // namespace

void PutTextOnClipboard(HWND owner, const Text& text)
{
    Store(owner, text);
    // Still ours: nobody has emptied the clipboard since we closed it, so it
    // holds what we stored. Reading it back would only say the same at the
    // cost of a second opening (under Wine, a trip to the X side and a
    // kilobyte that Wine never frees).
    if (GetClipboardOwner() == owner)
        return;
    // Another program has taken it since; some put the same text back.
    const auto readBack = Load(owner);
    if (!readBack)
        throw EClipboardError(kBusy);
    if (*readBack != text)
        throw EClipboardError(kNotKept);
}
