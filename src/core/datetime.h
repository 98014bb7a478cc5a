// The local wall clock and the calendar fields of a moment.
#pragma once

#include <chrono>
#include <cstdint>

// A moment on the local wall clock: a calendar date and a time of day to
// the millisecond. Kept as whole days and milliseconds, so no rounding can
// move a moment across a second or a midnight.
struct TDateTime {
    std::chrono::local_days date{};
    std::chrono::milliseconds timeOfDay{}; // 0 .. 86'399'999

    friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

// Today's local date (local time zone, daylight saving applied), time of day zero.
TDateTime Date();
// The current local date and time of day. Every call reads the clock anew.
TDateTime Now();

// Builds a moment; the fields must be a valid Gregorian date and time of day.
TDateTime EncodeDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                         unsigned millisecond = 0);

std::uint16_t YearOf(const TDateTime& moment);
std::uint16_t MonthOf(const TDateTime& moment);
std::uint16_t DayOf(const TDateTime& moment);
