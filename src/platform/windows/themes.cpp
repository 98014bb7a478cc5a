// Styles over Win32: resources of type "VCLSTYLE", locale-aware names, and
// the dialog for a style that is not there.
#include "platform/backend.h"
#include "platform/themes.h"
#include "platform/windows/handles.h"
#include "platform/windows/libraries.h"
#include "platform/windows/oserror.h"

#include <commctrl.h>

#include <string>

namespace {

BOOL CALLBACK CollectStyle(HMODULE module, LPCWSTR /*type*/, LPWSTR name, LONG_PTR list)
{
    auto& resources = *reinterpret_cast<std::vector<TStyleResource>*>(list);
    Text resourceName;
    if (IS_INTRESOURCE(name))
        resourceName = u"#" + FromUtf8(std::to_string(reinterpret_cast<ULONG_PTR>(name)));
    else
        resourceName = FromWide(name, wcslen(name));
    const HRSRC found = FindResourceW(module, name, L"VCLSTYLE");
    const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    const DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
    // A resource that cannot be read still counts, so that it is reported.
    resources.push_back({resourceName, std::span<const std::uint8_t>(bytes, bytes != nullptr ? size : 0)});
    return TRUE;
}

// Gives the message box the one "&Close" button of the style error dialog.
LRESULT CALLBACK RenameButton(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextW(box, IDOK, L"&Close");
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct HookDeleter {
    void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
using IsAppThemedFn = BOOL(WINAPI*)();

BOOL CALLBACK RedrawForm(HWND window, LPARAM)
{
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
    return TRUE;
}

} // namespace

std::vector<TStyleResource> StyleResources()
{
    std::vector<TStyleResource> resources;
    EnumResourceNamesW(GetModuleHandleW(nullptr), L"VCLSTYLE", CollectStyle, reinterpret_cast<LONG_PTR>(&resources));
    return resources;
}

bool SameTextUserLocale(const Text& a, const Text& b)
{
    return CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, Wide(a), static_cast<int>(a.size()), Wide(b),
                           static_cast<int>(b.size()), nullptr, nullptr, 0) == CSTR_EQUAL;
}

void ShowStyleNotFound(const Text& message)
{
    // Task dialogs come with version 6 of the common controls only. Loaded
    // only when asked for: most starts never need it.
    const Module commonControls{LoadSystemLibrary(L"comctl32.dll")};
    const auto taskDialog = Function<TaskDialogIndirectFn>(commonControls.get(), "TaskDialogIndirect");
    if (taskDialog != nullptr) {
        const TASKDIALOG_BUTTON close{IDCLOSE, L"&Close"};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hInstance = GetModuleHandleW(nullptr);
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
        config.pszWindowTitle = L"Error";
        config.pszMainIcon = TD_ERROR_ICON;
        config.pszContent = Wide(message);
        config.cButtons = 1;
        config.pButtons = &close;
        config.nDefaultButton = IDCLOSE;
        if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr)))
            return;
    }
    const std::unique_ptr<std::remove_pointer_t<HHOOK>, HookDeleter> hook{
        SetWindowsHookExW(WH_CBT, RenameButton, nullptr, GetCurrentThreadId())};
    MessageBoxW(nullptr, Wide(message), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void StyleChanged()
{
    EnumThreadWindows(GetCurrentThreadId(), RedrawForm, 0);
}

bool StylesEnabled()
{
    if (TStyleManager::ActiveStyle() != nullptr)
        return true;
    static const Module themes{LoadSystemLibrary(L"uxtheme.dll")};
    static const auto isAppThemed = Function<IsAppThemedFn>(themes.get(), "IsAppThemed");
    return isAppThemed != nullptr && isAppThemed() != FALSE;
}
