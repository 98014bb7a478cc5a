// A test build's regional settings: read from the file that
// TOLVANE_REGIONAL_FILE names (four lines: long time pattern, separator, AM
// and PM strings, UTF-8), so that a test can change them while the program
// runs. Wine caches the real ones in each process.
#include "platform/regional.h"

#include <cstdlib>
#include <fstream>
#include <string>

TFormatSettings ReadRegionalSettings()
{
    TFormatSettings settings;
    const char* path = std::getenv("TOLVANE_REGIONAL_FILE");
    if (path == nullptr)
        return settings;
    std::ifstream file(path);
    std::string pattern, separator, am, pm;
    if (std::getline(file, pattern) && std::getline(file, separator) && std::getline(file, am) &&
        std::getline(file, pm)) {
        settings.LongTimeFormat = FromUtf8(pattern);
        settings.TimeSeparator = separator.empty() ? u':' : FromUtf8(separator).front();
        settings.TimeAMString = FromUtf8(am);
        settings.TimePMString = FromUtf8(pm);
    }
    return settings;
}
