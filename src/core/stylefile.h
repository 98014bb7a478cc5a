// Style files: the look of a custom style, carried by the executable.
//
// A style file is the 13 bytes "VCL_STYLE 2.0" followed by one zlib stream
// (RFC 1950) that holds the style data, and nothing after it. The style data
// is UTF-8 text, one "key=value" per line (LF or CRLF), after a first line
// that names the format and its version:
//
//   TOLVANE-STYLE 1
//   Name=Windows10 Dark          the style's own name, by which it is found
//   Version=2.0
//   Color.Window=#202020         colours as #RRGGBB
//   ...
//
// Lines starting with "#" and empty lines are ignored. Keys are unique.
// Name, Version and every colour of TStyleColors are required; other keys
// are kept for later versions and ignored. Version 1 readers accept a data
// version of 1 only.
#pragma once

#include "core/text.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

struct TStyleColors {
    std::uint32_t Window = 0;             // client background
    std::uint32_t StaticText = 0;         // a label's text
    std::uint32_t StaticTextDisabled = 0; // a disabled label's text
    std::uint32_t Border = 0;             // the frame's outer line
    std::uint32_t Caption = 0;            // caption bar, window active
    std::uint32_t CaptionInactive = 0;
    std::uint32_t CaptionText = 0;
    std::uint32_t CaptionTextInactive = 0;
    std::uint32_t ButtonHot = 0; // caption button under the pointer
    std::uint32_t ButtonPressed = 0;
    std::uint32_t CloseHot = 0; // the close button under the pointer
    std::uint32_t Glyph = 0;    // minimise and close glyphs
};

struct TStyleData {
    Text Name;
    Text Version;
    TStyleColors Colors;
    int CaptionHeight = 30; // at 96 DPI, the caption bar's height
    int BorderWidth = 1;    // at 96 DPI
};

// Colours in TStyleColors are 0xRRGGBB.
inline constexpr std::size_t kStyleDataLimit = 1 << 20; // the most data a style may inflate to

struct TStyleError {
    std::string Reason; // for logs and tests; the user sees the resource's name
};

inline constexpr char kStyleSignature[] = "VCL_STYLE 2.0";

// Reads a style file. Never reads more than kStyleDataLimit bytes of data,
// whatever the stream claims, so a damaged or hostile file cannot exhaust
// memory.
std::variant<TStyleData, TStyleError> ReadStyleFile(std::span<const std::uint8_t> file);
