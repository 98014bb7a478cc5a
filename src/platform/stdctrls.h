// Labels and the single-line edit.
#pragma once

#include "platform/controls.h"

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);

    Text Caption;
    TColor Color = clBtnFace;
    // Fixed when the label is created: true whenever styles are enabled then.
    bool Transparent = false;
};

// A real edit control of the platform, never shown here. Its text lives in
// the native control once that exists, and in the object until then.
class TEdit : public TControl {
public:
    explicit TEdit(TComponent* owner);
    TEdit(const TEdit&) = delete;
    TEdit& operator=(const TEdit&) = delete;
    ~TEdit() override;

    Text GetText() const;
    // Writing the text that the edit already holds does nothing.
    void SetText(const Text& value);
    // Selects the whole text, creating the native control if need be.
    void SelectAll();
    // Puts the selected text on the clipboard as Unicode text, replacing all
    // that it held, and reads it back. Throws EClipboardError when the
    // clipboard could not be had or did not take the text.
    void CopyToClipboard();

    int TabOrder = -1;

    struct Native; // the backend's native control
    struct NativeDeleter {
        void operator()(Native* native) const;
    };
    Native* HandleIfCreated() const { return native_.get(); }
    Native& Handle();

private:
    Text text_;
    std::unique_ptr<Native, NativeDeleter> native_;
};
