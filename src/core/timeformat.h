// The user's regional time formats and the time text written from them.
#pragma once

#include "core/datetime.h"
#include "core/text.h"

struct TFormatSettings {
    Text LongTimeFormat = u"hh:nn:ss"; // a time pattern, see TimeToStr
    char16_t TimeSeparator = u':';
    Text TimeAMString = u"AM";
    Text TimePMString = u"PM";

    friend bool operator==(const TFormatSettings&, const TFormatSettings&) = default;
};

// The process-wide record of the user's regional formats. The platform layer
// fills it at start-up and again when the user changes the regional settings.
extern TFormatSettings FormatSettings;

// Writes the time of day of `moment` in settings.LongTimeFormat.
//
// The pattern language (letters in any case):
//
//   h  hh      hour; one letter: no leading zero, two letters: two digits
//   n  nn      minute
//   m  mm      minute too (a time pattern never holds a month)
//   s  ss      second
//   ampm       TimeAMString for hours 0 to 11, TimePMString for 12 to 23
//   am/pm      "am" or "pm", in the letter case the pattern writes them
//   a/p        "a" or "p", likewise
//   :          TimeSeparator
//   'text'     text written as it stands, without its quotes;
//   "text"     likewise
//   anything else is written as it stands
//
// The hour follows the 12-hour clock (12, 1, ... 11) exactly when the
// pattern holds a designator (ampm, am/pm or a/p) outside quotes, and the
// 24-hour clock (0 to 23) otherwise. Fractions of a second are never written.
//
// Odd patterns give a defined result and never fail:
//   - a run of more than two letters is read two at a time from the left
//     ("hhh" is "hh" followed by "h");
//   - a quote that is never closed makes the rest of the pattern literal text;
//   - letters without a meaning above, digits, punctuation, other scripts,
//     surrogate pairs and lone surrogates are written unchanged;
//   - an empty pattern is read as "hh:nn:ss", so a time is always written;
//   - the time taken grows linearly with the pattern, whatever its length.
Text TimeToStr(const TDateTime& moment, const TFormatSettings& settings);
