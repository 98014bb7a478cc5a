// The style manager: the custom styles the executable carries.
#pragma once

#include "core/stylefile.h"

class TStyleManager {
public:
    // Registers the executable's style resources not seen before, under the
    // names inside them, then makes the style of that name active (names
    // compared without regard to case, under the user's locale). Without a
    // match, shows the error dialog when asked to and returns false. A style
    // resource that cannot be registered raises "Unable to load style '...'".
    static bool TrySetStyle(const Text& name, bool ShowErrorDialog = true);

    // The active custom style, or null for the system look.
    static const TStyleData* ActiveStyle();
};
