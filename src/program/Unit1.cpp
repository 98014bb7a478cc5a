#include "program/Unit1.h"

#include "core/composer.h"

TForm1* Form1 = nullptr;

// Description is a reference: only Form1Description's address is taken here,
// which is known before any initialization runs.
// NOLINTNEXTLINE(cppcoreguidelines-interfaces-global-init)
const TPublished<TForm1> TForm1::Published{
    Form1Description,
    {
        {"EdtTolvane", &TForm1::EdtTolvane},
        {"Label1", &TForm1::Label1},
        {"Label2", &TForm1::Label2},
    },
    {
        {"FormClick", &TForm1::FormClick},
        {"FormDblClick", &TForm1::FormDblClick},
        {"Label1Click", &TForm1::Label1Click},
        {"Label1DblClick", &TForm1::Label1DblClick},
        {"Label2Click", &TForm1::Label2Click},
        {"Label2DblClick", &TForm1::Label2DblClick},
    },
};

void TForm1::PutNameOnClipboardAndMinimize()
{
    EdtTolvane->SetText(ComposeFileName());
    const Text composed = EdtTolvane->GetText();
    EdtTolvane->SetText(ReplaceColons(composed));
    EdtTolvane->SelectAll();
    EdtTolvane->CopyToClipboard();
    Application->Minimize();
}

void TForm1::FormClick(TObject* /*Sender*/)
{
    PutNameOnClipboardAndMinimize();
}

void TForm1::FormDblClick(TObject* /*Sender*/)
{
    PutNameOnClipboardAndMinimize();
}

void TForm1::Label1Click(TObject* Sender)
{
    Form1->FormClick(Sender);
}

void TForm1::Label1DblClick(TObject* Sender)
{
    Form1->FormDblClick(Sender);
}

void TForm1::Label2Click(TObject* Sender)
{
    Form1->FormClick(Sender);
}

void TForm1::Label2DblClick(TObject* Sender)
{
    Form1->FormDblClick(Sender);
}
