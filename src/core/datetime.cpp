#include "core/datetime.h"

#include <ctime>

using namespace std::chrono;

namespace {

std::tm LocalCalendar(std::time_t seconds)
{
    std::tm fields{};
#ifdef _WIN32
    localtime_s(&fields, &seconds);
#else
    localtime_r(&seconds, &fields);
#endif
    return fields;
}

year_month_day CalendarDate(const TDateTime& moment)
{
    return year_month_day{moment.date};
}

} // namespace

TDateTime EncodeDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                         unsigned millisecond)
{
    const auto date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    return TDateTime{local_days{date}, hours{hour} + minutes{minute} + seconds{second} + milliseconds{millisecond}};
}

TDateTime Now()
{
    // One reading of the clock gives the seconds and the milliseconds alike.
    const auto reading = system_clock::now();
    const auto whole = floor<seconds>(reading);
    const auto millis = duration_cast<milliseconds>(reading - whole);
    const std::tm local = LocalCalendar(system_clock::to_time_t(whole));
    auto moment = EncodeDateTime(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                 static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                                 static_cast<unsigned>(local.tm_min),
                                 // A leap second (tm_sec 60) still belongs to the same minute.
                                 static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec));
    moment.timeOfDay += millis;
    return moment;
}

TDateTime Date()
{
    return TDateTime{Now().date, milliseconds{0}};
}

std::uint16_t YearOf(const TDateTime& moment)
{
    return static_cast<std::uint16_t>(static_cast<int>(CalendarDate(moment).year()));
}

std::uint16_t MonthOf(const TDateTime& moment)
{
    return static_cast<std::uint16_t>(static_cast<unsigned>(CalendarDate(moment).month()));
}

std::uint16_t DayOf(const TDateTime& moment)
{
    return static_cast<std::uint16_t>(static_cast<unsigned>(CalendarDate(moment).day()));
}
