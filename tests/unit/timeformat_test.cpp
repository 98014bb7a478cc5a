#include "core/timeformat.h"

#include <gtest/gtest.h>

namespace {

TDateTime At(unsigned hour, unsigned minute, unsigned second, unsigned millisecond = 0)
{
    return EncodeDateTime(2026, 12, 15, hour, minute, second, millisecond);
}

TFormatSettings Settings(Text pattern, char16_t separator = u':', Text am = u"AM", Text pm = u"PM")
{
    return TFormatSettings{std::move(pattern), separator, std::move(am), std::move(pm)};
}

struct Case {
    const char* what;
    TFormatSettings settings;
    TDateTime moment;
    Text expected;
};

void Check(const Case& c)
{
    EXPECT_EQ(ToUtf8(TimeToStr(c.moment, c.settings)), ToUtf8(c.expected)) << c.what;
}

} // namespace

TEST(TimeToStr, TwentyFourHourClock)
{
    const Case cases[] = {
        {"doubled letters", Settings(u"hh:nn:ss"), At(15, 7, 9), u"15:07:09"},
        {"single letters", Settings(u"h:n:s"), At(9, 5, 3), u"9:5:3"},
        {"midnight", Settings(u"hh:nn:ss"), At(0, 0, 0), u"00:00:00"},
        {"midnight unpadded", Settings(u"h:nn:ss"), At(0, 0, 0), u"0:00:00"},
        {"last second", Settings(u"hh:nn:ss"), At(23, 59, 59, 999), u"23:59:59"},
        {"m is a minute", Settings(u"HH:MM:SS"), At(15, 7, 9), u"15:07:09"},
        {"no seconds", Settings(u"hh:nn"), At(15, 7, 9), u"15:07"},
        {"dot separator", Settings(u"hh:nn:ss", u'.'), At(15, 7, 9), u"15.07.09"},
        {"pattern dot is literal", Settings(u"hh.nn.ss"), At(15, 7, 9), u"15.07.09"},
        {"fraction letters are literal", Settings(u"hh:nn:ss.zzz"), At(15, 7, 9, 123), u"15:07:09.zzz"},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(TimeToStr, TwelveHourClockExactlyWithADesignator)
{
    const auto us = Settings(u"h:nn:ss ampm");
    const Case cases[] = {
        {"midnight", us, At(0, 0, 0), u"12:00:00 AM"},
        {"before noon", us, At(11, 59, 59), u"11:59:59 AM"},
        {"noon", us, At(12, 0, 0), u"12:00:00 PM"},
        {"one", us, At(13, 0, 0), u"1:00:00 PM"},
        {"last minute", us, At(23, 59, 0), u"11:59:00 PM"},
        {"two-digit hour", Settings(u"hh:nn:ss ampm"), At(9, 5, 3), u"09:05:03 AM"},
        {"designator first", Settings(u"ampm h:nn", u':', u"午前", u"午後"), At(15, 7, 9), u"午後 3:07"},
        {"designator first, no space", Settings(u"ampmh:nn", u':', u"오전", u"오후"), At(3, 7, 9), u"오전3:07"},
        {"spaces and full stops", Settings(u"h:nn:ss ampm", u':', u"a. m.", u"p. m."), At(15, 7, 9), u"3:07:09 p. m."},
        {"colon in designator", Settings(u"h:nn ampm", u':', u"A:M", u"P:M"), At(1, 2, 3), u"1:02 A:M"},
        {"empty designators", Settings(u"h:nn ampm", u':', u"", u""), At(15, 7, 9), u"3:07 "},
        {"am/pm in the case written", Settings(u"h:nn am/pm"), At(15, 7, 9), u"3:07 pm"},
        {"AM/PM", Settings(u"h:nn AM/PM"), At(3, 7, 9), u"3:07 AM"},
        {"a/p", Settings(u"h:nn a/p"), At(15, 7, 9), u"3:07 p"},
        {"quoted designator is text", Settings(u"hh:nn 'ampm'"), At(15, 7, 9), u"15:07 ampm"},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(TimeToStr, QuotedTextIsWrittenWithoutQuotes)
{
    const Case cases[] = {
        {"single quotes", Settings(u"hh' Uhr 'nn"), At(15, 7, 9), u"15 Uhr 07"},
        {"double quotes", Settings(u"hh\"h\"nn"), At(15, 7, 9), u"15h07"},
        {"colon in quotes is no separator", Settings(u"'at: 'hh:nn", u'.'), At(15, 7, 9), u"at: 15.07"},
        {"other quote inside", Settings(u"hh\"'\"nn"), At(15, 7, 9), u"15'07"},
        {"empty quote", Settings(u"hh''nn"), At(15, 7, 9), u"1507"},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(TimeToStr, OddPatternsGiveTheDocumentedResult)
{
    const Case cases[] = {
        {"unterminated quote", Settings(u"hh:nn 'rest: ss"), At(15, 7, 9), u"15:07 rest: ss"},
        {"unknown letters", Settings(u"hh:nn:ss qxy"), At(15, 7, 9), u"15:07:09 qxy"},
        {"empty pattern", Settings(u""), At(15, 7, 9), u"15:07:09"},
        {"three letters", Settings(u"hhh"), At(9, 7, 9), u"099"},
        {"surrogate pair", Settings(u"hh\U0001F600nn"), At(15, 7, 9), u"15\U0001F60007"},
        {"lone surrogate", Settings(Text(u"hh") + char16_t{0xDC00}), At(15, 7, 9), Text(u"15") + char16_t{0xDC00}},
        {"separator that is a surrogate", Settings(u"hh:nn", char16_t{0xD800}), At(15, 7, 9),
         Text(u"15") + char16_t{0xD800} + u"07"},
        {"only text", Settings(u"'x'"), At(15, 7, 9), u"x"},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(TimeToStr, VeryLongPatternIsWrittenInFull)
{
    const Text pattern = Text(100'000, u'h');
    const Text text = TimeToStr(At(9, 7, 9), Settings(pattern));
    ASSERT_EQ(text.size(), 100'000u);
    EXPECT_EQ(text.substr(0, 4), u"0909");
}
