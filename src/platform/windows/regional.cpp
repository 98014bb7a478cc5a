#include "platform/regional.h"

#include "core/localepattern.h"

#include <optional>

#include <windows.h>

namespace {

// One value of the user's default locale, with the user's own overrides.
std::optional<Text> LocaleValue(LCTYPE type)
{
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring value(static_cast<std::size_t>(length), L'\0');
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, value.data(), length) <= 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(length - 1));
    return Text(value.begin(), value.end());
}

} // namespace

TFormatSettings ReadRegionalSettings()
{
    TFormatSettings settings;
    if (const auto picture = LocaleValue(LOCALE_STIMEFORMAT); picture && !picture->empty())
        settings.LongTimeFormat = TimePatternFromWindows(*picture);
    // Windows allows a separator of up to three characters; the first is the
    // one that stands between the fields.
    if (const auto separator = LocaleValue(LOCALE_STIME); separator && !separator->empty())
        settings.TimeSeparator = separator->front();
    // Empty designators are valid: 24-hour locales often have none.
    if (const auto am = LocaleValue(LOCALE_S1159))
        settings.TimeAMString = *am;
    if (const auto pm = LocaleValue(LOCALE_S2359))
        settings.TimePMString = *pm;
    return settings;
}
