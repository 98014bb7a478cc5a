// Style names are compared as the user's locale compares them, ignoring case.
#include "platform/backend.h"

#include <gtest/gtest.h>

TEST(SameTextUserLocale, IgnoresCaseAndNothingElse)
{
    struct Case {
        Text a, b;
        bool same;
    };
    const Case cases[] = {
        {u"Windows10 Dark", u"Windows10 Dark", true},
        {u"Windows10 Dark", u"WINDOWS10 dark", true},
        {u"Ärger", u"äRGER", true},
        {u"", u"", true},
        {u"Windows10 Dark", u"Windows10 Darker", false},
        {u"Windows10 Dark", u"Windows10Dark", false},
        {u"Café", u"Cafe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameTextUserLocale(c.a, c.b), c.same) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
}
