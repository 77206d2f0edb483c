// The date and calendar built-in functions. The calendar arithmetic and the
// formatting come first as plain functions; the handlers follow.
#include "builtins/dates.h"

#include <cmath>

#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
DateState& g_dates = *new DateState();

// ---------------------------------------------------------------------------
// Calendar arithmetic

CalendarDate decode_packed_date(std::uint32_t word) {
    // For example, 22639 is 44 * 512 + 3 * 32 + 15, which is 15 March 2024. The fields are not
    // checked: the month can come out as 0 or as 13 to 15.
    return {static_cast<long>((word >> 9) & 0x7F) + 1980, static_cast<long>((word >> 5) & 0x0F),
            static_cast<long>(word & 0x1F)};
}

TimeOfDay decode_packed_time(std::uint32_t word) {
    // For example, 28079 is 13 * 2048 + 45 * 32 + 15, which is 13:45:30. Seconds are stored
    // halved, so they are even here.
    return {static_cast<long>((word >> 11) & 0x1F), static_cast<long>((word >> 5) & 0x3F),
            static_cast<long>(word & 0x1F) * 2};
}

bool is_leap_year(long year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int month_length(long year, long month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

long julian_day(long year, long month, long day, bool gregorian) {
    // The year counted from March, so that the leap day ends the year.
    double e = static_cast<double>(year) + static_cast<double>(month - 3) / 12.0;
    // 367 days per year less 2 for each whole year leaves 365, and the fraction of e supplies the
    // days before the month: April is 1/12, and 30.58 + 0.6 truncates to 31. For 1 January 2000, e
    // is about 1999.83 and common is 1 + 733939 + 499 - 3998 = 730441.
    double common = static_cast<double>(day) + std::trunc(367.0 * e + 0.6) + std::trunc(e / 4.0) -
                    2.0 * std::trunc(e);
    if (gregorian)
        return static_cast<long>(std::trunc(e / 400.0) + common - std::trunc(e / 100.0) +
                                 1721119.0);
    return static_cast<long>(common + 1721117.0);
}

CalendarDate calendar_date(long jdn, bool gregorian) {
    double j = static_cast<double>(jdn);
    double a;
    if (gregorian) {
        // c counts whole Gregorian centuries, and adding c - c/4 puts back the leap days they
        // dropped, so that the rest can use years of 365.25 days. For 2451545, c is 19 and a is
        // 730441.
        double c = std::trunc((j - 1721119.0 - 0.2) / 36524.25);
        a = j + c - std::trunc(c / 4.0) - 1721119.0;
    } else {
        a = j - 1721117.0;
    }
    // Continuing with a = 730441: y is 1999, r is day 307 of the year that starts in March, m is
    // 10 and the day is 1.
    double y = std::trunc((a - 0.2) / 365.25);
    double r = a - std::trunc(365.25 * y);
    double m = std::trunc((r - 0.5) / 30.6);
    long day = static_cast<long>(std::trunc(0.5 + r - 30.6 * m));
    // m counts months from March as 0, so 10 and 11 are January and February of the following
    // calendar year. In the example, m = 10 gives January 2000.
    if (m > 9) return {static_cast<long>(y) + 1, static_cast<long>(m) - 9, day};
    return {static_cast<long>(y), static_cast<long>(m) + 3, day};
}

TimeOfDay day_fraction_time(double jdn) {
    double fraction = jdn - std::trunc(jdn);
    // The fraction counts from midnight, not noon: 0.53125 is 12.75 hours, which gives 12:45:00.
    double h = fraction * 24.0;
    TimeOfDay t{static_cast<long>(std::trunc(h)), 0, 0};
    double x = (h - static_cast<double>(t.hour)) * 60.0;
    if (x >= 59.5) {
        t.hour += 1;
        return t;
    }
    t.minute = static_cast<long>(std::trunc(x));
    double y = (x - static_cast<double>(t.minute)) * 60.0;
    if (y >= 59.5) {
        // The minute cannot reach 60 here: at minute 59, x is below 59.5, so y is below 30.
        t.minute += 1;
        return t;
    }
    t.second = static_cast<long>(std::trunc(y));
    // y is below 59.5 here, so rounding gives 59 seconds at most.
    if (y - static_cast<double>(t.second) >= 0.5) t.second += 1;
    return t;
}

// A remainder in 0 ... divisor - 1 whatever the sign of value.
static long floor_mod(long value, long divisor) {
    // The % operator takes the sign of value: -3 % 13 is -3, which becomes 10. The divisor must be
    // positive.
    long r = value % divisor;
    return r < 0 ? r + divisor : r;
}

std::tm apply_date_time(const std::tm& now, long year, long month, long day, long hour, long minute,
                        long second, bool gregorian) {
    // Starting from a copy keeps each field that is not requested, including the daylight-saving
    // flag.
    std::tm when = now;
    if (year != 0 || month != 0 || day != 0) {
        if (year == 0) {
            year = now.tm_year + 1900L;
        } else if (year < 100) {
            // tm_year counts from 1900, so with a current year of 2024 it is 124, and a year of 24
            // becomes 24 + 100 + 1900 = 2024.
            year += 100L * (now.tm_year / 100) + 1900;
        }
        // A month that reduces to 0 has no name: it stands for the current
        // month, as a month of 0 does. Negative values count back from the
        // modulus, so that no field of the broken-down time is negative.
        if (month != 0) month = floor_mod(month, 13);
        if (month == 0) month = now.tm_mon + 1L;
        if (day != 0) {
            // The modulus is one more than the month's length so that the last day is kept: 31
            // January stays 31.
            day = floor_mod(day, month_length(year, month) + 1);
        } else {
            day = now.tm_mday;
        }
        when.tm_year = static_cast<int>(year - 1900);
        when.tm_mon = static_cast<int>(month - 1);
        when.tm_mday = static_cast<int>(day);
        long jdn = julian_day(year, month, day, gregorian);
        // Day number 0 was a Monday, so adding 1 makes Sunday 0 as tm_wday expects. For 2451545
        // the remainder is 6, a Saturday.
        when.tm_wday = static_cast<int>(floor_mod(jdn + 1, 7));
        when.tm_yday = static_cast<int>(jdn - julian_day(year, 1, 1, gregorian));
    }
    // Midnight can be requested as hour 24: it is not zero, so the time is replaced, and it then
    // reduces to 0.
    if (hour != 0 || minute != 0 || second != 0) {
        when.tm_hour = static_cast<int>(floor_mod(hour, 24));
        when.tm_min = static_cast<int>(floor_mod(minute, 60));
        when.tm_sec = static_cast<int>(floor_mod(second, 60));
    }
    return when;
}

std::size_t format_c_locale(char* out, std::size_t size, const char* format, const std::tm& when) {
    // The flag is set even when newlocale fails, so creation is tried only once. Formatting then
    // falls back to strftime in the process's own locale.
    if (!g_dates.c_locale_made) {
        g_dates.c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        g_dates.c_locale_made = true;
    }
    locale_t c_locale = g_dates.c_locale;
    if (size == 0) return 0;
    out[0] = '\0';
    if (format[0] == '\0') return 0;
    std::size_t n = c_locale != static_cast<locale_t>(0)
                        ? strftime_l(out, size, format, &when, c_locale)
                        : std::strftime(out, size, format, &when);
    // When strftime returns 0 the buffer's contents are unspecified, so an empty string is stored.
    if (n == 0) out[0] = '\0';
    return n;
}

// ---------------------------------------------------------------------------
// Handlers

static ValueCell* arg_cell(int arg_count, int i) {
    // i counts from the first argument: of four arguments, argument 0 is peek(3).
    return peek(arg_count - 1 - i)->cell;
}
static long int_arg(int arg_count, int i) {
    return cell_to_int(arg_cell(arg_count, i));
}

static bool gregorian_calendar() {
    return cell_truth(builtin_cell(VAR_GREGORIAN)) != 0;
}

static std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Formats the requested date and time with the format argument (the first)
// and stores the text as the result.
static ValueCell* format_result(int arg_count, ValueCell* result, long year, long month, long day,
                                long hour, long minute, long second) {
    std::tm when =
        apply_date_time(local_now(), year, month, day, hour, minute, second, gregorian_calendar());
    const char* format = cell_to_string(arg_cell(arg_count, 0));
    std::size_t length = format_c_locale(g_dates.text, sizeof g_dates.text, format, when);
    // The shared buffer is overwritten by the next call, so the text is copied. The arguments are
    // released last because format was obtained from one of them.
    set_cell_string_copy_n(result, g_dates.text, length);
    release_arguments(arg_count);
    return result;
}

ValueCell* date_time_handler(int number, int arg_count, const std::uint8_t* const*,
                             ValueCell* result) {
    bool is_date = number == BI_SDATE;
    long a = 0, b = 0, c = 0;
    if (arg_count == 2) {
        std::uint32_t word = static_cast<std::uint32_t>(int_arg(arg_count, 1));
        // A word of 0 leaves all three numbers 0, which apply_date_time takes as "now". Decoding
        // it would ask for the year 1980 instead.
        if (word != 0 && is_date) {
            CalendarDate d = decode_packed_date(word);
            a = d.year, b = d.month, c = d.day;
        } else if (word != 0) {
            TimeOfDay t = decode_packed_time(word);
            a = t.hour, b = t.minute, c = t.second;
        }
    } else if (arg_count >= 4) {
        a = int_arg(arg_count, 1), b = int_arg(arg_count, 2), c = int_arg(arg_count, 3);
    }
    // The unused half is passed as zeros, so sdate keeps the current time of day and stime the
    // current date. One or three arguments leave a, b and c at 0 and so format the present moment.
    if (is_date) return format_result(arg_count, result, a, b, c, 0, 0, 0);
    return format_result(arg_count, result, 0, 0, 0, a, b, c);
}

static long today_jdn(bool gregorian) {
    std::tm now = local_now();
    return julian_day(now.tm_year + 1900L, now.tm_mon + 1L, now.tm_mday, gregorian);
}

ValueCell* jdn_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    bool gregorian = gregorian_calendar();
    long jdn = 0;
    if (arg_count == 1) {
        std::uint32_t word = static_cast<std::uint32_t>(int_arg(arg_count, 0));
        CalendarDate d = decode_packed_date(word);
        jdn = word != 0 ? julian_day(d.year, d.month, d.day, gregorian) : today_jdn(gregorian);
    } else if (arg_count >= 3) {
        long y = int_arg(arg_count, 0), m = int_arg(arg_count, 1), d = int_arg(arg_count, 2);
        jdn = (y == 0 && m == 0 && d == 0) ? today_jdn(gregorian) : julian_day(y, m, d, gregorian);
    } else {
        // No arguments, or two, also mean today.
        jdn = today_jdn(gregorian);
    }
    release_arguments(arg_count);
    set_cell_integer(result, static_cast<std::int32_t>(jdn));
    return result;
}

ValueCell* cal_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    ValueCell* j = arg_cell(arg_count, 1);
    CalendarDate date = calendar_date(cell_to_int(j), gregorian_calendar());
    TimeOfDay time{0, 0, 0};
    // A value of another type leaves the time at 0:00:00, which format_result treats as "keep the
    // current time of day". A double without a fraction does the same.
    if (j->type == CELL_DOUBLE || j->type == CELL_FLOAT_STRING)
        time = day_fraction_time(cell_to_double(j));
    return format_result(arg_count, result, date.year, date.month, date.day, time.hour, time.minute,
                         time.second);
}
