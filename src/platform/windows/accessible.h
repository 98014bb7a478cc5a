// What screen readers find in a form's client area: the painted labels, each
// with its text, its place on the screen and a default action that clicks
// it. They ask through WM_GETOBJECT; the frame and everything else stay the
// system's own.
#pragma once

#include "platform/forms.h"

#include <memory>
#include <optional>

#include <windows.h>

// Posted to the form by a default action; wParam says which element (see
// ClientAccessibility::RunDefaultAction).
inline constexpr UINT kAccessibleDefaultAction = WM_APP + 2;

class ClientAccessibility {
public:
    ClientAccessibility();
    ~ClientAccessibility();
    ClientAccessibility(const ClientAccessibility&) = delete;
    ClientAccessibility& operator=(const ClientAccessibility&) = delete;

    // The answer to WM_GETOBJECT for the client area, made on the first
    // request; nothing for any other object, once closed, or where Windows
    // lacks what it takes, and the system answers instead.
    std::optional<LRESULT> Answer(TForm::Native& native, WPARAM flags, LPARAM objectId);

    // The window is going: clients that still hold the object get errors
    // from now on, and no new one is made.
    void Close();

    // The click that a default action asked for, run from the message loop.
    static void RunDefaultAction(TForm& form, WPARAM element);

private:
    struct State;
    std::unique_ptr<State> state_;
    bool closed_ = false;
};
