#include "core/timeformat.h"

#include <chrono>
#include <string_view>

TFormatSettings FormatSettings;

namespace {

constexpr std::u16string_view kDefaultPattern = u"hh:nn:ss";

char16_t Lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool StartsWithNoCase(std::u16string_view text, std::size_t at, std::u16string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Lower(text[at + i]) != word[i])
            return false;
    }
    return true;
}

bool IsQuote(char16_t c)
{
    return c == u'\'' || c == u'"';
}

enum class Designator { None, Settings, AmPm, AP };

// The designator that starts at `at`, if any, and its length.
Designator DesignatorAt(std::u16string_view pattern, std::size_t at, std::size_t& length)
{
    if (StartsWithNoCase(pattern, at, u"ampm")) {
        length = 4;
        return Designator::Settings;
    }
    if (StartsWithNoCase(pattern, at, u"am/pm")) {
        length = 5;
        return Designator::AmPm;
    }
    if (StartsWithNoCase(pattern, at, u"a/p")) {
        length = 3;
        return Designator::AP;
    }
    length = 0;
    return Designator::None;
}

bool HoldsDesignator(std::u16string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size();) {
        if (IsQuote(pattern[i])) {
            const auto close = pattern.find(pattern[i], i + 1);
            if (close == std::u16string_view::npos)
                return false;
            i = close + 1;
            continue;
        }
        std::size_t length = 0;
        if (DesignatorAt(pattern, i, length) != Designator::None)
            return true;
        ++i;
    }
    return false;
}

void AppendNumber(Text& out, long value, bool twoDigits)
{
    if (twoDigits || value >= 10)
        out.push_back(static_cast<char16_t>(u'0' + (value / 10) % 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

} // namespace

Text TimeToStr(const TDateTime& moment, const TFormatSettings& settings)
{
    const std::u16string_view pattern =
        settings.LongTimeFormat.empty() ? kDefaultPattern : std::u16string_view{settings.LongTimeFormat};
    const std::chrono::hh_mm_ss<std::chrono::milliseconds> time{moment.timeOfDay};
    const long hour24 = static_cast<long>(time.hours().count());
    const bool twelveHour = HoldsDesignator(pattern);
    const bool afternoon = hour24 >= 12;
    const long hour = twelveHour ? (hour24 % 12 == 0 ? 12 : hour24 % 12) : hour24;

    Text out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char16_t c = pattern[i];
        if (IsQuote(c)) {
            const auto close = pattern.find(c, i + 1);
            const auto end = close == std::u16string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        std::size_t length = 0;
        switch (DesignatorAt(pattern, i, length)) {
        case Designator::Settings:
            out += afternoon ? settings.TimePMString : settings.TimeAMString;
            i += length;
            continue;
        case Designator::AmPm:
            out.append(pattern.substr(afternoon ? i + 3 : i, 2));
            i += length;
            continue;
        case Designator::AP:
            out.push_back(pattern[afternoon ? i + 2 : i]);
            i += length;
            continue;
        case Designator::None:
            break;
        }
        const char16_t letter = Lower(c);
        if (letter == u'h' || letter == u'n' || letter == u'm' || letter == u's') {
            const bool doubled = i + 1 < pattern.size() && Lower(pattern[i + 1]) == letter;
            const long value = letter == u'h'   ? hour
                               : letter == u's' ? static_cast<long>(time.seconds().count())
                                                : static_cast<long>(time.minutes().count());
            AppendNumber(out, value, doubled);
            i += doubled ? 2 : 1;
            continue;
        }
        out.push_back(c == u':' ? settings.TimeSeparator : c);
        ++i;
    }
    return out;
}
