#include "platform/geometry.h"

#include <cstdint>

TPoint DesktopCentre(int width, int height, const TRect& desktop)
{
    // C++ integer division truncates toward zero, as the rule asks.
    int x = desktop.Width() / 2 + desktop.Left - width / 2;
    int y = desktop.Height() / 2 + desktop.Top - height / 2;
    if (x < desktop.Left)
        x = desktop.Left;
    if (y < desktop.Top)
        y = desktop.Top;
    return {x, y};
}

int MulDivRound(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const std::int64_t product = std::int64_t{value} * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t a = product < 0 ? -product : product;
    const std::int64_t b = denominator < 0 ? -std::int64_t{denominator} : denominator;
    const std::int64_t rounded = (a + b / 2) / b;
    return static_cast<int>(negative ? -rounded : rounded);
}

int ScaleFromDesign(int value, int dpi)
{
    return dpi <= 96 ? value : MulDivRound(value, dpi, 96);
}
