#include "core/strutils.h"

#include <gtest/gtest.h>

#include <limits>

TEST(IntToStr, FewestDigitsNoSeparators)
{
    EXPECT_EQ(IntToStr(0), u"0");
    EXPECT_EQ(IntToStr(7), u"7");
    EXPECT_EQ(IntToStr(2026), u"2026");
    EXPECT_EQ(IntToStr(65535), u"65535");
    EXPECT_EQ(IntToStr(-12), u"-12");
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int32_t>::max()), u"2147483647");
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int32_t>::min()), u"-2147483648");
}

TEST(AnsiReplaceStr, ReplacesEveryOccurrenceLeftToRightWithoutOverlap)
{
    struct Case {
        Text text, oldPart, newPart, expected;
    };
    const Case cases[] = {
        {u"15:07:09", u":", u".", u"15.07.09"},
        {u"", u":", u".", u""},
        {u"no colon", u":", u".", u"no colon"},
        {u"aaaa", u"aa", u"b", u"bb"},        // no overlap
        {u"aaa", u"aa", u"aab", u"aaba"},     // replacements are not scanned again
        {u"Abc abc", u"abc", u"x", u"Abc x"}, // case-sensitive
        {u"abc", u"", u"x", u"abc"},          // empty old part matches nothing
        {u"a:b", u":", u"", u"ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnsiReplaceStr(c.text, c.oldPart, c.newPart), c.expected) << ToUtf8(c.text);
}

TEST(AnsiReplaceStr, LeavesItsArgumentUnchanged)
{
    const Text text = u"a:b";
    (void)AnsiReplaceStr(text, u":", u".");
    EXPECT_EQ(text, u"a:b");
}
