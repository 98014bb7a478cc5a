#include "core/composer.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

const TFormatSettings kTwentyFour{u"hh:nn:ss", u':', u"", u""};

} // namespace

TEST(ComposeFileName, JoinsPrefixUnpaddedDateAndTimeText)
{
    struct Case {
        TDateTime moment;
        TFormatSettings settings;
        Text expected;
    };
    const TFormatSettings twelve{u"h:nn:ss ampm", u':', u"a. m.", u"p. m."};
    const Case cases[] = {
        {EncodeDateTime(2026, 12, 15, 15, 7, 9), kTwentyFour, u"Archi 2026-12-15 15:07:09"},
        {EncodeDateTime(2026, 3, 9, 15, 7, 9), kTwentyFour, u"Archi 2026-3-9 15:07:09"},
        {EncodeDateTime(2026, 10, 1, 0, 0, 0), kTwentyFour, u"Archi 2026-10-1 00:00:00"},
        {EncodeDateTime(12345, 1, 31, 23, 59, 59, 999), kTwentyFour, u"Archi 12345-1-31 23:59:59"},
        {EncodeDateTime(2026, 12, 31, 0, 0, 0), twelve, u"Archi 2026-12-31 12:00:00 a. m."},
        {EncodeDateTime(2026, 2, 28, 12, 0, 0), twelve, u"Archi 2026-2-28 12:00:00 p. m."},
        {EncodeDateTime(2026, 2, 28, 9, 5, 0), TFormatSettings{u"hh:nn", u'.', u"", u""}, u"Archi 2026-2-28 09.05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(ComposeFileName(c.moment, c.settings)), ToUtf8(c.expected));
}

TEST(ComposeFileName, ReadsTheClockAndTheProcessWideSettings)
{
    const TFormatSettings saved = FormatSettings;
    FormatSettings = TFormatSettings{u"'T'hh'h'nn'm'ss", u':', u"", u""};
    const TDateTime before = Now();
    const std::string name = ToUtf8(ComposeFileName());
    const TDateTime after = Now();
    FormatSettings = saved;

    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(Archi (\d+)-(\d+)-(\d+) T(\d\d)h(\d\d)m(\d\d))"))) << name;
    const auto field = [&m](std::size_t i) { return static_cast<unsigned>(std::stoul(m[i].str())); };
    const TDateTime read = EncodeDateTime(static_cast<int>(field(1)), field(2), field(3), field(4), field(5), field(6));
    const auto second = [](const TDateTime& t) {
        return TDateTime{t.date, std::chrono::floor<std::chrono::seconds>(t.timeOfDay)};
    };
    const auto key = [](const TDateTime& t) { return std::pair{t.date, t.timeOfDay}; };
    EXPECT_LE(key(second(before)), key(read)) << name;
    EXPECT_LE(key(read), key(second(after))) << name;
}

TEST(ReplaceColons, TurnsEveryColonIntoAFullStopKeepingTheLength)
{
    struct Case {
        Text text, expected;
    };
    const Case cases[] = {
        {u"", u""},
        {u"Archi 2026-12-15 15.07.09", u"Archi 2026-12-15 15.07.09"},
        {u":::", u"..."},
        {u"Archi 2026-12-15 15:07:09", u"Archi 2026-12-15 15.07.09"},
        {u"Archi 2026-1-5 1:02 A:M", u"Archi 2026-1-5 1.02 A.M"},
        {u"\U0001F600:\U0001F600", u"\U0001F600.\U0001F600"},
        {u"\uFF1A", u"\uFF1A"}, // only the ASCII colon
    };
    for (const auto& c : cases) {
        const Text result = ReplaceColons(c.text);
        EXPECT_EQ(ToUtf8(result), ToUtf8(c.expected));
        EXPECT_EQ(result.size(), c.text.size());
    }
}
