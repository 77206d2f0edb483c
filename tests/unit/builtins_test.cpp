// Unit tests of the text, arithmetic and calendar algorithms behind the
// string, arithmetic and date built-in functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/arith.h"
#include "builtins/dates.h"
#include "builtins/strings.h"
#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "io/file_entry.h"
#include "values/arrays.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// Most text routines under test return the number of characters written to the buffer. The call
// that fills the buffer is often passed as the second argument: arguments are evaluated before
// this body runs, so the text is read only after it has been written. Taking the length explicitly
// means no closing null is needed.
std::string s_of(const char* buffer, std::size_t length) {
    return std::string(buffer, length);
}

// ---------------------------------------------------------------------------
// Strings

TEST(StringText, CaseConversionTouchesOnlyAsciiLetters) {
    // The byte 0xE9 lies outside ASCII and must survive both conversions unchanged, whatever
    // letter it may be in some code page. The m after it is not a hexadecimal digit, so it ends
    // the escape and is a letter of its own.
    char text[] = "aZ9_\xe9m";
    convert_case(text, std::strlen(text), true);
    EXPECT_STREQ(text, "AZ9_\xe9M");
    convert_case(text, std::strlen(text), false);
    EXPECT_STREQ(text, "az9_\xe9m");
}

// The result is a 1-based position with 0 for no match, and an empty t matches at 1 even in an
// empty s. In "aaab" the search for "aab" fails on its third character at position 1 and must
// resume at position 2, not after the characters already compared.
TEST(StringText, FindText) {
    struct Case {
        const char* s;
        const char* t;
        bool fold;
        std::size_t expected;
    } cases[] = {
        {"banana", "an", false, 2},  {"banana", "", false, 1},   {"", "", false, 1},
        {"banana", "x", false, 0},   {"ab", "abc", false, 0},    {"aaab", "aab", false, 2},
        {"BaNana", "nan", false, 0}, {"BaNana", "nan", true, 3}, {"abc", "C", true, 3},
        {"abc", "c", false, 3},      {"abC", "c", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_text(c.s, std::strlen(c.s), c.t, std::strlen(c.t), c.fold), c.expected)
            << c.s << " / " << c.t;
}

// A text of 5 characters is cut by a 1-based start. A start below 1 counts as 1 and does not
// shorten the length: start 0 with length 2 gives 2 characters from offset 0. A length past the
// end is trimmed, so start 3 with 99 gives 3. A negative length, or a start beyond the end, gives
// nothing.
TEST(StringText, SubstrRange) {
    struct Case {
        long long start, len;
        bool has_len;
        std::size_t offset, count;
    } cases[] = {
        {2, 1, true, 1, 1},  {0, 2, true, 0, 2},  {6, 0, false, 0, 0},
        {1, 0, false, 0, 5}, {3, 99, true, 2, 3}, {-7, 3, true, 0, 3},
        {2, -4, true, 1, 0}, {5, 1, true, 4, 1},  {-2147483648LL, 2147483647LL, true, 0, 5},
    };
    for (const Case& c : cases) {
        std::size_t offset = 99;
        std::size_t count = substr_range(5, c.start, c.len, c.has_len, &offset);
        EXPECT_EQ(count, c.count) << c.start << "," << c.len;
        // The offset has a meaning only when something was selected, so the offsets listed in the
        // empty rows, such as 1 for start 2 with length -4, are not compared.
        if (count > 0) {
            EXPECT_EQ(offset, c.offset) << c.start << "," << c.len;
        }
    }
    std::size_t offset;
    EXPECT_EQ(substr_range(0, 1, 3, true, &offset), 0u);
}

TEST(StringText, ReverseText) {
    char out[8];
    EXPECT_EQ(s_of(out, reverse_text(out, "abcd", 4)), "dcba");
    EXPECT_EQ(reverse_text(out, "", 0), 0u);
}

// The text is changed in place, and the target set comes before the source set in the argument
// list. Swapping the two would turn the first case into upper case.
TEST(StringText, TranslateText) {
    const char* upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char* lower = "abcdefghijklmnopqrstuvwxyz";
    char a[] = "Hello, World";
    translate_text(a, std::strlen(a), lower, 26, upper, 26);
    EXPECT_STREQ(a, "hello, world");
    // A shorter target turns the unmatched sources into blanks.
    char b[] = "abcabc";
    translate_text(b, 6, "x", 1, "abc", 3);
    EXPECT_STREQ(b, "x  x  ");
    // The first occurrence in the source set decides.
    char c[] = "aa";
    translate_text(c, 2, "12", 2, "aa", 2);
    EXPECT_STREQ(c, "11");
}

// When the fill is uneven the extra character goes to the right: width 5 minus 2 letters leaves 3
// fills, 1 before and 2 after. A width smaller than the text keeps its beginning, not its middle.
TEST(StringText, CenterText) {
    char out[16];
    EXPECT_EQ(s_of(out, center_text(out, "ab", 2, 5, '.')), ".ab..");
    EXPECT_EQ(s_of(out, center_text(out, "ab", 2, 6, ' ')), "  ab  ");
    EXPECT_EQ(s_of(out, center_text(out, "abcdef", 6, 3, '.')), "abc");
    EXPECT_EQ(center_text(out, "ab", 2, 0, '.'), 0u);
}

// The return value is 0 or an error number, and the length comes back through the pointer. 100
// characters 40 times make 4000 and pass, 41 times make 4100 and give 4300; the exact edge is 4095
// accepted and 4096 refused.
TEST(StringText, CopiesTextAndItsLimit) {
    std::vector<char> out(STRING_RESULT_LIMIT + 1);
    std::string hundred(100, 'x');
    std::size_t length = 0;
    EXPECT_EQ(copies_text(out.data(), hundred.data(), 100, 40, &length), 0u);
    EXPECT_EQ(length, 4000u);
    EXPECT_EQ(copies_text(out.data(), hundred.data(), 100, 41, &length), 4300u);
    EXPECT_EQ(copies_text(out.data(), "a", 1, 4095, &length), 0u);
    EXPECT_EQ(copies_text(out.data(), "a", 1, 4096, &length), 4300u);
    // A count far beyond the limit is refused before anything is written.
    EXPECT_EQ(copies_text(out.data(), "ab", 2, 2147483647u, &length), 4300u);
    // An empty text stays empty however often it is repeated, so the count alone must not trigger
    // the error; only the length of the result matters.
    EXPECT_EQ(copies_text(out.data(), "", 0, 2147483647u, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(copies_text(out.data(), "ab", 2, 3, &length), 0u);
    EXPECT_EQ(s_of(out.data(), length), "ababab");
}

// Positions are 1-based. A start of 0, a start past the end or a count of 0 leaves the text whole,
// while a count running past the end removes only what is there: start 5 with count 9 turns
// "abcdef" into "abcd".
TEST(StringText, DeletecText) {
    struct Case {
        std::size_t start, n;
        const char* expected;
    } cases[] = {
        {2, 2, "adef"}, {0, 2, "abcdef"}, {2, 0, "abcdef"}, {7, 1, "abcdef"},
        {5, 9, "abcd"}, {1, 6, ""},       {6, 1, "abcde"},
    };
    char out[16];
    for (const Case& c : cases) {
        std::size_t length = 0;
        EXPECT_EQ(deletec_text(out, "abcdef", 6, c.start, c.n, &length), 0u);
        EXPECT_EQ(s_of(out, length), c.expected) << c.start << "," << c.n;
    }
    // The source is measured before the deletion. Removing one character would bring this text
    // down to the limit, yet it is still refused with 4330.
    std::string long_text(STRING_RESULT_LIMIT + 1, 'a');
    std::vector<char> big(long_text.size());
    std::size_t length;
    EXPECT_EQ(deletec_text(big.data(), long_text.data(), long_text.size(), 1, 1, &length), 4330u);
}

// The new text goes in front of the character at pos, and pos 0 acts as 1. A position past the end
// is reached with blanks: "abc" with pos 6 gets 2 blanks at positions 4 and 5, then X.
TEST(StringText, InsertText) {
    struct Case {
        const char* s;
        const char* t;
        std::size_t pos;
        const char* expected;
    } cases[] = {
        {"abc", "X", 4, "abcX"}, {"abc", "X", 6, "abc  X"}, {"abc", "X", 1, "Xabc"},
        {"abc", "X", 0, "Xabc"}, {"abc", "XY", 2, "aXYbc"}, {"", "X", 3, "  X"},
    };
    char out[16];
    for (const Case& c : cases) {
        std::size_t length = 0;
        EXPECT_EQ(insert_text(out, c.s, std::strlen(c.s), c.t, std::strlen(c.t), c.pos, &length),
                  0u);
        EXPECT_EQ(s_of(out, length), c.expected) << c.s << " " << c.t << " " << c.pos;
    }
}

TEST(StringText, InsertLimits) {
    std::vector<char> out(STRING_RESULT_LIMIT + 1);
    std::string long_s(STRING_RESULT_LIMIT + 1, 's');
    std::string t(100, 't');
    std::size_t length;
    // An overlong s has its own error, 4350, whatever is inserted and wherever; 4360 concerns the
    // size of the result.
    EXPECT_EQ(insert_text(out.data(), long_s.data(), long_s.size(), "x", 1, 1, &length), 4350u);
    // The end of t decides here: 3995 characters stand before position 3996 and t adds 100, which
    // is refused, while one position earlier the result has 3994 + 100 = 4094 characters and
    // passes.
    EXPECT_EQ(insert_text(out.data(), "a", 1, t.data(), t.size(), 3996, &length), 4360u);
    EXPECT_EQ(insert_text(out.data(), "a", 1, t.data(), t.size(), 3995, &length), 0u);
    EXPECT_EQ(length, 4094u);
    // The largest 32-bit signed position must be refused as well; a sum of position and length
    // that wrapped round would let it through.
    EXPECT_EQ(insert_text(out.data(), "a", 1, "x", 1, 2147483647u, &length), 4360u);
    // The tail of s after t would overrun the limit although s and t + pos fit.
    std::string s(4000, 's');
    EXPECT_EQ(insert_text(out.data(), s.data(), s.size(), t.data(), t.size(), 1, &length), 4360u);
}

// Unlike insertion, the characters of t replace those of s, and the rest of s stays. Position 7 on
// a text of 5 needs one blank at position 6, position 0 acts as 1, and t may run past the end of s
// and lengthen it.
TEST(StringText, OverlayText) {
    struct Case {
        const char* s;
        const char* t;
        std::size_t pos;
        const char* expected;
    } cases[] = {
        {"abcde", "XY", 4, "abcXY"}, {"abcde", "XY", 7, "abcde XY"}, {"abcde", "XY", 2, "aXYde"},
        {"abcde", "XY", 0, "XYcde"}, {"ab", "XYZ", 1, "XYZ"},
    };
    char out[16];
    for (const Case& c : cases) {
        std::size_t length = 0;
        EXPECT_EQ(overlay_text(out, c.s, std::strlen(c.s), c.t, std::strlen(c.t), c.pos, &length),
                  0u);
        EXPECT_EQ(s_of(out, length), c.expected) << c.s << " " << c.t << " " << c.pos;
    }
}

TEST(StringText, OverlayLimits) {
    std::vector<char> out(STRING_RESULT_LIMIT + 1);
    std::string long_s(STRING_RESULT_LIMIT + 1, 's');
    std::size_t length;
    // Three errors are told apart: 4380 for a position that is itself too large, 4390 for an
    // overlong s, and 4400 for a t that starts within the limit but ends beyond it. Two characters
    // at 4095 would end at 4096, while one character there ends at 4095 and passes.
    EXPECT_EQ(overlay_text(out.data(), "a", 1, "x", 1, 4097, &length), 4380u);
    EXPECT_EQ(overlay_text(out.data(), "a", 1, "x", 1, 2147483647u, &length), 4380u);
    EXPECT_EQ(overlay_text(out.data(), long_s.data(), long_s.size(), "x", 1, 1, &length), 4390u);
    EXPECT_EQ(overlay_text(out.data(), "a", 1, "xy", 2, 4095, &length), 4400u);
    EXPECT_EQ(overlay_text(out.data(), "a", 1, "x", 1, 4095, &length), 0u);
    EXPECT_EQ(length, 4095u);
}

TEST(StringText, RemoveChar) {
    char out[16];
    std::size_t length = 0;
    EXPECT_EQ(remove_char(out, "banana", 6, 'a', &length), 0u);
    EXPECT_EQ(s_of(out, length), "bnn");
    // A null character as the one to remove means that nothing is removed.
    EXPECT_EQ(remove_char(out, "banana", 6, '\0', &length), 0u);
    EXPECT_EQ(s_of(out, length), "banana");
    std::string long_s(STRING_RESULT_LIMIT + 1, 's');
    std::vector<char> big(long_s.size());
    // The limit applies to the source, not to the result: every character here would be removed,
    // leaving an empty text, and the call still reports 4410.
    EXPECT_EQ(remove_char(big.data(), long_s.data(), long_s.size(), 's', &length), 4410u);
}

TEST(StringText, JustifyFitTakesWordsWhileTheyFit) {
    const std::size_t lengths[] = {1, 2, 1, 5};
    EXPECT_EQ(justify_fit(lengths, 4, 9, 11), 3u);  // 1+2+1 + 2 gaps = 6; +5 +1 = 12 > 11
    EXPECT_EQ(justify_fit(lengths, 4, 9, 12), 4u);
    // The third argument caps the number of words: all 4 would fit in width 12, but only 2 may be
    // taken.
    EXPECT_EQ(justify_fit(lengths, 4, 2, 12), 2u);
    // With width 3 the second word would need 1 + 1 + 2 = 4 characters, so the line ends after the
    // first.
    EXPECT_EQ(justify_fit(lengths, 4, 9, 3), 1u);
    // A first word wider than the line gives 0, so a caller must be ready for a line that takes no
    // word at all.
    const std::size_t wide[] = {7, 1};
    EXPECT_EQ(justify_fit(wide, 2, 2, 5), 0u);
}

TEST(StringText, JustifyAlternatingBias) {
    const char* words[] = {"a", "bb", "c"};
    const std::size_t lengths[] = {1, 2, 1};
    char out[16];
    // The words hold 4 characters, so width 11 leaves 7 fills for 2 gaps: 3 in each and one over.
    // The last argument decides where the odd one goes, to the later gap for 0 and to the earlier
    // gap for 1.
    EXPECT_EQ(s_of(out, justify_text(out, words, lengths, 3, 11, ' ', 0)), "a   bb    c");
    EXPECT_EQ(s_of(out, justify_text(out, words, lengths, 3, 11, ' ', 1)), "a    bb   c");
    // No surplus beyond one fill per gap: the bias cannot widen a gap.
    EXPECT_EQ(s_of(out, justify_text(out, words, lengths, 3, 6, '.', 1)), "a.bb.c");
    const char* two[] = {"ab", "cd"};
    const std::size_t two_lengths[] = {2, 2};
    EXPECT_EQ(s_of(out, justify_text(out, two, two_lengths, 2, 9, '-', 0)), "ab-----cd");
}

// Both ends are included, and a range that runs backwards is empty.
TEST(StringText, Srange) {
    char out[256];
    EXPECT_EQ(s_of(out, srange_text(out, 'a', 'e')), "abcde");
    EXPECT_EQ(srange_text(out, 'e', 'a'), 0u);
    EXPECT_EQ(s_of(out, srange_text(out, 'q', 'q')), "q");
    // The range ends at the highest byte value, where a loop counter of one byte would wrap to 0
    // and never finish.
    std::size_t n = srange_text(out, 250, 255);
    ASSERT_EQ(n, 6u);
    // Plain char may be signed, in which case byte 255 would compare as -1; the cast prevents
    // that.
    EXPECT_EQ(static_cast<unsigned char>(out[5]), 255u);
}

// ---------------------------------------------------------------------------
// Arithmetic

TEST(Arith, RandomGeneratorSequence) {
    std::uint32_t seed = 1;
    // seed 1 -> 1103527590 -> bits 16..30 = 16838; then 5758, 10113.
    EXPECT_EQ(next_random(&seed), 16838u);
    // The seed keeps the full 32-bit state while the call returns only 15 bits of it, so both have
    // to be checked to pin down the step.
    EXPECT_EQ(seed, 1103527590u);
    EXPECT_EQ(next_random(&seed), 5758u);
    EXPECT_EQ(next_random(&seed), 10113u);
    // The value never leaves 0 ... 32767, and wraps modulo 2^32.
    seed = 0xFFFFFFFFu;
    for (int i = 0; i < 1000; ++i) EXPECT_LE(next_random(&seed), 32767u);
}

// The two seeds are advanced in turn, so a generator that kept hidden state of its own besides the
// caller's seed would make the sequences drift apart.
TEST(Arith, SameSeedSameSequence) {
    std::uint32_t a = 5, b = 5;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(next_random(&a), next_random(&b));
}

TEST(Arith, TimeOfDaySeedRange) {
    EXPECT_LE(time_of_day_seed(), 141u);
}

// The flag says whether the truncated value fits a 32-bit signed integer. Truncation comes first:
// 2147483647.9 becomes 2147483647 and fits, and -2147483648.5 becomes -2147483648 and fits, but
// -2147483649 does not. NaN is never an integer.
TEST(Arith, TruncateForInt) {
    bool is_integer = false;
    EXPECT_EQ(truncate_for_int(-3.7, &is_integer), -3.0);
    EXPECT_TRUE(is_integer);
    EXPECT_EQ(truncate_for_int(3e10, &is_integer), 3e10);
    EXPECT_FALSE(is_integer);
    EXPECT_EQ(truncate_for_int(2147483647.9, &is_integer), 2147483647.0);
    EXPECT_TRUE(is_integer);
    EXPECT_EQ(truncate_for_int(-2147483648.5, &is_integer), -2147483648.0);
    EXPECT_TRUE(is_integer);
    truncate_for_int(-2147483649.0, &is_integer);
    EXPECT_FALSE(is_integer);
    truncate_for_int(NAN, &is_integer);
    EXPECT_FALSE(is_integer);
}

// The fraction keeps the sign of its argument, so the truncated part and the fraction add up to
// the number again: -3 and -0.25 give -3.25.
TEST(Arith, FractionPart) {
    EXPECT_DOUBLE_EQ(fraction_part(-3.25), -0.25);
    EXPECT_DOUBLE_EQ(fraction_part(2.5), 0.5);
    EXPECT_EQ(fraction_part(7.0), 0.0);
}

// ---------------------------------------------------------------------------
// Dates

TEST(Dates, PackedWords) {
    // The date word holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day
    // in bits 0 to 4: 0x2821 is 20, 1 and 1, hence 1 January 2000.
    CalendarDate d = decode_packed_date(0x2821);
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    // 13:45:58 -> hours 13, minutes 45, seconds / 2 = 29.
    TimeOfDay t = decode_packed_time((13u << 11) | (45u << 5) | 29u);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 58);
}

TEST(Dates, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(is_leap_year(1996));
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_FALSE(is_leap_year(2001));
    EXPECT_EQ(month_length(1996, 2), 29);
    EXPECT_EQ(month_length(1900, 2), 28);
    EXPECT_EQ(month_length(2001, 12), 31);
    // Months outside 1 to 12 have length 0, so a caller can recognise them.
    EXPECT_EQ(month_length(2001, 0), 0);
    EXPECT_EQ(month_length(2001, 13), 0);
}

// In 2000 the two calendars lie 13 days apart, 2451558 against 2451545. The Julian 4 October 1582
// and the Gregorian 15 October 1582 get consecutive numbers, 2299160 and 2299161, since one
// followed the other.
TEST(Dates, JulianDayNumbers) {
    struct Case {
        long y, m, d;
        bool gregorian;
        long jdn;
    } cases[] = {
        {2000, 1, 1, true, 2451545},   {2000, 1, 1, false, 2451558}, {1970, 1, 1, true, 2440588},
        {2000, 3, 1, true, 2451605},   {2000, 2, 29, true, 2451604}, {1582, 10, 15, true, 2299161},
        {1582, 10, 4, false, 2299160}, {1, 1, 1, true, 1721426},     {2024, 12, 31, true, 2460676},
    };
    // Each row is run in both directions, so the number must lead back to the same date under the
    // same calendar.
    for (const Case& c : cases) {
        EXPECT_EQ(julian_day(c.y, c.m, c.d, c.gregorian), c.jdn) << c.y << "-" << c.m << "-" << c.d;
        CalendarDate back = calendar_date(c.jdn, c.gregorian);
        EXPECT_EQ(back.year, c.y) << c.jdn;
        EXPECT_EQ(back.month, c.m) << c.jdn;
        EXPECT_EQ(back.day, c.d) << c.jdn;
    }
}

TEST(Dates, CalendarRoundTripOverManyYears) {
    for (bool gregorian : {true, false}) {
        for (long y = 1600; y <= 2400; y += 7) {
            for (long m = 1; m <= 12; ++m) {
                // Days 27 and 28 exist in every month, so no month needs special treatment. Steps
                // of 7 years from 1600 pass through leap and common years and also reach 2300, a
                // century year that is leap only in the Julian calendar.
                long jdn = julian_day(y, m, 28, gregorian);
                EXPECT_EQ(julian_day(y, m, 27, gregorian), jdn - 1);
                CalendarDate back = calendar_date(jdn, gregorian);
                // The assertion ends the test at the first wrong date, where an expectation would
                // repeat the failure for thousands of combinations.
                ASSERT_TRUE(back.year == y && back.month == m && back.day == 28)
                    << y << "-" << m << (gregorian ? " G" : " J");
            }
        }
    }
}

// The fraction counts from midnight, not from noon as in astronomical Julian dates: .0 is 00:00
// and .75 is 18:00. Rounded seconds must carry over, so 10:00:59.7 becomes 10:01:00 and never
// 10:00:60.
TEST(Dates, DayFractionTime) {
    struct Case {
        double jdn;
        long h, m, s;
    } cases[] = {
        {2451545.75, 18, 0, 0},
        {2451545.0, 0, 0, 0},
        {2451545.5 + 90.0 / 86400.0, 12, 1, 30},
        {2451545.0 + 59.6 / 1440.0, 1, 0, 0},                      // minutes round up to the hour
        {2451545.0 + (10 * 60 + 59.7 / 60.0) / 1440.0, 10, 1, 0},  // seconds round up
        {2451545.0 + 7.6 / 86400.0, 0, 0, 8},
    };
    for (const Case& c : cases) {
        TimeOfDay t = day_fraction_time(c.jdn);
        EXPECT_EQ(t.hour, c.h) << c.jdn;
        EXPECT_EQ(t.minute, c.m) << c.jdn;
        EXPECT_EQ(t.second, c.s) << c.jdn;
    }
}

// A fixed Saturday, 14 June 2025, 09:08:07, keeps the expected texts independent of the clock. The
// day of the year counts from 0: 151 days up to the end of May plus 13 make 164.
std::tm fixed_now() {
    std::tm now{};
    now.tm_year = 125;  // 2025
    now.tm_mon = 5;     // June
    now.tm_mday = 14;
    now.tm_hour = 9;
    now.tm_min = 8;
    now.tm_sec = 7;
    now.tm_wday = 6;
    now.tm_yday = 164;
    return now;
}

std::string format(const char* f, const std::tm& when) {
    char out[DATE_TEXT_SIZE];
    std::size_t n = format_c_locale(out, sizeof out, f, when);
    return std::string(out, n);
}

// A zero year, month or day is taken from now, each on its own: day 3 alone gives 3 June 2025. The
// time is taken from now only if all three parts are zero, so 0, 5, 0 means 00:05:00. Too large
// values are reduced, hour 25 to 1 and month 14 to 1, and 29 February 1900 gives day 00.
TEST(Dates, ApplyDateTime) {
    const std::tm now = fixed_now();
    struct Case {
        long y, mo, d, h, mi, s;
        const char* f;
        const char* expected;
    } cases[] = {
        {2000, 1, 1, 0, 0, 0, "%Y-%m-%d %j %A %H:%M:%S", "2000-01-01 001 Saturday 09:08:07"},
        {1996, 2, 29, 0, 0, 0, "%d", "29"},
        {1900, 2, 29, 0, 0, 0, "%d", "00"},
        {96, 1, 1, 0, 0, 0, "%Y", "2096"},
        {0, 0, 0, 0, 5, 0, "%H:%M:%S %Y-%m-%d", "00:05:00 2025-06-14"},
        {0, 0, 0, 0, 0, 0, "%H:%M %d", "09:08 14"},
        {0, 0, 3, 0, 0, 0, "%Y-%m-%d %a", "2025-06-03 Tue"},
        {2024, 14, 1, 0, 0, 0, "%m %b", "01 Jan"},
        {2024, 13, 1, 0, 0, 0, "%m %b", "06 Jun"},  // month 13 reduces to 0: the current month
        {0, 0, 0, 25, 61, 62, "%H:%M:%S", "01:01:02"},
        {2000, 12, 31, 0, 0, 0, "%j %U %W", "366 53 52"},
    };
    for (const Case& c : cases) {
        std::tm when = apply_date_time(now, c.y, c.mo, c.d, c.h, c.mi, c.s, true);
        EXPECT_EQ(format(c.f, when), c.expected) << c.y << "-" << c.mo << "-" << c.d;
    }
    // The two-digit year follows the century of now.
    std::tm old = now;
    // Year 97 counts from 1900, which puts now in 1997, so the same 96 that became 2096 above must
    // give 1996.
    old.tm_year = 97;
    EXPECT_EQ(format("%Y", apply_date_time(old, 96, 1, 1, 0, 0, 0, true)), "1996");
}

TEST(Dates, JulianCalendarWeekday) {
    // 1 January 2000 of the Julian calendar is 14 January 2000 (Gregorian), a Friday.
    std::tm when = apply_date_time(fixed_now(), 2000, 1, 1, 0, 0, 0, false);
    // The weekday belongs to the actual day, while the day of the year is counted within the
    // Julian calendar and therefore stays 001.
    EXPECT_EQ(format("%A %j", when), "Friday 001");
}

TEST(Dates, OutOfRangeValuesStayInsideTheNameTables) {
    // Formatting uses the month and weekday to pick names, so a negative field would reach outside
    // those tables. Negative input wraps round from the top instead: -1 gives December, 23 hours,
    // 59 minutes and 59 seconds.
    std::tm when = apply_date_time(fixed_now(), 2000, -1, -3, -1, -1, -1, true);
    EXPECT_GE(when.tm_mon, 0);
    EXPECT_LE(when.tm_mon, 11);
    EXPECT_GE(when.tm_mday, 0);
    EXPECT_GE(when.tm_hour, 0);
    EXPECT_GE(when.tm_wday, 0);
    EXPECT_LE(when.tm_wday, 6);
    EXPECT_EQ(format("%b %H:%M:%S", when), "Dec 23:59:59");
}

TEST(Dates, FormatInCLocale) {
    std::tm when = apply_date_time(fixed_now(), 2000, 1, 1, 18, 30, 0, true);
    EXPECT_EQ(format("%a %b %d %I %p %%", when), "Sat Jan 01 06 PM %");
    // An empty format is valid and yields length 0, which must not be taken for a failure.
    EXPECT_EQ(format("", when), "");
}

// ---------------------------------------------------------------------------
// Handlers called as the dispatch calls them: arguments on the evaluation
// stack, first argument deepest.

class HandlerTest : public ::testing::Test {
   protected:
    // The tables are global and outlive a single test. The depth is recorded after the set-up
    // calls, so TearDown measures only what the test itself left behind.
    void SetUp() override {
        init_values();
        init_fetch();
        init_io();
        depth_ = g_fetch.depth;
    }
    // Handlers must take all their arguments off the stack. One left behind would shift the
    // arguments of the next call, so the depth has to return to its recorded value.
    void TearDown() override { EXPECT_EQ(g_fetch.depth, depth_) << "arguments left on the stack"; }

    // The value is stored in the entry's own temporary cell before the entry is pushed; the
    // integer and double helpers below work the same way.
    static void push_string(const char* text) {
        StackEntry* entry = new_temp_entry();
        set_cell_string_copy(entry->cell, text);
        push(entry);
    }
    static void push_integer(std::int32_t value) {
        StackEntry* entry = new_temp_entry();
        set_cell_integer(entry->cell, value);
        push(entry);
    }
    static void push_double(double value) {
        StackEntry* entry = new_temp_entry();
        set_cell_double(entry->cell, value);
        push(entry);
    }
    // Both pointers of the entry are set to the variable's own cell, so a handler that fills an
    // array changes the variable itself and not a temporary copy.
    static void push_variable(ValueCell* cell) {
        StackEntry* entry = new_entry();
        entry->cell = entry->base_cell = cell;
        push(entry);
    }
    // Calls handler `number` with the `count` pushed arguments; the caller
    // releases the result.
    static ValueCell* call(int number, int count) {
        // The pointers to argument code are all null, because the arguments of these calls are
        // already evaluated and wait on the stack.
        const std::uint8_t* code_args[MAX_BUILTIN_ARGS] = {};
        // Built-in numbers start at 1 and the table at 0, hence the subtraction.
        return kBuiltinTable[number - 1].handler(number, count, code_args, new_temp_cell());
    }
    static std::string text_of(ValueCell* cell) {
        // The text is copied before the cell is released, since the returned pointer may refer to
        // storage that the release gives up.
        std::string text = cell_to_string(cell);
        release_cell(cell);
        return text;
    }

    int depth_ = 0;
};

TEST_F(HandlerTest, ArgumentsArriveFirstDeepest) {
    push_string("ab");
    push_integer(5);
    push_string(".");
    EXPECT_EQ(text_of(call(BI_CENTER, 3)), ".ab..");
    push_string("abcde");
    push_string("XY");
    push_integer(4);
    EXPECT_EQ(text_of(call(BI_OVERLAY, 3)), "abcXY");
}

// A result of exactly one character comes back as a character value, so the test reads another
// member of the value than for a string; two characters already make a string.
TEST_F(HandlerTest, SubstrOfOneCharacterIsACharacterValue) {
    push_string("hello");
    push_integer(2);
    push_integer(1);
    ValueCell* c = call(BI_SUBSTR, 3);
    EXPECT_EQ(c->type, CELL_CHAR);
    EXPECT_EQ(c->value.character, 'e');
    release_cell(c);
    push_string("hello");
    push_integer(2);
    push_integer(2);
    ValueCell* s = call(BI_SUBSTR, 3);
    EXPECT_EQ(s->type, CELL_STRING);
    EXPECT_EQ(text_of(s), "el");
}

TEST_F(HandlerTest, NumbersAsTextArgumentsDoNotShareTheConversionBuffer) {
    push_integer(1234);
    push_integer(23);
    // Both numbers must exist as text at the same time: "23" is found in "1234" at 2. With one
    // shared buffer the second conversion would overwrite the first, and "23" in "23" would give
    // 1.
    ValueCell* r = call(BI_INDEX, 2);
    EXPECT_EQ(r->type, CELL_INTEGER);
    EXPECT_EQ(r->value.integer, 2);
    release_cell(r);
    push_double(0.5);
    push_integer(7);
    push_integer(1);
    // Here a shared buffer would give "77" instead of "70.5".
    EXPECT_EQ(text_of(call(BI_INSERT, 3)), "70.5");
}

// The type of the result follows the value: a truncated number in 32-bit range becomes an integer,
// 3e10 stays a double, and the text "42" is converted first. The fraction is a double even for an
// integer argument.
TEST_F(HandlerTest, IntAndFractByType) {
    push_double(-3.7);
    ValueCell* i = call(BI_INT, 1);
    EXPECT_EQ(i->type, CELL_INTEGER);
    EXPECT_EQ(i->value.integer, -3);
    release_cell(i);
    push_double(3e10);
    ValueCell* big = call(BI_INT, 1);
    EXPECT_EQ(big->type, CELL_DOUBLE);
    EXPECT_EQ(big->value.number, 3e10);
    release_cell(big);
    push_string("42");
    ValueCell* text = call(BI_INT, 1);
    EXPECT_EQ(text->type, CELL_INTEGER);
    EXPECT_EQ(text->value.integer, 42);
    release_cell(text);
    push_integer(7);
    ValueCell* f = call(BI_FRACT, 1);
    EXPECT_EQ(f->type, CELL_DOUBLE);
    EXPECT_EQ(f->value.number, 0.0);
    release_cell(f);
}

TEST_F(HandlerTest, RandAfterSrandOneRepeatsTheFirstValue) {
    push_integer(1);
    ValueCell* one = call(BI_SRAND, 1);
    EXPECT_EQ(one->type, CELL_INTEGER);
    EXPECT_EQ(one->value.integer, 1);
    release_cell(one);
    ValueCell* r = call(BI_RAND, 0);
    EXPECT_EQ(r->type, CELL_DOUBLE);
    // The first draw for seed 1 is 16838, as in the generator test above, and the handler divides
    // it by 32767. Seeding first keeps the result independent of draws made by other tests.
    EXPECT_DOUBLE_EQ(r->value.number, 16838 / 32767.0);
    release_cell(r);
}

TEST_F(HandlerTest, SplitFillsTheArrayWithClassifiedPieces) {
    // add_variable returns a 1-based index while global_cell expects a 0-based one.
    ValueCell* array = global_cell(add_variable("split_target") - 1);
    push_string("10,x,,3.5");
    push_variable(array);
    push_string(",");
    ValueCell* n = call(BI_SPLIT, 3);
    EXPECT_EQ(n->value.integer, 4);
    release_cell(n);
    // Each piece is classified by its look: "10" as an integer string, "3.5" as a floating one.
    // The empty piece between the two adjacent commas is kept as an element of its own and counts
    // as a plain string.
    const std::uint8_t expected_types[] = {CELL_INT_STRING, CELL_STRING, CELL_STRING,
                                           CELL_FLOAT_STRING};
    const char* expected_texts[] = {"10", "x", "", "3.5"};
    for (int i = 1; i <= 4; ++i) {
        ArrayKey key = integer_key(i);
        ValueCell* element = find_element_keys(array, &key, 1, 1);
        // The lookup returns null for an absent element, so the test must stop here before the
        // pointer is used.
        ASSERT_NE(element, nullptr) << i;
        EXPECT_EQ(element->type, expected_types[i - 1]) << i;
        EXPECT_STREQ(cell_to_string(element), expected_texts[i - 1]) << i;
    }
    // A second split empties the array first.
    push_string("only");
    push_variable(array);
    push_string(",");
    release_cell(call(BI_SPLIT, 3));
    // Key 2 held "x" after the first split. The second text has a single piece, so finding nothing
    // under 2 shows that the old elements are gone and not merely overwritten from 1 on.
    ArrayKey key = integer_key(2);
    EXPECT_EQ(find_element_keys(array, &key, 1, 1), nullptr);
}

// The format is the first argument and the day number the second. The .75 becomes 18:00:00, and
// the whole part is the same 2451545 that the day-number handler returns, as an integer, for 1
// January 2000.
TEST_F(HandlerTest, CalTurnsTheFractionIntoTheTimeOfDay) {
    push_string("%Y-%m-%d %H:%M:%S");
    push_double(2451545.75);
    EXPECT_EQ(text_of(call(BI_CAL, 2)), "2000-01-01 18:00:00");
    push_integer(2000);
    push_integer(1);
    push_integer(1);
    ValueCell* j = call(BI_JDN, 3);
    EXPECT_EQ(j->value.integer, 2451545);
    release_cell(j);
}

}  // namespace
