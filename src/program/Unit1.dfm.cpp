// The stored description of the main window: every setting of its look and
// behaviour, read when TForm1 is constructed.
#include "program/Unit1.h"


namespace {

constexpr TControlDescription Form1Controls[] = {
    {.ClassName = "TLabel",
     .Name = "Label1",
     .Left = 8,
     .Top = 0,
     .Width = 210,
     .Height = 15,
     .Caption = u"One Click Genera Nombre de Archivo!...",
     .Color = clWhite,
     .ParentColor = false,
     .OnClick = "Label1Click",
     .OnDblClick = "Label1DblClick"},
    {.ClassName = "TLabel",
     .Name = "Label2",
     .Left = 8,
     .Top = 21,
     .Width = 215,
     .Height = 15,
     .Caption = u"Ctrl V(Shirtf Insert) para Pegar File Name.",
     .Color = clWhite,
     .ParentColor = false,
     .OnClick = "Label2Click",
     .OnDblClick = "Label2DblClick"},
    {.ClassName = "TEdit",
     .Name = "EdtTolvane",
     .Left = 8,
     .Top = 8,
     .Width = 121,
     .Height = 23,
     .Caption = u"EdtTolvane",
     .Visible = false,
     .TabOrder = 0},
};

} // namespace

const TFormDescription Form1Description{
    .ClassName = "TForm1",
    .Name = "Form1",
    .Left = 0,
    .Top = 0,
    .BorderIcons = biSystemMenu | biMinimize,
    .BorderStyle = bsSingle,
    .Caption = u"Tolvane",
    .ClientWidth = 251,
    .ClientHeight = 40,
    .Color = clBtnFace,
    .Font = {.Name = u"Segoe UI", .Height = -12, .Style = 0, .Color = clWindowText, .Charset = DefaultCharset},
    .FormStyle = fsStayOnTop,
    .Icon =
        {
#include "Form1Icon.inc"
        },
    .Position = poDesktopCenter,
    .OnClick = "FormClick",
    .OnDblClick = "FormDblClick",
    .TextHeight = 15,
    .Controls = Form1Controls,
};
