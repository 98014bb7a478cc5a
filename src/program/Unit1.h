// The main window: a click anywhere on it puts a date-stamped file name on
// the clipboard and sends the window to its taskbar button.
#pragma once

#include "platform/forms.h"
#include "platform/stdctrls.h"

class TForm1 : public TForm {
public:
    using TForm::TForm;

    TEdit* EdtTolvane = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;

    void FormClick(TObject* Sender);
    void FormDblClick(TObject* Sender);
    void Label1Click(TObject* Sender);
    void Label1DblClick(TObject* Sender);
    void Label2Click(TObject* Sender);
    void Label2DblClick(TObject* Sender);

    static const TPublished<TForm1> Published;

private:
    void PutNameOnClipboardAndMinimize();
};

extern TForm1* Form1;

// The stored description of TForm1 (Unit1.dfm.cpp).
extern const TFormDescription Form1Description;
