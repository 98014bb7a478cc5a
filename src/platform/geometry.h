// Placement and scaling rules shared by every backend.
#pragma once

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint {
    int X = 0, Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Where a window of outer size width x height goes when it is centred on the
// virtual desktop: halves drop their fraction toward zero, and the window is
// kept from leaving the desktop only at the left and the top.
TPoint DesktopCentre(int width, int height, const TRect& desktop);

// value * numerator / denominator, rounded to the nearest integer with halves
// away from zero (what Windows' MulDiv gives); -1 when denominator is 0.
int MulDivRound(int value, int numerator, int denominator);

// A length of the description, at 96 DPI, for the given DPI. Below 96 the
// description's lengths are kept.
int ScaleFromDesign(int value, int dpi);
