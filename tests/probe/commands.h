// The probe's command families (window_facts.cpp, window_actions.cpp,
// clipboard.cpp, accessibility.cpp, soak.cpp), which probe.cpp's table of
// commands runs, and what they share.
#pragma once

#include "common.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace probe {

// The arguments (probe.cpp).
unsigned long long handle_number(HWND hwnd);

// Windows by their caption, and what they are (window_facts.cpp).
std::wstring caption_of(HWND hwnd);
std::wstring class_of(HWND hwnd);
HWND find_window(const std::wstring& caption);
HWND require_window(const wchar_t* caption);
HWND wait_for_window(const wchar_t* caption, DWORD timeout_ms);
RECT screen_rect_of_client(HWND hwnd);
HWND focus_of_thread(DWORD thread);
std::string info_json(HWND hwnd);
int command_list();
int command_wait_gone(const wchar_t* caption, DWORD timeout_ms);

// What is done to them (window_actions.cpp).
int command_run(int argc, wchar_t** argv, int first, int show = -1);
int command_send_dpichanged(HWND hwnd, WORD dpi, const RECT& suggested);
int command_post(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
int command_send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
int command_set_text(HWND hwnd, const wchar_t* text);
int command_set_icon(HWND hwnd);
int command_hold(HWND hwnd);
int command_activate(HWND hwnd);
int command_key(HWND hwnd, UINT vk);

// The clipboard (clipboard.cpp).
std::optional<std::wstring> clipboard_text(DWORD patience_ms, bool tell_owner = false);
int command_clipboard_text(DWORD patience_ms);
int command_hold_clipboard(DWORD hold_ms);

// Active Accessibility (accessibility.cpp).
int command_accessible(HWND hwnd);
int command_accessible_do(HWND hwnd, long id);

// Clicks in a row (soak.cpp).
int command_soak(const wchar_t* caption, unsigned long long clicks, unsigned long long sample_every,
                 const std::vector<POINT>& client_points);
int command_click_time(const wchar_t* caption, unsigned long long clicks, POINT client_point);

} // namespace probe
