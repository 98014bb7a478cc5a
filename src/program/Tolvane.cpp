// Tolvane: one click puts a file name stamped with the local date and time
// on the clipboard.
#include "platform/themes.h"
#include "program/Unit1.h"

namespace {

void MainBlock()
{
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(u"Windows10 Dark", true);
    Application->Title = u"Tolvane...";
    Application->CreateForm(Form1);
    Application->Run();
}

} // namespace

int main()
{
    return RunProgram(MainBlock);
}
