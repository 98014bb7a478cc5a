#include "platform/geometry.h"

#include <gtest/gtest.h>

TEST(DesktopCentre, CentresOnTheWholeVirtualDesktop)
{
    struct Case {
        const char* what = nullptr;
        int width = 0, height = 0;
        TRect desktop;
        TPoint expected;
    };
    const Case cases[] = {
        {"one monitor", 257, 69, {0, 0, 1280, 800}, {640 - 128, 400 - 34}},
        {"odd sizes halve toward zero", 267, 75, {0, 0, 1281, 801}, {640 - 133, 400 - 37}},
        {"two side by side: on the boundary", 257, 69, {0, 0, 3840, 1080}, {1920 - 128, 540 - 34}},
        {"second monitor to the left", 257, 69, {-1920, 0, 1920, 1080}, {-128, 540 - 34}},
        {"monitor above", 257, 69, {0, -1080, 1920, 1080}, {960 - 128, -34}},
        {"wider than the desktop: left edge at DL", 2000, 69, {-100, 0, 1180, 800}, {-100, 366}},
        {"taller than the desktop: top edge at DT", 257, 900, {0, 20, 1280, 800}, {512, 20}},
        {"no bound on the right or the bottom", 257, 69, {0, 0, 200, 600}, {0, 266}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopCentre(c.width, c.height, c.desktop), c.expected) << c.what;
}

TEST(MulDivRound, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(MulDivRound(251, 144, 96), 377); // 376.5
    EXPECT_EQ(MulDivRound(21, 144, 96), 32);   // 31.5
    EXPECT_EQ(MulDivRound(-12, 144, 96), -18);
    EXPECT_EQ(MulDivRound(-5, 3, 2), -8);      // -7.5
    EXPECT_EQ(MulDivRound(251, 120, 96), 314); // 313.75
    EXPECT_EQ(MulDivRound(1, 1, 0), -1);
}

TEST(ScaleFromDesign, WorkedValues)
{
    struct Case {
        int dpi, width, height, font, label2Top;
    };
    const Case cases[] = {
        {96, 251, 40, 12, 21},  {120, 314, 50, 15, 26}, {144, 377, 60, 18, 32},
        {192, 502, 80, 24, 42}, {72, 251, 40, 12, 21}, // below 96 the description's lengths are kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScaleFromDesign(251, c.dpi), c.width) << c.dpi;
        EXPECT_EQ(ScaleFromDesign(40, c.dpi), c.height) << c.dpi;
        EXPECT_EQ(ScaleFromDesign(12, c.dpi), c.font) << c.dpi;
        EXPECT_EQ(ScaleFromDesign(21, c.dpi), c.label2Top) << c.dpi;
    }
}
