// Errors of the operating system as the layer reports them.
#pragma once

#include "platform/classes.h"

#include <windows.h>

// "System Error.  Code: N." and the system's own message for the code.
Exception OSError(DWORD code);

inline const wchar_t* Wide(const Text& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline Text FromWide(const wchar_t* text, std::size_t length)
{
    return {reinterpret_cast<const char16_t*>(text), length};
}
