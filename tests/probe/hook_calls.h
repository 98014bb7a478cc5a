// What the probe asks probe_hook.dll to run on the thread that owns a
// window: the probe posts the call message to the window, with the
// function's number and the thread to answer; the hook, which sees the
// message as the window's thread takes it from its queue, runs the function
// there and posts the result message back with the result and the number.
#pragma once

#include <windows.h>

enum class HookCall : WPARAM {
    system_menu_state,
    window_dpi,
    gdi_object_count,
    user_object_count,
    heap_bytes,
    shift_down,
    hold,
};

constexpr const char* hook_call_name(HookCall call)
{
    constexpr const char* kNames[] = {
        "system_menu_state", "window_dpi", "gdi_object_count", "user_object_count", "heap_bytes", "shift_down", "hold"};
    return kNames[static_cast<WPARAM>(call)];
}

// hold keeps the thread until the probe that asked sets its release event,
// or for at most kHoldBoundMs; meanwhile the thread handles only messages
// sent to it, and at each set of the settle event copies its paint to the
// screen and sets the settled event. The events' names end with the asking
// thread's id.
constexpr wchar_t kHoldRelease[] = L"Tolvane probe: release ";
constexpr wchar_t kHoldSettle[] = L"Tolvane probe: settle ";
constexpr wchar_t kHoldSettled[] = L"Tolvane probe: settled ";
constexpr DWORD kHoldBoundMs = 300000;

constexpr wchar_t kHookCallMessage[] = L"Tolvane probe: call";
constexpr wchar_t kHookResultMessage[] = L"Tolvane probe: result";

// The system menu's states, as system_menu_state answers them.
constexpr DWORD kHasMenu = 1;
constexpr DWORD kMaximizePresent = 2;
constexpr DWORD kMaximizeGrayed = 4;
constexpr DWORD kMinimizePresent = 8;
constexpr DWORD kMinimizeGrayed = 16;
