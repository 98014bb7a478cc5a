// The file name that a click hands to the user.
#pragma once

#include "core/datetime.h"
#include "core/text.h"
#include "core/timeformat.h"

// "Archi ", year, "-", month, "-", day, " " and the time text of `moment`
// in settings.LongTimeFormat. Year, month and day have no leading zeros.
// Colons are left in place.
Text ComposeFileName(const TDateTime& moment, const TFormatSettings& settings);

// The same for this moment and the process-wide FormatSettings. The date and
// the time come from one reading of the clock, so a name made at midnight
// never joins one day's date to the next day's time.
Text ComposeFileName();

// A copy of `text` with every ":" turned into "."; the length stays the same.
Text ReplaceColons(const Text& text);
