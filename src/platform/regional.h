// The user's regional time formats, as the operating system holds them.
#pragma once

#include "core/timeformat.h"

// Reads the long time pattern (turned into our pattern language), the time
// separator and the AM and PM strings of the user's current locale, the
// user's own changes to it included. Never fails: what cannot be read keeps
// the value of a default-constructed TFormatSettings.
TFormatSettings ReadRegionalSettings();
