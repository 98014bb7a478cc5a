// The frame and caption bar that a custom style draws in place of Windows.
#pragma once

#include "core/stylefile.h"
#include "platform/windows/native.h"

// The thickness of the styled frame around the client area at a DPI.
RECT StyledFrameInsets(const TStyleData& style, int dpi);

// Handles the non-client messages while a style is active. Returns true
// when the message was handled, with its result in `result`.
bool HandleStyledFrame(TForm::Native& native, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result);
