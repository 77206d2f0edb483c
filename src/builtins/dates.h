// The date and calendar built-in functions: stime, sdate, jdn and cal.
//
// Dates are converted between the calendar and Julian day numbers in the
// Gregorian or the Julian calendar (the variable Gregorian chooses), and
// formatted with strftime in the C locale, so names of days and months are
// always the English ones. File dates and times arrive as packed 16-bit
// words and are accepted directly.
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct ValueCell;

// Size of the buffer a formatted date is built in (with its NUL).
constexpr std::size_t DATE_TEXT_SIZE = 4096;

// State of the date functions for the whole run.
struct DateState {
    // The C locale keeps the names of days and months English whatever the
    // environment selects; made on first use.
    locale_t c_locale = static_cast<locale_t>(0);
    bool c_locale_made = false;
    // The buffer a date is formatted in before it is copied to its value.
    char text[DATE_TEXT_SIZE];
};
extern DateState& g_dates;

struct CalendarDate {
    long year;
    long month;  // 1-12
    long day;
};

struct TimeOfDay {
    long hour;
    long minute;
    long second;
};

// Packed date word: bits 0-4 day, 5-8 month, 9-15 year - 1980.
CalendarDate decode_packed_date(std::uint32_t word);
// Packed time word: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.
TimeOfDay decode_packed_time(std::uint32_t word);

bool is_leap_year(long year);
// Days of a month (1-12) of the given year; 0 for a month outside 1-12.
int month_length(long year, long month);

// Julian day number of a calendar date (no "today" rule: see jdn).
long julian_day(long year, long month, long day, bool gregorian);
// The inverse of julian_day.
CalendarDate calendar_date(long jdn, bool gregorian);

// Time of day that the fraction of a Julian day number stands for, rounded
// to the nearest second (59.5 and more rounds up to the next unit).
TimeOfDay day_fraction_time(double jdn);

// Applies a requested date and time to `now` (a broken-down local time).
// Zero for all of year, month and day keeps the date; zero for all of hour,
// minute and second keeps the time of day. A year below 100 is placed in the
// current century; month, day, hour, minute and second are reduced modulo
// 13, the month's length + 1, 24, 60 and 60.
std::tm apply_date_time(const std::tm& now, long year, long month, long day, long hour, long minute,
                        long second, bool gregorian);

// Formats `when` with strftime in the C locale into out (size bytes);
// returns the length (0 also when the result does not fit).
std::size_t format_c_locale(char* out, std::size_t size, const char* format, const std::tm& when);

// Handlers (BuiltinHandler signature, interp/dispatch.h).

// stime (built-in 39) and sdate (built-in 40).
ValueCell* date_time_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                             ValueCell* result);
// jdn (built-in 41).
ValueCell* jdn_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                       ValueCell* result);
// cal (built-in 42).
ValueCell* cal_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                       ValueCell* result);
