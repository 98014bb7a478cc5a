// The Windows clipboard, with the checks a file name deserves.
#pragma once

#include "core/text.h"

#include <windows.h>

// Replaces the clipboard's content by `text` as CF_UNICODETEXT and makes
// sure it stayed: either `owner` still owns the clipboard afterwards, or the
// text read back is `text`. Another program may hold the clipboard open for
// a moment, so opening is retried for a short while. Throws EClipboardError
// when the clipboard cannot be had or does not give the text back.
void PutTextOnClipboard(HWND owner, const Text& text);
