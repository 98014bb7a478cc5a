#include "platform/windows/accessible.h"

#include "platform/mouse.h"
#include "platform/windows/libraries.h"
#include "platform/windows/native.h"
#include "platform/windows/oserror.h"

#include <oleacc.h>

#include <atomic>

namespace {

// The COM and accessibility libraries are loaded on the first request of a
// screen reader: a program that nobody reads aloud starts without them.
struct OleFunctions {
    using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
    using CoUninitializeFn = void(WINAPI*)();
    using CoDisconnectObjectFn = HRESULT(WINAPI*)(LPUNKNOWN, DWORD);
    using SysAllocStringFn = BSTR(WINAPI*)(const OLECHAR*);
    using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
    using CreateStdAccessibleObjectFn = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);

    CoInitializeExFn coInitializeEx = nullptr;
    CoUninitializeFn coUninitialize = nullptr;
    CoDisconnectObjectFn coDisconnectObject = nullptr;
    SysAllocStringFn sysAllocString = nullptr;
    LresultFromObjectFn lresultFromObject = nullptr;
    CreateStdAccessibleObjectFn createStdAccessibleObject = nullptr;

    bool Complete() const
    {
        return coInitializeEx != nullptr && coUninitialize != nullptr && coDisconnectObject != nullptr &&
               sysAllocString != nullptr && lresultFromObject != nullptr && createStdAccessibleObject != nullptr;
    }
};

