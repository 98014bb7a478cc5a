// Reads the real glibc locales that the test command generates.
#include "platform/regional.h"
#include "platform/unix/regional.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <ctime>
#include <memory>
#include <type_traits>

namespace {

const TDateTime kAfternoon = EncodeDateTime(2026, 12, 15, 15, 7, 9);
const TDateTime kMorning = EncodeDateTime(2026, 3, 9, 9, 5, 3);

struct TimeParts {
    int hour, minute, second;
};
const TimeParts kAfternoonParts{15, 7, 9};
const TimeParts kMorningParts{9, 5, 3};

// The time as the C library writes it in the locale (%X), when the locale's
// own data differs between releases.
Text LibcTime(const char* name, TimeParts parts)
{
    const std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)> locale(
        newlocale(LC_ALL_MASK, name, nullptr), &freelocale);
    if (!locale)
        return {}; // the loop below says which locale is missing
    std::tm time{};
    time.tm_hour = parts.hour;
    time.tm_min = parts.minute;
    time.tm_sec = parts.second;
    std::array<char, 128> written{};
    strftime_l(written.data(), written.size(), "%X", &time, locale.get());
    return FromUtf8(written.data());
}

bool Installed(const char* name)
{
    locale_t probe = newlocale(LC_TIME_MASK, name, nullptr);
    if (probe == nullptr)
        return false;
    freelocale(probe);
    return true;
}

} // namespace

TEST(ReadLocaleTimeSettings, WritesTheTimeAsEachLocaleDoes)
{
    struct Case {
        const char* locale;
        Text afternoon, morning;
    };
    const Case cases[] = {
        {"en_US.UTF-8", u"03:07:09 PM", u"09:05:03 AM"},
        {"de_DE.UTF-8", u"15:07:09", u"09:05:03"},
        {"fi_FI.UTF-8", u"15.07.09", u"09.05.03"},
        {"ja_JP.UTF-8", u"15時07分09秒", u"09時05分03秒"},
        {"ko_KR.UTF-8", u"15시 07분 09초", u"09시 05분 03초"},
        {"bg_BG.UTF-8", u"15:07:09", u"9:05:03"}, // %k: no leading zero
        // Greek time is written in 12 hours by glibc 2.36 (Debian 12) and in
        // 24 hours by glibc 2.41 (Debian 13): as the C library writes it.
        {"el_GR.UTF-8", LibcTime("el_GR.UTF-8", kAfternoonParts), LibcTime("el_GR.UTF-8", kMorningParts)},
        {"ar_EG.UTF-8", u"03:07:09 م", u"09:05:03 ص"},           // %Z left out
        {"hi_IN.UTF-8", u"03:07:09 अपराह्न", u"09:05:03 पूर्वाह्न"}, // %Z left out
        {"en_IN.UTF-8", u"03:07:09 PM", u"09:05:03 AM"},
        {"C", u"15:07:09", u"09:05:03"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Installed(c.locale)) << c.locale << " is not installed; the test command generates it";
        const TFormatSettings settings = ReadLocaleTimeSettings(c.locale);
        EXPECT_EQ(ToUtf8(TimeToStr(kAfternoon, settings)), ToUtf8(c.afternoon)) << c.locale;
        EXPECT_EQ(ToUtf8(TimeToStr(kMorning, settings)), ToUtf8(c.morning)) << c.locale;
    }
}

TEST(ReadLocaleTimeSettings, FindsTheSeparatorAndDesignators)
{
    const TFormatSettings fi = ReadLocaleTimeSettings("fi_FI.UTF-8");
    EXPECT_EQ(fi.TimeSeparator, u'.');
    const TFormatSettings ja = ReadLocaleTimeSettings("ja_JP.UTF-8");
    EXPECT_EQ(ja.TimeAMString, u"午前");
    EXPECT_EQ(ja.TimePMString, u"午後");
}

TEST(ReadLocaleTimeSettings, UnknownLocaleReadsAsC)
{
    EXPECT_EQ(ReadLocaleTimeSettings("xx_NOWHERE.UTF-8"), ReadLocaleTimeSettings("C"));
}

TEST(ReadRegionalSettings, FollowsTheEnvironment)
{
    ASSERT_EQ(setenv("LC_ALL", "fi_FI.UTF-8", 1), 0);
    const TFormatSettings fi = ReadRegionalSettings();
    ASSERT_EQ(setenv("LC_ALL", "en_US.UTF-8", 1), 0);
    const TFormatSettings us = ReadRegionalSettings();
    unsetenv("LC_ALL");
    EXPECT_EQ(TimeToStr(kAfternoon, fi), u"15.07.09");
    EXPECT_EQ(TimeToStr(kAfternoon, us), u"03:07:09 PM");
}
