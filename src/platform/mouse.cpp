#include "platform/mouse.h"

#include "platform/backend.h"

#include <algorithm>
#include <utility>

namespace {

bool Contains(const TRect& r, TPoint point)
{
    return point.X >= r.Left && point.X < r.Right && point.Y >= r.Top && point.Y < r.Bottom;
}

// The frontmost control under the point; only windowless ones take presses
// here, and the edit is hidden.
TControl* ControlAt(TForm& form, TPoint point)
{
    const auto frontmost = std::find_if(form.Controls.rbegin(), form.Controls.rend(), [point](TControl* control) {
        return dynamic_cast<TLabel*>(control) != nullptr && control->Visible && control->Enabled &&
               Contains(control->BoundsRect(), point);
    });
    return frontmost != form.Controls.rend() ? *frontmost : nullptr;
}

void Fire(const TNotifyEvent& event, TObject* sender)
{
    if (!event)
        return;
    BeforeUserAction();
    event(sender);
}

} // namespace

void TMouseRouter::Press(TForm& form, TPoint point, bool doubleClick)
{
    Pending press;
    press.control = ControlAt(form, point);
    press.sender = press.control != nullptr ? static_cast<TObject*>(press.control) : &form;
    press.onClick = press.control != nullptr ? &press.control->OnClick : &form.OnClick;
    press.fromDoubleClick = doubleClick;
    press_ = press;
    if (doubleClick)
        Fire(press.control != nullptr ? press.control->OnDblClick : form.OnDblClick, press.sender);
}

void TMouseRouter::Release(TPoint point, const TRect& client)
{
    const Pending press = std::exchange(press_, Pending{});
    if (press.sender == nullptr || press.fromDoubleClick)
        return;
    const TRect element = press.control != nullptr ? press.control->BoundsRect() : client;
    if (Contains(element, point))
        Fire(*press.onClick, press.sender);
}

void ClickElement(TForm& form, TControl* control)
{
    if (control == nullptr)
        Fire(form.OnClick, &form);
    else if (control->Visible && control->Enabled)
        Fire(control->OnClick, control);
}
