// Turns the time formats of the operating systems into our time pattern
// language (see TimeToStr in core/timeformat.h).
#pragma once

#include "core/text.h"

#include <string_view>

// A Windows long time picture (LOCALE_STIMEFORMAT): h and H become h, m
// becomes n, s stays s, t and tt become ampm (the whole designator: our
// language has no one-letter designator), ':' stays the time separator, and
// everything else, quoted ('...', with '' for an apostrophe) or not, is kept
// as literal text. Windows writes an "h" pattern without "t" on the 12-hour
// clock with no designator; ours writes it on the 24-hour clock, which is the
// only reading that names the hour unambiguously.
Text TimePatternFromWindows(std::u16string_view picture);

struct StrftimeTimePattern {
    Text pattern;                     // in our language
    char16_t separator = u':';        // the locale's time separator, as found
    bool lowercaseDesignator = false; // %P: the designator in lower case
};

// A glibc time format (T_FMT, with T_FMT_AMPM for %r and for a 12-hour
// T_FMT). The mapping:
//
//   %H %I        two-digit hour (the clock follows the designator)
//   %k %l        hour without leading zero (strftime pads them with a space,
//                which a file name does not want)
//   %M  %S       two-digit minute, second
//   %p  %P       the designator (%P asks for it in lower case)
//   %r           T_FMT_AMPM, or "%I:%M:%S %p" when the locale has none
//   %R  %T       "%H:%M" and "%H:%M:%S"
//   %%           a literal "%"
//   flags        "-" and "_" drop the leading zero, "0" keeps it; E and O
//                modifiers and field widths are ignored
//   other text   literal text
//
// Every other directive (%Z, %z, dates, %n, %t, ...) is not part of the time
// of day: it is left out together with the white space that joins it to the
// rest (the space before it, or after it when it leads). When every gap
// between two adjacent numeric fields is the same single character, that
// character becomes the separator and the gaps become ':'. A T_FMT that is
// 12-hour (%I, %l, %p, %P or %r) is read from T_FMT_AMPM when the locale has
// one; an empty T_FMT is read as "%H:%M:%S".
StrftimeTimePattern TimePatternFromStrftime(std::u16string_view timeFormat, std::u16string_view timeFormatAmPm);
