// The clipboard, with the checks a file name deserves.
#pragma once

#include <QString>

// Replaces the CLIPBOARD selection by `text` and reads it back. Throws
// EClipboardError when another program holds the selection or it does not
// give the text back.
void PutTextOnClipboard(const QString& text);
