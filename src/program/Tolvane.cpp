// Tolvane: one click puts a file name stamped with the local date and time
// on the clipboard.
#include "program/Unit1.h"

namespace {

void MainBlock()
{
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->Title = u"Tolvane...";
    Application->CreateForm(Form1);
    Application->Run();
}

} // namespace

int main()
{
    return RunProgram(MainBlock);
}
