// The frame and caption bar that a custom style draws in place of Windows.
#pragma once

#include "core/stylefile.h"
#include "platform/windows/native.h"

// The thickness of the styled frame around the client area at a DPI.
RECT StyledFrameInsets(const TStyleData& style, int dpi);

// Makes the styled frame the one the user sees on a composited desktop.
// For a window whose frame the style paints, right after it is made.
void LeaveFrameToStyle(HWND window);

// Handles the non-client messages while a style is active. Returns true
// when the message was handled, with its result in `result`.
bool HandleStyledFrame(TForm::Native& native, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result);
