// Where the program's DLLs may come from, on every Windows it starts on.
#pragma once

#include <windows.h>

// Takes the current directory (and, where Windows can, every folder but the
// system directory) out of the DLL search path. Call before anything loads
// a DLL.
void RestrictDllSearch();

// Loads a DLL of Windows from the system directory only; null where it is
// missing. The caller owns the module (see Module in handles.h).
HMODULE LoadSystemLibrary(const wchar_t* name);
