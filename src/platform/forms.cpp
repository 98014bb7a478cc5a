// The backend-independent part of forms and controls: building a form from
// its description and binding it to the form class.
#include "platform/backend.h"
#include "platform/stdctrls.h"

TApplication* Application = nullptr;

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TLabel::TLabel(TComponent* owner) : TControl(owner), Transparent(StylesEnabled()) {}

TEdit::TEdit(TComponent* owner) : TControl(owner) {}

TForm::TForm(TComponent* owner) : TComponent(owner) {}

namespace {

Text Quoted(std::string_view name)
{
    return u"'" + FromUtf8(name) + u"'";
}

TNotifyEvent BindHandler(const TFormBinder& binder, std::string_view name)
{
    if (name.empty())
        return {};
    TNotifyEvent handler = binder.FindMethod(name);
    if (!handler)
        throw Exception(u"Method " + Quoted(name) + u" not found");
    return handler;
}

TControl* CreateControl(TForm& form, const TControlDescription& description)
{
    TControl* control = nullptr;
    if (description.ClassName == "TLabel") {
        auto* label = new TLabel(&form);
        label->Caption = Text(description.Caption);
        label->Color = description.Color.value_or(clBtnFace);
        control = label;
    } else if (description.ClassName == "TEdit") {
        auto* edit = new TEdit(&form);
        edit->SetText(Text(description.Caption));
        edit->TabOrder = description.TabOrder;
        control = edit;
    } else {
        throw Exception(u"Class " + Quoted(description.ClassName) + u" not found");
    }
    control->Name = description.Name;
    control->Parent = &form;
    control->Left = description.Left;
    control->Top = description.Top;
    control->Width = description.Width;
    control->Height = description.Height;
    control->Visible = description.Visible;
    return control;
}

} // namespace

void TForm::Construct(const TFormDescription& description, const TFormBinder& binder)
{
    Name = description.Name;
    Caption = Text(description.Caption);
    Position = description.Position;
    OnClick = BindHandler(binder, description.OnClick);
    OnDblClick = BindHandler(binder, description.OnDblClick);
    for (const TControlDescription& controlDescription : description.Controls) {
        TControl* control = CreateControl(*this, controlDescription);
        if (!binder.SetField(controlDescription.Name, control))
            throw Exception(u"Field " + Quoted(description.Name) + u"." + Quoted(controlDescription.Name) +
                            u" does not exist");
        control->OnClick = BindHandler(binder, controlDescription.OnClick);
        control->OnDblClick = BindHandler(binder, controlDescription.OnDblClick);
        Controls.push_back(control);
    }
    native_ = CreateNativeForm(*this, description);
}

void MakeDeferredControls(TForm& form)
{
    for (TControl* control : form.Controls) {
        if (auto* edit = dynamic_cast<TEdit*>(control))
            edit->Handle();
    }
}

std::optional<Text> RunMainBlock(void (*mainBlock)())
{
    try {
        TApplication application;
        Application = &application;
        struct Forget {
            Forget() = default;
            Forget(const Forget&) = delete;
            Forget& operator=(const Forget&) = delete;
            ~Forget() { Application = nullptr; }
        } forget;
        mainBlock();
        return std::nullopt;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return FromUtf8(e.what());
    }
}
