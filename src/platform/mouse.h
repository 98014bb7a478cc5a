// How presses become clicks on a form and its windowless controls, the same
// on every platform: only the left button; a press over a visible, enabled
// label belongs to it, anywhere else to the form; a release inside the
// element that took the press fires its OnClick; the second press of a
// double-click fires OnDblClick at once, and its release fires nothing.
#pragma once

#include "platform/forms.h"

class TMouseRouter {
public:
    // The backend keeps the mouse for the window while the button is down,
    // so that the release comes back here wherever the pointer is.
    void Press(TForm& form, TPoint point, bool doubleClick);
    // `client` is the form's client area, in the coordinates of `point`.
    void Release(TPoint point, const TRect& client);
    // Another window took the mouse: the press is forgotten.
    void Cancel() { press_ = {}; }

private:
    struct Pending {
        TObject* sender = nullptr;
        TNotifyEvent* onClick = nullptr;
        TControl* control = nullptr; // null: the form itself
        bool fromDoubleClick = false;
    };
    Pending press_;
};

// Runs the click of an element as a click with the mouse on it does: the
// control's OnClick, or the form's for a null control. For what clicks an
// element for the user without the mouse: a screen reader.
void Click(TForm& form, TControl* control);
