// Controls and the stored description a form is built from.
#pragma once

#include "platform/classes.h"
#include "platform/geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Colours: 0x00BBGGRR, or a system colour (0xFF000000 | its index).
using TColor = std::uint32_t;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clWindowText = 0xFF000008;

enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
using TBorderIcons = unsigned;
enum TBorderStyle { bsNone, bsSingle, bsSizeable };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TPosition { poDesigned, poDesktopCenter };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
inline constexpr int DefaultCharset = 1; // Windows' DEFAULT_CHARSET

struct TFontDescription {
    std::u16string_view Name;
    int Height = 0; // negative: character height without internal leading
    unsigned Style = 0;
    TColor Color = clWindowText;
    int Charset = DefaultCharset;
};

// One control of a form description; lengths in pixels at 96 DPI.
struct TControlDescription {
    std::string_view ClassName; // "TLabel" or "TEdit"
    std::string_view Name;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::u16string_view Caption; // a label's caption, an edit's text
    std::optional<TColor> Color;
    std::optional<bool> ParentColor;
    bool Visible = true;
    int TabOrder = -1;
    std::string_view OnClick;
    std::string_view OnDblClick;
};

// The stored settings of a form and its controls, read when it is constructed.
struct TFormDescription {
    std::string_view ClassName;
    std::string_view Name;
    int Left = 0, Top = 0;
    TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TBorderStyle BorderStyle = bsSizeable;
    std::u16string_view Caption;
    int ClientWidth = 0, ClientHeight = 0;
    TColor Color = clBtnFace;
    TFontDescription Font;
    TFormStyle FormStyle = fsNormal;
    std::string_view Icon; // the bytes of an .ico file; empty for none
    TPosition Position = poDesigned;
    std::string_view OnClick;
    std::string_view OnDblClick;
    int TextHeight = 0;
    std::span<const TControlDescription> Controls;
};

class TForm;

// A control without a window of its own: the form paints it and routes the
// mouse to it. Lengths are in the pixels of the form's current DPI.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);

    TForm* Parent = nullptr;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    bool Enabled = true;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    TRect BoundsRect() const { return {Left, Top, Left + Width, Top + Height}; }
};