// COM interfaces have no virtual destructor: an object deletes itself in
// Release, and no one deletes it through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The client area (child CHILDID_SELF) and its visible labels (children 1 to
// n, in the form's order: later ones are in front). Labels are simple
// elements of this object, not objects of their own.
// A COM object, so its destructor is private: only its own Release deletes it.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class ClientObject final : public IAccessible, public IOleWindow {
public:
    ClientObject(TForm::Native& native, const OleFunctions& ole) : native_(&native), ole_(ole) {}
    ClientObject(const ClientObject&) = delete;
    ClientObject& operator=(const ClientObject&) = delete;

    // The window is going: from now on every call fails as for an object
    // whose server has gone.
    void Disconnect() { native_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible))
            *object = static_cast<IAccessible*>(this);
        else if (iid == __uuidof(IOleWindow))
            *object = static_cast<IOleWindow*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    // IDispatch: clients of IAccessible call its methods directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count != nullptr)
            *count = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != nullptr)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // IOleWindow: how WindowFromAccessibleObject finds the window.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (window == nullptr)
            return E_POINTER;
        *window = nullptr;
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        *window = native_->Hwnd();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
    {
        if (parent == nullptr)
            return E_POINTER;
        *parent = nullptr;
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        // The system's object for the whole window, frame and title bar.
        return ole_.createStdAccessibleObject(native_->Hwnd(), OBJID_WINDOW, __uuidof(IDispatch),
                                              reinterpret_cast<void**>(parent));
    }

    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        *count = LabelCount();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        // Simple elements: the caller keeps addressing them through this object.
        return LabelOf(child) != nullptr ? S_FALSE : E_INVALIDARG;
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        return Describe(name, child,
                        [](TForm& form, TLabel* label) { return label != nullptr ? label->Caption : form.Caption; });
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return NoText(value, child); }
    // A screen reader reads the focused client's name, role and description
    // when the window comes up: the description is what the labels say, so
    // that it hears what the window asks of the user. The labels themselves
    // have none beyond their names.
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        if (child.vt == VT_I4 && child.lVal != CHILDID_SELF)
            return NoText(description, child);
        return Describe(description, child, [this](TForm&, TLabel*) { return Lines(); });
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return NoText(help, child); }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return NoText(shortcut, child);
    }

    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override
    {
        if (topic != nullptr)
            *topic = 0;
        return NoText(file, child);
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        return Number(role, child,
                      [](TLabel* label) { return label != nullptr ? ROLE_SYSTEM_STATICTEXT : ROLE_SYSTEM_CLIENT; });
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return Number(state, child, [this](TLabel* label) { return StateOf(label); });
    }

    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
    {
        if (focus == nullptr)
            return E_POINTER;
        Empty(*focus);
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        // The window keeps the focus itself: no element takes it.
        if (GetFocus() != native_->Hwnd())
            return S_FALSE;
        SetNumber(*focus, CHILDID_SELF);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
    {
        if (selection == nullptr)
            return E_POINTER;
        Empty(*selection);
        return native_ == nullptr ? RPC_E_DISCONNECTED : DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return Describe(action, child, [](TForm&, TLabel*) { return ::Text(u"click"); });
    }

    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT child) override
    {
        const HRESULT reached = Reach(child);
        return reached == S_OK ? DISP_E_MEMBERNOTFOUND : reached;
    }

    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        *left = *top = *width = *height = 0;
        if (const HRESULT reached = Reach(child); reached != S_OK)
            return reached;
        RECT rect = RectOf(LabelOf(child));
        MapWindowPoints(native_->Hwnd(), nullptr, reinterpret_cast<POINT*>(&rect), 2);
        *left = rect.left;
        *top = rect.top;
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        if (end == nullptr)
            return E_POINTER;
        Empty(*end);
        if (const HRESULT reached = Reach(start); reached != S_OK)
            return reached;
        const long count = LabelCount();
        const long from = start.lVal;
        long to = 0;
        if (from == CHILDID_SELF) {
            // The client's own neighbours (title bar, menu) are the window object's to tell.
            if (direction == NAVDIR_FIRSTCHILD)
                to = 1;
            else if (direction == NAVDIR_LASTCHILD)
                to = count;
            else
                return S_FALSE;
        } else {
            // The labels are one above the other.
            switch (direction) {
            case NAVDIR_NEXT:
            case NAVDIR_DOWN:
                to = from + 1;
                break;
            case NAVDIR_PREVIOUS:
            case NAVDIR_UP:
                to = from - 1;
                break;
            case NAVDIR_FIRSTCHILD:
            case NAVDIR_LASTCHILD:
                return E_INVALIDARG;
            default:
                return S_FALSE;
            }
        }
        if (to < 1 || to > count)
            return S_FALSE;
        SetNumber(*end, to);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* found) override
    {
        if (found == nullptr)
            return E_POINTER;
        Empty(*found);
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        POINT point{x, y};
        ScreenToClient(native_->Hwnd(), &point);
        if (const RECT client = RectOf(nullptr); !PtInRect(&client, point))
            return S_FALSE;
        long at = CHILDID_SELF;
        for (long index = LabelCount(); index >= 1 && at == CHILDID_SELF; --index) {
            if (const RECT rect = RectOf(LabelAt(index)); PtInRect(&rect, point))
                at = index;
        }
        SetNumber(*found, at);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        if (const HRESULT reached = Reach(child); reached != S_OK)
            return reached;
        // A screen reader waits for this call to return; the click runs
        // afterwards from the message loop, as a click of the mouse does,
        // and its errors reach the error box the same way.
        if (!PostMessageW(native_->Hwnd(), kAccessibleDefaultAction, ControlIndexOf(LabelOf(child)), 0))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~ClientObject() = default;

    static void Empty(VARIANT& variant) { variant.vt = VT_EMPTY; }
    static void SetNumber(VARIANT& variant, long value)
    {
        variant.vt = VT_I4;
        variant.lVal = value;
    }

    TForm& Form() const { return native_->form; }

    long LabelCount() const
    {
        long count = 0;
        for (TControl* control : Form().Controls)
            count += Shown(control) != nullptr ? 1 : 0;
        return count;
    }

    // The index-th visible label, from 1; null for any other index.
    TLabel* LabelAt(long index) const
    {
        for (TControl* control : Form().Controls) {
            if (TLabel* label = Shown(control); label != nullptr && --index == 0)
                return label;
        }
        return nullptr;
    }

    // The visible labels' captions in the form's order, a space between them.
    ::Text Lines() const
    {
        ::Text lines;
        for (TControl* control : Form().Controls) {
            if (TLabel* label = Shown(control)) {
                if (!lines.empty())
                    lines += u' ';
                lines += label->Caption;
            }
        }
        return lines;
    }

    // The hidden edit, like any hidden control, is no element.
    static TLabel* Shown(TControl* control)
    {
        auto* label = dynamic_cast<TLabel*>(control);
        return label != nullptr && label->Visible ? label : nullptr;
    }

    bool IsElement(const VARIANT& child) const
    {
        return child.vt == VT_I4 && (child.lVal == CHILDID_SELF || LabelAt(child.lVal) != nullptr);
    }

    // S_OK while the window lives and `child` is one of its elements.
    HRESULT Reach(const VARIANT& child) const
    {
        if (native_ == nullptr)
            return RPC_E_DISCONNECTED;
        return IsElement(child) ? S_OK : E_INVALIDARG;
    }

    // Null for the client itself or for no element; see IsElement.
    TLabel* LabelOf(const VARIANT& child) const
    {
        return child.vt == VT_I4 && child.lVal != CHILDID_SELF ? LabelAt(child.lVal) : nullptr;
    }

    // What the message loop finds the element by: 0 for the form, else the
    // control's place in the form's list plus one.
    WPARAM ControlIndexOf(TLabel* label) const
    {
        const auto& controls = Form().Controls;
        for (std::size_t index = 0; index < controls.size(); ++index) {
            if (controls[index] == label)
                return index + 1;
        }
        return 0;
    }

    // In client coordinates: the part of a label that is painted, the whole
    // client area for null.
    RECT RectOf(TLabel* label) const
    {
        RECT client{};
        GetClientRect(native_->Hwnd(), &client);
        if (label == nullptr)
            return client;
        const TRect bounds = label->BoundsRect();
        const RECT own{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
        RECT painted{};
        IntersectRect(&painted, &own, &client);
        return painted;
    }

    long StateOf(TLabel* label) const
    {
        const HWND window = native_->Hwnd();
        long state = 0;
        if (!IsWindowVisible(window))
            state |= STATE_SYSTEM_INVISIBLE;
        if (label == nullptr) {
            state |= STATE_SYSTEM_FOCUSABLE;
            if (GetFocus() == window)
                state |= STATE_SYSTEM_FOCUSED;
            if (!IsWindowEnabled(window))
                state |= STATE_SYSTEM_UNAVAILABLE;
            return state;
        }
        state |= STATE_SYSTEM_READONLY;
        if (const RECT painted = RectOf(label); IsRectEmpty(&painted))
            state |= STATE_SYSTEM_OFFSCREEN;
        return state;
    }

    template <class Of>
    HRESULT Describe(BSTR* text, const VARIANT& child, Of of)
    {
        if (text == nullptr)
            return E_POINTER;
        *text = nullptr;
        if (const HRESULT reached = Reach(child); reached != S_OK)
            return reached;
        try {
            *text = ole_.sysAllocString(Wide(of(Form(), LabelOf(child))));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return *text != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT NoText(BSTR* text, const VARIANT& child) const
    {
        if (text == nullptr)
            return E_POINTER;
        *text = nullptr;
        const HRESULT reached = Reach(child);
        return reached == S_OK ? DISP_E_MEMBERNOTFOUND : reached;
    }

    template <class Of>
    HRESULT Number(VARIANT* number, const VARIANT& child, Of of) const
    {
        if (number == nullptr)
            return E_POINTER;
        Empty(*number);
        if (const HRESULT reached = Reach(child); reached != S_OK)
            return reached;
        SetNumber(*number, of(LabelOf(child)));
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
    TForm::Native* native_;
    const OleFunctions& ole_;
};

#pragma GCC diagnostic pop

struct ObjectReleaser {
    void operator()(ClientObject* object) const { object->Release(); }
};

} // namespace

struct ClientAccessibility::State {
    Module ole32{LoadSystemLibrary(L"ole32.dll")};
    Module oleaut32{LoadSystemLibrary(L"oleaut32.dll")};
    Module oleacc{LoadSystemLibrary(L"oleacc.dll")};
    OleFunctions ole{
        Function<OleFunctions::CoInitializeExFn>(ole32.get(), "CoInitializeEx"),
        Function<OleFunctions::CoUninitializeFn>(ole32.get(), "CoUninitialize"),
        Function<OleFunctions::CoDisconnectObjectFn>(ole32.get(), "CoDisconnectObject"),
        Function<OleFunctions::SysAllocStringFn>(oleaut32.get(), "SysAllocString"),
        Function<OleFunctions::LresultFromObjectFn>(oleacc.get(), "LresultFromObject"),
        Function<OleFunctions::CreateStdAccessibleObjectFn>(oleacc.get(), "CreateStdAccessibleObject"),
    };
    bool comStarted = false; // this thread's COM is ours to end
    std::unique_ptr<ClientObject, ObjectReleaser> object;
};

ClientAccessibility::ClientAccessibility() = default;

ClientAccessibility::~ClientAccessibility()
{
    Close();
}

std::optional<LRESULT> ClientAccessibility::Answer(TForm::Native& native, WPARAM flags, LPARAM objectId)
{
    // Compared as a DWORD: on 64-bit Windows the object id arrives without
    // its sign extended.
    if (closed_ || static_cast<DWORD>(objectId) != static_cast<DWORD>(OBJID_CLIENT))
        return std::nullopt;
    if (!state_) {
        auto state = std::make_unique<State>();
        // Handing the object to another process takes COM on this thread.
        const HRESULT started =
            state->ole.Complete() ? state->ole.coInitializeEx(nullptr, COINIT_APARTMENTTHREADED) : E_NOTIMPL;
        if (FAILED(started) && started != RPC_E_CHANGED_MODE) {
            closed_ = true; // not asked again: the answer would be the same
            return std::nullopt;
        }
        state->comStarted = SUCCEEDED(started);
        state_ = std::move(state);
    }
    if (!state_->object)
        state_->object.reset(new ClientObject(native, state_->ole));
    const LRESULT result =
        state_->ole.lresultFromObject(__uuidof(IAccessible), flags, static_cast<IAccessible*>(state_->object.get()));
    // Where it could not be handed over, the system's plain client object is better than none.
    if (result < 0)
        return std::nullopt;
    return result;
}

void ClientAccessibility::Close()
{
    closed_ = true;
    if (!state_)
        return;
    if (state_->object) {
        state_->object->Disconnect();
        // Drops what other processes hold, so that the object goes now.
        state_->ole.coDisconnectObject(static_cast<IAccessible*>(state_->object.get()), 0);
        state_->object.reset();
    }
    if (state_->comStarted)
        state_->ole.coUninitialize();
    state_->comStarted = false;
}

void ClientAccessibility::RunDefaultAction(TForm& form, WPARAM element)
{
    if (element == 0) {
        ClickElement(form, nullptr);
        return;
    }
    // The label may have gone or been hidden since the request: ClickElement
    // passes a hidden one over.
    if (element <= form.Controls.size()) {
        if (auto* label = dynamic_cast<TLabel*>(form.Controls[element - 1]))
            ClickElement(form, label);
    }
}
