#include "platform/windows/libraries.h"

#include "platform/windows/handles.h"

#include <string>

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// The LOAD_LIBRARY_SEARCH_* flags and SetDefaultDllDirectories came with
// Windows 8; Vista and 7 have them only with update KB2533623, and without
// it LoadLibraryEx refuses the flags. Both are there or neither is.
SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesFunction()
{
    static const auto function =
        Function<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    return function;
}

std::wstring SystemDirectoryPath(const wchar_t* name)
{
    std::wstring path(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    if (length >= path.size()) {
        path.resize(length);
        length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    }
    if (length == 0)
        return {};
    path.resize(length);
    return path + L'\\' + name;
}

} // namespace

void RestrictDllSearch()
{
    if (const auto setDefault = SetDefaultDllDirectoriesFunction();
        setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // The best an unpatched Vista or 7 offers: no current directory.
    SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name)
{
    // By name the manifest's side-by-side common controls are found too.
    if (SetDefaultDllDirectoriesFunction() != nullptr)
        return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const std::wstring path = SystemDirectoryPath(name);
    if (path.empty())
        return nullptr;
    // Its own dependencies are then looked for beside it first.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
