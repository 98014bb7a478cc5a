// LC_TIME of a named glibc locale.
#pragma once

#include "core/timeformat.h"

// The time formats of the locale `name` ("" for the one that LC_ALL,
// LC_TIME and LANG select). A locale that is not installed reads as "C".
TFormatSettings ReadLocaleTimeSettings(const char* name);
