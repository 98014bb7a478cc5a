// The frame and caption bar that a custom style draws in place of Windows.
#pragma once

#include "core/stylefile.h"
#include "platform/windows/native.h"

#include <optional>

// The thickness of the styled frame around the client area at a DPI.
RECT StyledFrameInsets(const TStyleData& style, int dpi);

// Makes the styled frame the one the user sees on a composited desktop.
// For a window whose frame the style paints, right after it is made.
void LeaveFrameToStyle(HWND window);

// Handles the non-client messages while a style is active. Returns the
// message's result when it was handled, and nothing when the window's own
// handling (or the system's) should follow.
std::optional<LRESULT> HandleStyledFrame(TForm::Native& native, HWND window, UINT message, WPARAM wParam,
                                         LPARAM lParam);
