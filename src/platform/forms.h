// Forms and the application object.
#pragma once

#include "platform/controls.h"
#include "platform/stdctrls.h"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

// What a form class publishes: its description, and its fields and handlers
// by name, so that the description can bind them.
template <class T>
struct TPublished {
    using Field = std::variant<TLabel * T::*, TEdit * T::*>;
    using Method = void (T::*)(TObject* Sender);

    const TFormDescription& Description;
    std::vector<std::pair<std::string_view, Field>> Fields;
    std::vector<std::pair<std::string_view, Method>> Methods;
};

// How construction reaches a form's published fields and handlers.
struct TFormBinder {
    std::function<bool(std::string_view name, TComponent* component)> SetField;
    std::function<TNotifyEvent(std::string_view name)> FindMethod;
};

class TForm : public TComponent {
public:
    explicit TForm(TComponent* owner);
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;
    ~TForm() override;

    // Reads the description: creates the controls in its order, sets the
    // fields and binds the handlers by name, creates the native window
    // (hidden; among the topmost windows for fsStayOnTop) and scales it to
    // the DPI of the nearest monitor. Throws Exception for a name that the
    // form class does not publish.
    void Construct(const TFormDescription& description, const TFormBinder& binder);

    // The first showing with poDesktopCenter centres the window on the
    // virtual desktop; afterwards Position is poDesigned.
    void Show(TWindowState state = wsNormal);
    // Closing the main form terminates the application.
    void Close();

    Text Caption;
    TPosition Position = poDesigned;
    TWindowState WindowState = wsNormal;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    std::vector<TControl*> Controls; // in creation order: later ones are in front

    struct Native; // the backend's window
    struct NativeDeleter {
        void operator()(Native* native) const;
    };
    Native& Handle() { return *native_; }

private:
    std::unique_ptr<Native, NativeDeleter> native_;
};

class TApplication : public TComponent {
public:
    TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    ~TApplication() override;

    void Initialize();
    bool MainFormOnTaskBar = false;
    Text Title;
    TForm* MainForm = nullptr;
    bool UpdateFormatSettings = true;

    // Creates a form of class T owned by the application; `reference` holds
    // it before its construction runs. The first form is the main form.
    template <class T>
    void CreateForm(T*& reference);

    // Shows the main form and runs the message loop until Terminate.
    void Run();
    void Terminate();
    // Minimises the main form to its taskbar button, unless already done.
    void Minimize();
    // The main form came back from its button, or the application was activated.
    void NoteRestored() { minimized_ = false; }
    bool Minimized() const { return minimized_; }

    // Shows an escaped error in the error box, captioned with Title; a
    // silent abort is dropped. For nested errors the innermost one speaks.
    void HandleException(std::exception_ptr error);

    struct Native; // the backend's hidden application window
    struct NativeDeleter {
        void operator()(Native* native) const;
    };
    Native& Handle() { return *native_; }

private:
    bool minimized_ = false;
    std::unique_ptr<Native, NativeDeleter> native_;
};

extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& reference)
{
    T* form = new T(this);
    reference = form;
    if (MainForm == nullptr)
        MainForm = form;
    TFormBinder binder{[form](std::string_view name, TComponent* component) {
                           for (const auto& [fieldName, field] : T::Published.Fields) {
                               if (fieldName != name)
                                   continue;
                               return std::visit(
                                   [form, component](auto member) {
                                       using Pointer = std::remove_reference_t<decltype(form->*member)>;
                                       auto* typed = dynamic_cast<Pointer>(component);
                                       if (typed != nullptr)
                                           form->*member = typed;
                                       return typed != nullptr;
                                   },
                                   field);
                           }
                           return false;
                       },
                       [form](std::string_view name) -> TNotifyEvent {
                           for (const auto& [methodName, method] : T::Published.Methods) {
                               // Copied by name: clang before 16 cannot capture a structured binding.
                               if (methodName == name)
                                   return [form, handler = method](TObject* Sender) { (form->*handler)(Sender); };
                           }
                           return {};
                       }};
    form->Construct(T::Published.Description, binder);
}

// Runs a program's main block between the platform's start and end: the
// regional settings are read and Application exists before it; an error that
// escapes it is shown in the "Application Error" box and gives exit code 1.
int RunProgram(void (*mainBlock)());
