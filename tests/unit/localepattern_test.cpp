#include "core/localepattern.h"
#include "core/timeformat.h"

#include <gtest/gtest.h>

namespace {

const TDateTime kAfternoon = EncodeDateTime(2026, 12, 15, 15, 7, 9);
const TDateTime kMorning = EncodeDateTime(2026, 3, 9, 9, 5, 3);

} // namespace

TEST(TimePatternFromWindows, WritesWhatWindowsWrites)
{
    struct Case {
        Text picture;
        Text afternoon, morning;
    };
    const Case cases[] = {
        {u"HH:mm:ss", u"15:07:09", u"09:05:03"},
        {u"H:mm:ss", u"15:07:09", u"9:05:03"},
        {u"h:mm:ss tt", u"3:07:09 PM", u"9:05:03 AM"},
        {u"hh:mm:ss tt", u"03:07:09 PM", u"09:05:03 AM"},
        {u"tt h:mm:ss", u"PM 3:07:09", u"AM 9:05:03"},
        {u"h:mm:ss t", u"3:07:09 PM", u"9:05:03 AM"}, // the whole designator
        {u"HH:mm", u"15:07", u"09:05"},
        {u"HH.mm.ss", u"15.07.09", u"09.05.03"},
        {u"HH' h 'mm", u"15 h 07", u"09 h 05"},
        {u"HH'h:'mm", u"15h:07", u"09h:05"}, // a quoted colon stays a colon
        {u"HH 'o''clock'", u"15 o'clock", u"09 o'clock"},
        {u"HH''mm", u"15'07", u"09'05"},
        {u"HH:mm:ss 'Uhr'", u"15:07:09 Uhr", u"09:05:03 Uhr"},
        {u"HH:mm:ss z n", u"15:07:09 z n", u"09:05:03 z n"}, // letters Windows does not know
        {u"HH\"mm", u"15\"07", u"09\"05"},
        {u"HH:mm 'open", u"15:07 open", u"09:05 open"},
    };
    for (const auto& c : cases) {
        const TFormatSettings settings{TimePatternFromWindows(c.picture), u':', u"AM", u"PM"};
        EXPECT_EQ(ToUtf8(TimeToStr(kAfternoon, settings)), ToUtf8(c.afternoon)) << ToUtf8(c.picture);
        EXPECT_EQ(ToUtf8(TimeToStr(kMorning, settings)), ToUtf8(c.morning)) << ToUtf8(c.picture);
    }
}

TEST(TimePatternFromWindows, ColonIsTheSeparatorSetting)
{
    const TFormatSettings settings{TimePatternFromWindows(u"HH:mm:ss"), u'.', u"", u""};
    EXPECT_EQ(TimeToStr(kAfternoon, settings), u"15.07.09");
}

TEST(TimePatternFromStrftime, MapsTheTimeDirectives)
{
    struct Case {
        Text format, ampm;
        Text afternoon, morning;
        char16_t separator;
    };
    const Case cases[] = {
        {u"%H:%M:%S", u"", u"15:07:09", u"09:05:03", u':'},
        {u"%T", u"", u"15:07:09", u"09:05:03", u':'},
        {u"%R", u"", u"15:07", u"09:05", u':'},
        {u"%r", u"%I:%M:%S %p", u"03:07:09 PM", u"09:05:03 AM", u':'},
        {u"%r", u"", u"03:07:09 PM", u"09:05:03 AM", u':'},
        {u"%r", u"%r", u"03:07:09 PM", u"09:05:03 AM", u':'}, // no endless expansion
        {u"%k:%M:%S", u"", u"15:07:09", u"9:05:03", u':'},    // space padding: no zero
        {u"%l:%M %p", u"%l:%M %p", u"3:07 PM", u"9:05 AM", u':'},
        {u"%-H:%M", u"", u"15:07", u"9:05", u':'},
        {u"%0k:%M", u"", u"15:07", u"09:05", u':'},
        {u"%H.%M.%S", u"", u"15.07.09", u"09.05.03", u'.'},
        {u"%H時%M分%S秒", u"", u"15時07分09秒", u"09時05分03秒", u':'},
        {u"%H시 %M분 %S초", u"", u"15시 07분 09초", u"09시 05분 03초", u':'},
        {u"%Z %I:%M:%S %p", u"%Z %I:%M:%S %p", u"03:07:09 PM", u"09:05:03 AM", u':'},
        {u"%I:%M:%S %p %Z", u"%I:%M:%S %p %Z", u"03:07:09 PM", u"09:05:03 AM", u':'},
        {u"%H:%M:%S %z", u"", u"15:07:09", u"09:05:03", u':'},
        {u"%a %d %H:%M", u"", u"15:07", u"09:05", u':'},
        {u"%H h %M", u"", u"15 h 07", u"09 h 05", u':'},
        {u"%H:%M 'Uhr'", u"", u"15:07 'Uhr'", u"09:05 'Uhr'", u':'},
        {u"%H%%%M", u"", u"15%07", u"09%05", u'%'},
        {u"%OH:%EM", u"", u"15:07", u"09:05", u':'},
        {u"%H:%M %", u"", u"15:07 %", u"09:05 %", u':'},
        {u"", u"", u"15:07:09", u"09:05:03", u':'},
        {u"%Z", u"", u"15:07:09", u"09:05:03", u':'}, // nothing of the time left
    };
    for (const auto& c : cases) {
        const auto result = TimePatternFromStrftime(c.format, c.ampm);
        const TFormatSettings settings{result.pattern, result.separator, u"AM", u"PM"};
        EXPECT_EQ(ToUtf8(TimeToStr(kAfternoon, settings)), ToUtf8(c.afternoon)) << ToUtf8(c.format);
        EXPECT_EQ(ToUtf8(TimeToStr(kMorning, settings)), ToUtf8(c.morning)) << ToUtf8(c.format);
        EXPECT_EQ(result.separator, c.separator) << ToUtf8(c.format);
    }
}

TEST(TimePatternFromStrftime, LowercaseDesignatorIsReported)
{
    EXPECT_TRUE(TimePatternFromStrftime(u"%l:%M %P", u"").lowercaseDesignator);
    EXPECT_FALSE(TimePatternFromStrftime(u"%l:%M %p", u"").lowercaseDesignator);
}
