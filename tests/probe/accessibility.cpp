// The window read and clicked as a screen reader does, through Active
// Accessibility from this process.
#include "commands.h"

#include <oleacc.h>

#include <string>
#include <utility>

namespace probe {

namespace {

class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }

private:
    HRESULT result_;
};

template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef()
    {
        if (pointer_)
            pointer_->Release();
    }
    Interface** out() { return &pointer_; }
    void** out_void() { return reinterpret_cast<void**>(&pointer_); }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

class Bstr {
public:
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }
    BSTR* out() { return &text_; }
    std::string json() const { return text_ ? json_string(std::wstring_view(text_, SysStringLen(text_))) : "null"; }

private:
    BSTR text_ = nullptr;
};

std::string hresult_text(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

VARIANT child_variant(long id)
{
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I4;
    variant.lVal = id;
    return variant;
}

// A VT_I4 answer as a number; anything else (VT_EMPTY: none) as null.
std::string variant_number(HRESULT hr, VARIANT& variant)
{
    std::string out = SUCCEEDED(hr) && variant.vt == VT_I4 ? std::to_string(variant.lVal) : "null";
    VariantClear(&variant);
    return out;
}

// Microseconds since an earlier reading, for the figures the commands print.
long long microseconds_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
}

// Returns how long the request took, in microseconds.
long long accessible_of(HWND hwnd, ComRef<IAccessible>& accessible)
{
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    HRESULT hr = AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                            accessible.out_void());
    if (FAILED(hr) || !accessible)
        throw Failure{"AccessibleObjectFromWindow(OBJID_CLIENT) failed: " + hresult_text(hr)};
    return microseconds_since(start);
}

// The fields of one element (0: the object itself), each null where the
// object does not answer.
JsonObject element_json(IAccessible* accessible, long id)
{
    VARIANT child = child_variant(id);
    Bstr name;
    Bstr description;
    Bstr action;
    VARIANT role;
    VARIANT state;
    VariantInit(&role);
    VariantInit(&state);
    HRESULT role_hr = accessible->get_accRole(child, &role);
    HRESULT state_hr = accessible->get_accState(child, &state);
    accessible->get_accName(child, name.out());
    accessible->get_accDescription(child, description.out());
    accessible->get_accDefaultAction(child, action.out());
    long left = 0, top = 0, width = 0, height = 0;
    HRESULT location_hr = accessible->accLocation(&left, &top, &width, &height, child);
    JsonObject out;
    out.number("id", id)
        .raw("name", name.json())
        .raw("description", description.json())
        .raw("role", variant_number(role_hr, role))
        .raw("state", variant_number(state_hr, state))
        .raw("default_action", action.json());
    if (SUCCEEDED(location_hr))
        out.numbers("location", {left, top, width, height});
    else
        out.raw("location", "null");
    // What a screen reader's mouse routing finds at the element's centre.
    VARIANT hit;
    VariantInit(&hit);
    HRESULT hit_hr = accessible->accHitTest(left + width / 2, top + height / 2, &hit);
    out.raw("hit_at_centre", variant_number(hit_hr, hit));
    for (auto [key, direction] :
         {std::pair{"next", NAVDIR_NEXT}, std::pair{"previous", NAVDIR_PREVIOUS},
          std::pair{"first_child", NAVDIR_FIRSTCHILD}, std::pair{"last_child", NAVDIR_LASTCHILD}}) {
        VARIANT end;
        VariantInit(&end);
        HRESULT navigate_hr = accessible->accNavigate(direction, child, &end);
        out.raw(key, variant_number(navigate_hr, end));
    }
    return out;
}

} // namespace

int command_accessible(HWND hwnd)
{
    ComApartment apartment;
    ComRef<IAccessible> accessible;
    long long from_window_us = accessible_of(hwnd, accessible);
    long count = -1;
    accessible->get_accChildCount(&count);
    // The children as AccessibleChildren lists them: screen readers walk the tree so.
    std::vector<VARIANT> listed(static_cast<size_t>(count > 0 ? count : 0) + 1);
    LONG obtained = 0;
    HRESULT children_hr =
        AccessibleChildren(accessible.operator->(), 0, static_cast<LONG>(listed.size()), listed.data(), &obtained);
    std::string children = "[";
    std::string listed_ids = "[";
    for (LONG index = 0; SUCCEEDED(children_hr) && index < obtained; ++index) {
        if (listed_ids.size() > 1)
            listed_ids += ", ";
        if (listed[static_cast<size_t>(index)].vt == VT_I4) {
            long id = listed[static_cast<size_t>(index)].lVal;
            listed_ids += std::to_string(id);
            if (children.size() > 1)
                children += ", ";
            children += element_json(accessible.operator->(), id).str();
        } else {
            listed_ids += "\"vt " + std::to_string(listed[static_cast<size_t>(index)].vt) + "\"";
        }
        VariantClear(&listed[static_cast<size_t>(index)]);
    }
    // The parent is the system's object for the whole window: the frame and its title bar.
    ComRef<IDispatch> parent;
    HWND parent_window = nullptr;
    ComRef<IAccessible> parent_accessible;
    if (SUCCEEDED(accessible->get_accParent(parent.out())) && parent &&
        SUCCEEDED(parent->QueryInterface(__uuidof(IAccessible), parent_accessible.out_void())))
        WindowFromAccessibleObject(parent_accessible.operator->(), &parent_window);
    HWND window = nullptr;
    WindowFromAccessibleObject(accessible.operator->(), &window);
    print_line(element_json(accessible.operator->(), CHILDID_SELF)
                   .number("child_count", count)
                   .raw("listed", listed_ids + "]")
                   .raw("children", children + "]")
                   .unsigned_number("parent_window", handle_number(parent_window))
                   .unsigned_number("window", handle_number(window))
                   .number("from_window_us", from_window_us)
                   .str());
    return 0;
}

int command_accessible_do(HWND hwnd, long id)
{
    ComApartment apartment;
    ComRef<IAccessible> accessible;
    long long from_window_us = accessible_of(hwnd, accessible);
    // A call that does nothing to compare with: the action should cost no more.
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    long count = 0;
    accessible->get_accChildCount(&count);
    long long plain_call_us = microseconds_since(start);
    QueryPerformanceCounter(&start);
    HRESULT hr = accessible->accDoDefaultAction(child_variant(id));
    long long action_us = microseconds_since(start);
    if (FAILED(hr))
        throw Failure{"accDoDefaultAction(" + std::to_string(id) + ") failed: " + hresult_text(hr)};
    print_line(JsonObject()
                   .raw("hr", "\"" + hresult_text(hr) + "\"")
                   .number("from_window_us", from_window_us)
                   .number("plain_call_us", plain_call_us)
                   .number("action_us", action_us)
                   .str());
    return 0;
}

} // namespace probe
