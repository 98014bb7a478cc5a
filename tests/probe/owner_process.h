// A window's own process and thread: a handle that closes itself, and the
// functions of probe_hook.dll run on the thread that owns the window.
#pragma once

#include "hook_calls.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace probe {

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

std::wstring file_name_of(const std::wstring& path);
std::wstring module_path(HMODULE module);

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

} // namespace probe
