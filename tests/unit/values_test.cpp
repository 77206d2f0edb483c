/*
 * Checks a runtime for dynamically typed cells: number parsing, conversion, comparison, the
 * temporary pool, variables and call frames, ordered arrays, assignment and regular-expression
 * values. The tests work on process-wide state such as g_values, g_variables and the built-in
 * variable cells, which is set up once for the whole suite. Teardown reclaims removed elements and
 * resets only IGNORECASE and CONVFMT, so a test that changes another global has to put it back
 * itself. Small helpers own cells and arrays and release them at scope end, while cells taken from
 * the temporary pool are released by hand. Array tests call reclaim_elements to stand for the end
 * of a statement, the point at which an array's smallest element moves into the variable's own
 * cell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/values_state.h"
#include "values/variables.h"

namespace {

// Runs fn as a recovering `execute` would and returns what was reported.
std::string error_of(const std::function<void()>& fn) {
    // Both flags have to be set before fn runs, because the catch below relies on an error
    // unwinding as ExecuteAbort. fn must throw nothing else: another exception would skip the end
    // of the capture and the reset of g_errors.
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    testing::internal::CaptureStderr();
    try {
        fn();
    } catch (const ExecuteAbort&) {
    }
    // The capture is ended on the normal and the aborted path alike. GoogleTest allows one stderr
    // capture at a time, so one left open would break the next call.
    std::string err = testing::internal::GetCapturedStderr();
    // Replacing the whole state drops the two flags together with whatever the error left behind,
    // so the next call starts from the defaults.
    g_errors = ErrorState{};
    return err;
}

// The closing parenthesis belongs to the searched text, so asking for 450 does not match a report
// of "Error (4500)".
bool reported(const std::string& err, int number) {
    return err.find("Error (" + std::to_string(number) + ")") != std::string::npos;
}

// A local cell holding one value.
struct Cell {
    // Braces zero the whole cell, so a new Cell has no name, no elements and no string. Do not
    // copy a Cell that holds elements or an owned string: the implicit copy shares the pointers
    // and both destructors would release them.
    ValueCell c{};
    Cell() { c.in_use = 1; }
    // Elements go first and then any string the cell still holds. The name is not freed, which is
    // why tests may point it at literals or local buffers. A test that stores foreign text here
    // must take it out again before the end of the scope.
    ~Cell() {
        if (c.elements) clear_array(&c);
        free_cell_string(&c);
    }
    ValueCell* operator->() { return &c; }
    ValueCell* get() { return &c; }
};

// The caller has to pass the cell to release_cell. TemporaryPoolExhaustionAndReuse expects the
// pool to hand out slot 1 first, so a cell forgotten in an earlier test of the same process would
// make it fail.
ValueCell* temp_int(int v) {
    ValueCell* c = new_temp_cell();
    set_cell_integer(c, v);
    return c;
}
// The type is put on the copied text as given and is not checked against it. Tests use this to
// build cells such as "2026-12-31" tagged CELL_INT_STRING, whose tag says more than the text does.
ValueCell* temp_str(const char* s, std::uint8_t type = CELL_STRING) {
    ValueCell* c = new_temp_cell();
    set_cell_string_copy(c, s, type);
    return c;
}

// init_values runs once before the first test of the suite, not once per test. Added variables,
// interned subscripts and constants therefore stay for later tests, and a variable name used in
// one test should not be reused in another.
class Values : public testing::Test {
   protected:
    static void SetUpTestSuite() { init_values(); }
    // Removed elements are reclaimed first, so that none wait across tests. IGNORECASE and CONVFMT
    // are reset because many comparisons and conversions depend on them without naming them.
    void TearDown() override {
        reclaim_elements();
        set_cell_integer(builtin_cell(VAR_IGNORECASE), 0);
        set_cell_string(builtin_cell(VAR_CONVFMT), permanent_string("%.6g"));
    }
};

// A named array variable for the tests.
struct ArrayVar {
    ValueCell* cell;
    // The array lives in a heap cell outside the pool. Its name is a permanent string because
    // elements report the array's name as well, which the copy and move tests check.
    explicit ArrayVar(const char* name = "arr") {
        cell = new_heap_cell();
        cell->name = permanent_string(name);
        cell->referenced = 1;
    }
    // The elements must be cleared while the cell still exists. A cell from new_heap_cell is given
    // back with std::free, and the final reclaim disposes of the elements that clearing retired.
    ~ArrayVar() {
        clear_array(cell);
        std::free(cell);
        reclaim_elements();
    }
    // Returns the existing element when the keys are already present and creates it otherwise. The
    // vector is taken by value, so its data stays valid for the whole call even when it is built
    // from a braced list.
    ValueCell* at(std::vector<ArrayKey> keys) {
        return create_element_keys(cell, keys.data(), static_cast<int>(keys.size()));
    }
    // Returns null for a missing element and creates nothing. The last argument is the level at
    // which the keys start: 1 is the first subscript, and MultiLevelElements passes 2 to search
    // below an element already found.
    ValueCell* find(std::vector<ArrayKey> keys) {
        return find_element_keys(cell, keys.data(), static_cast<int>(keys.size()), 1);
    }
};

// Lists the keys in traversal order. String keys are put in quotes, so the integer key 10 and the
// string key "10" stay distinct in the expected lists. subscript_count is the number of leading
// subscripts the cell already fixes: for a[1][5], count 0 on the variable lists 1, and count 1 on
// the element lists 5.
std::vector<std::string> keys_of(ValueCell* cell, int subscript_count) {
    std::vector<std::string> out;
    ArrayIterator it;
    array_iterator_begin(&it, cell, subscript_count);
    ArrayKey key;
    while (array_iterator_next(&it, &key))
        out.push_back(key.kind == KEY_INTEGER ? std::to_string(key.number)
                                              : std::string("\"") + key.text + "\"");
    array_iterator_end(&it);
    return out;
}

ArrayKey ik(int n) {
    return integer_key(n);
}
ArrayKey sk(const char* s) {
    return string_key(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

TEST_F(Values, ClassifyNumberForms) {
    // The kind is 0 for no number, 8, 10 or 16 for an integer in that base, 1 for a number with a
    // decimal point and 2 for one with only an exponent. A point wins over an exponent, so "-.5e3"
    // is 1 and "1e5" is 2. Only blanks and tabs may lead, hence 0 for "\n5". A digit 8 or 9 turns
    // an octal form into a decimal one, and "0x" without a hexadecimal digit is just the decimal
    // 0.
    struct Case {
        const char* text;
        int kind;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12", 10},
        {" \t42 ", 10},
        {"-7", 10},
        {"+7x", 10},
        {"017", 8},
        {"08", 10},
        {"0179", 10},
        {"0", 10},
        {"0x1F", 16},
        {"0X1f", 16},
        {"0x", 10},
        {"1.5", 1},
        {".5", 1},
        {"1.", 1},
        {"-.5e3", 1},
        {"1e5", 2},
        {"1E+5", 2},
        {"1D5", 2},
        {"1d-2", 2},
        {"1e", 10},
        {"1.5e", 1},
        {"- 5", 0},
        {".", 0},
        {"e5", 0},
        {"\n5", 0},
        {"12abc", 10},
        {"0x1.8", 16},
        {"\t+.5", 1},
        {"-", 0},
        {"+x", 0},
        {" ", 0},
        {"\v5", 0},
        {"\x80", 0},
        {"D5", 0},
        // Decimal integers beyond 32 bits read as floating numbers.
        {"2147483647", 10},
        {"2147483648", 1},
        {"-2147483648", 10},
        {"-2147483649", 1},
        {" 5000000000 ", 1},
        {"0002147483647", 10},
        {"09999999999", 1},
        {"1234567890123x", 1},
        {"037777777777", 8},
        {"077777777777", 8},
        {"0xFFFFFFFFFF", 16},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_number(c.text), c.kind) << '"' << c.text << '"';
}

// Decimal text beyond 32 bits is read as a double, and the integer reading keeps the low 32 bits
// of its truncation: 3000000000 - 4294967296 gives -1294967296, and 10000000000 - 2 * 4294967296
// gives 1410065408. Beyond 64 bits the integer is 0. The words "inf" and "nan" read as 0 here,
// although strtod would accept them.
TEST_F(Values, IntegerAndDoubleReadings) {
    struct Case {
        const char* text;
        int as_int;
        double as_double;
    } cases[] = {
        {"12abc", 12, 12},
        {"017", 15, 15},
        {"0x1F", 31, 31},
        {" 42 ", 42, 42},
        {"1.9", 1, 1.9},
        {"-1.9", -1, -1.9},
        {"1D2", 100, 100},
        {"2.5d-1", 0, 0.25},
        {"abc", 0, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        // A decimal integer beyond 32 bits reads as a floating number;
        // octal and hexadecimal ones saturate.
        {"3000000000", -1294967296, 3e9},
        {"-3000000000", 1294967296, -3e9},
        {"2147483648", INT32_MIN, 2147483648.0},
        {"-2147483649", INT32_MAX, -2147483649.0},
        {"00000000009000000000x", 410065408, 9e9},
        {"99999999999999999999", 0, 1e20},
        {"040000000000", INT32_MAX, INT32_MAX},
        {"0x100000000", INT32_MAX, INT32_MAX},
        {"1e10", 1410065408, 1e10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_to_int(c.text), c.as_int) << c.text;
        EXPECT_DOUBLE_EQ(text_to_double(c.text), c.as_double) << c.text;
    }
    EXPECT_EQ(double_to_int32(4294967297.0), 1);  // low 32 bits of the 64-bit truncation
    // Truncation goes toward zero, so -2.9 becomes -2 and not -3.
    EXPECT_EQ(double_to_int32(-2.9), -2);
    // NaN and values outside 64 bits have no low bits to keep and give 0. cell_to_wide_int differs
    // on the second point: there 1e300 becomes the largest 64-bit value.
    EXPECT_EQ(double_to_int32(NAN), 0);
    EXPECT_EQ(double_to_int32(1e300), 0);
}

// The two-step readings that read_numeric_text stands for: the kind, then
// the double, the integer, and the integer of an input text (a saturated
// reading at INT32_MAX read again unsigned).
static void expect_one_pass_reading(const char* text) {
    // The single pass has to agree with the separate functions on every output. The returned flag
    // must be true exactly when the kind is not 0, and the numeric outputs are compared even when
    // no number was found.
    NumericReading r;
    bool found = read_numeric_text(text, &r);
    int kind = classify_number(text);
    EXPECT_EQ(r.kind, kind) << '"' << text << '"';
    EXPECT_EQ(found, kind != 0) << '"' << text << '"';
    double number = text_to_double(text);
    // NaN is handled apart because two NaNs may differ in their bits. Other doubles are compared
    // byte by byte, which also catches a difference in the last bit and tells -0.0 from 0.0, as an
    // ordinary comparison would not.
    if (std::isnan(number))
        EXPECT_TRUE(std::isnan(r.number)) << '"' << text << '"';
    else
        EXPECT_EQ(std::memcmp(&r.number, &number, sizeof number), 0)
            << '"' << text << "\" " << r.number << " vs " << number;
    EXPECT_EQ(r.integer, text_to_int(text)) << '"' << text << '"';
    std::int32_t field;
    if (kind == 1 || kind == 2) {
        field = double_to_int32(number);
    } else {
        // Kind 0 is read in base 10 as well, so text without a number still has a defined integer
        // to compare.
        int base = (kind == 8 || kind == 16) ? kind : 10;
        bool overflow = false;
        // A positive octal or hexadecimal value beyond 32 bits first stops at INT32_MAX with
        // overflow set, and is then read again as unsigned. For "0xffffffff" the second reading is
        // 4294967295, stored in 32 signed bits as -1. Other saturated results are kept as they
        // are.
        field = read_integer(text, base, &overflow);
        if (overflow && field == INT32_MAX) field = read_unsigned(text, base);
    }
    EXPECT_EQ(r.field_integer, field) << '"' << text << '"';
}

TEST_F(Values, OnePassReadingMatchesTheTwoStepReadings) {
    // The fixed texts sit at the places where a fast path could go wrong: the ends of the signed
    // and unsigned 32-bit ranges, digit strings longer than a double can hold exactly, exponents
    // that overflow or underflow, and marks such as "1e" that start an exponent without finishing
    // it.
    const char* texts[] = {
        "",
        "abc",
        "0",
        "00",
        "7",
        "12",
        "123456789",
        "1234567890",
        "2147483647",
        "2147483648",
        "4294967295",
        "4294967296",
        "99999999999999999999",
        "-2147483648",
        "-2147483649",
        "-4294967295",
        " \t42 ",
        "+7x",
        "-0",
        "017",
        "08",
        "0179",
        "037777777777",
        "040000000000",
        "0777777777777777777777777",
        "0x1F",
        "0X1f",
        "0xffffffff",
        "0x100000000",
        "-0x10",
        "0x",
        "0x1.8",
        "1.5",
        ".5",
        "1.",
        "-.5e3",
        "0.05",
        "7125.40",
        "000000000000000000001.5",
        "0.0000000000000000000001",
        "1234567890.12345",
        "1234567890.123456",
        "9007199254740993.0",
        "0.1234567890123456789012",
        "0.12345678901234567890123",
        "1e5",
        "1E+5",
        "1D5",
        "1d-2",
        "2.5d-1",
        "1e",
        "1.5e",
        "1e400",
        "-1e400",
        "1e-400",
        "017e2",
        "017.5",
        "- 5",
        ".",
        "e5",
        "\n5",
        "\v -12",
        "\r4294967295",
        " \n",
        "12abc",
        "inf",
        "nan",
        "-",
        "+",
        "1.5.5",
        "3.0abc",
    };
    for (const char* text : texts) expect_one_pass_reading(text);

    // Generated texts over the characters that make up numbers.
    const char alphabet[] = "0123456789000119.+-eEdDxXaf \t\n";
    // The fixed seed makes each run build the same texts, so a failure can be repeated.
    std::uint32_t state = 12345;
    auto next = [&state]() {
        // Unsigned arithmetic wraps by definition here. The upper half of the state is returned
        // because the low bits of a generator with a power-of-two modulus repeat after short
        // periods.
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int round = 0; round < 200000; ++round) {
        // Lengths run from 0 to 23, so the buffer has room for the terminating NUL.
        char text[32];
        std::size_t length = next() % 24;
        // The size is reduced by one to leave out the alphabet's own terminating NUL, which would
        // cut a text short of the chosen length.
        for (std::size_t i = 0; i < length; ++i) text[i] = alphabet[next() % (sizeof alphabet - 1)];
        text[length] = '\0';
        expect_one_pass_reading(text);
        // Stops at the first text that fails, since the remaining rounds could otherwise print a
        // very large number of similar failures.
        if (HasFailure()) break;
    }
}

// Numbers and strings give a character in different ways. A string gives its first byte, so "7up"
// gives '7', while a number gives its low eight bits: 258.9 truncates to 258 and 258 - 256 leaves
// 2, and -300 becomes 212. In the other direction the character 'A' reads as 65, whereas a string
// is parsed as a number.
TEST_F(Values, ConversionFromEachType) {
    Cell regex;
    set_cell_regex(regex.get(), add_regex_constant("12.5x"));
    Cell empty;
    Cell str, istr, fstr, ch, in, db;
    set_cell_string_copy(str.get(), "7up");
    set_cell_string_copy(istr.get(), "0x10", CELL_INT_STRING);
    set_cell_string_copy(fstr.get(), "2.75", CELL_FLOAT_STRING);
    set_cell_char(ch.get(), 'A');
    set_cell_integer(in.get(), -300);
    set_cell_double(db.get(), 258.9);
    struct Case {
        ValueCell* cell;
        int as_int;
        double as_double;
        unsigned char as_char;
        const char* as_string;
    } cases[] = {
        {empty.get(), 0, 0.0, 0, ""},
        {regex.get(), 12, 12.5, '1', "12.5x"},
        {str.get(), 7, 7.0, '7', "7up"},
        {istr.get(), 16, 16.0, '0', "0x10"},
        {fstr.get(), 2, 2.75, '2', "2.75"},
        {ch.get(), 65, 65.0, 'A', "A"},
        {in.get(), -300, -300.0, static_cast<unsigned char>(-300 & 0xff), "-300"},
        {db.get(), 258, 258.9, 2, "258.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as_string);
        EXPECT_EQ(cell_to_int(c.cell), c.as_int);
        EXPECT_DOUBLE_EQ(cell_to_double(c.cell), c.as_double);
        EXPECT_EQ(cell_to_char(c.cell), c.as_char);
        EXPECT_STREQ(cell_to_string(c.cell), c.as_string);
        // The type code passed to convert_value selects which member of the result is filled.
        // CELL_EMPTY yields the integer and CELL_FLOAT_STRING yields the string.
        EXPECT_EQ(convert_value(c.cell, CELL_EMPTY).integer, c.as_int);
        EXPECT_STREQ(convert_value(c.cell, CELL_FLOAT_STRING).string, c.as_string);
    }
    // The string types give their own string, not a copy.
    EXPECT_EQ(cell_to_string(str.get()), str->value.string);

    // Integers as text, at the ends of their range.
    struct IntegerCase {
        std::int32_t value;
        const char* text;
    } integers[] = {{0, "0"},
                    {7, "7"},
                    {-1, "-1"},
                    {100, "100"},
                    {-100000, "-100000"},
                    {INT32_MAX, "2147483647"},
                    {INT32_MIN, "-2147483648"}};
    // INT32_MIN is the case to watch, because its magnitude does not fit in a signed 32-bit
    // integer and plain negation before printing digits would overflow. Each text is checked at
    // once, since numeric conversions share one buffer.
    for (const IntegerCase& c : integers) {
        set_cell_integer(in.get(), c.value);
        EXPECT_STREQ(cell_to_string(in.get()), c.text);
    }
}

// A format without a usable single numeric conversion, such as "abc", "%s%d" or "%*d", gives the
// default text. Text before the conversion is accepted, as in "x=%5.1e", while "<%d>" with text
// after it is not used.
TEST_F(Values, DoubleToStringFollowsConvfmt) {
    ValueCell* convfmt = builtin_cell(VAR_CONVFMT);
    Cell d;
    set_cell_double(d.get(), 3.9);
    // The limits are exact powers of two. -9223372036854775808 still fits in 64 bits and is
    // written as digits, while 9223372036854775808 does not and falls back to "9.22337e+18". With
    // "%x", 4294967297.5 truncates to 4294967297, whose low 32 bits are 1. In the last row the
    // number takes 11 characters, so a width of 12 adds one blank.
    struct Case {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"%.6g", 3.9, "3.9"},
        {"%d", 3.9, "3"},
        {"%x", 3.9, "3"},
        {"abc", 3.9, "3.9"},
        {"%.2f", 3.14159, "3.14"},
        {"x=%5.1e", 31.4, "x=3.1e+01"},
        {"<%d>", 3.9, "3.9"},
        {"%X", 255.5, "FF"},
        {"%s%d", 3.9, "3.9"},
        {"%*d", 3.9, "3.9"},
        {"%ld", -7.5, "-7"},
        {"", 3.9, "3.9"},
        {"%%%d", 4.2, "%4"},
        {"%d", 1e300, "0"},
        // With a general format a whole number within 64 bits is written as
        // its digits; a fixed, exponent or integer format is kept.
        {"%.6g", 1099511627776.0, "1099511627776"},
        {"%.10G", 1e6, "1000000"},
        {"abc", 5000050000.0, "5000050000"},
        {"%.2f", 3.0, "3.00"},
        {"%.2f", 1099511627776.0, "1099511627776.00"},
        {"%.3e", 1099511627776.0, "1.100e+12"},
        {"%x", 255.0, "ff"},
        {"%d", 5000050000.0, "5000050000"},
        {"%.6g", -9223372036854775808.0, "-9223372036854775808"},
        {"%.6g", 9223372036854775808.0, "9.22337e+18"},
        {"%.2f", -0.0, "-0.00"},
        {"%.6g", 5000050000.5, "5.00005e+09"},
        // %d writes an integer part beyond 32 bits in full; the unsigned
        // conversions keep the low 32 bits.
        {"%d", 5000050000.5, "5000050000"},
        {"%x", 4294967297.5, "1"},
        {"%d", -2147483648.5, "-2147483648"},
        {"=%12d", -2147483649.5, "= -2147483649"},
    };
    for (const Case& c : cases) {
        set_cell_string(convfmt, permanent_string(c.format));
        set_cell_double(d.get(), c.value);
        EXPECT_STREQ(cell_to_string(d.get()), c.text) << c.format;
    }
    // Formats used in turn (more of them than are kept checked) each keep their own result.
    const char* turns[][2] = {{"%d", "3"},           {"%.2f", "3.90"}, {"%d", "3"},
                              {"%.3e", "3.900e+00"}, {"%.2f", "3.90"}, {"%x", "3"}};
    // The formats are stored as owned copies, so a new one can sit at the address of an earlier
    // one. A memory of checked formats that compared addresses alone would then return the wrong
    // result. Coming back to "%d" and "%.2f" also checks formats seen before.
    for (auto& turn : turns) {
        set_cell_string_copy(convfmt, turn[0]);
        set_cell_double(d.get(), 3.9);
        EXPECT_STREQ(cell_to_string(d.get()), turn[1]) << turn[0];
    }
    // value_text ignores CONVFMT.
    set_cell_string(convfmt, permanent_string("%d"));
    // Under the "%d" format cell_to_string would give "3" for this value, so "3.9" shows that the
    // variable was not consulted.
    set_cell_double(d.get(), 3.9);
    EXPECT_STREQ(value_text(d.get()), "3.9");
    // A result longer than the conversion buffer is cut, never overrun.
    set_cell_string(convfmt, permanent_string("%.60f"));
    // "%.60f" writes 0.25 with 62 characters. The text has to end one short of the buffer size,
    // which leaves the last byte for the terminating NUL.
    set_cell_double(d.get(), 0.25);
    const char* text = cell_to_string(d.get());
    EXPECT_EQ(std::strlen(text), CONVERSION_BUFFER_SIZE - 1);
    EXPECT_EQ(std::string(text).substr(0, 6), "0.2500");
    // The format may itself be a number, whose text lives in the same buffer.
    set_cell_integer(convfmt, 5);
    // The integer 5 becomes the format text "5", which contains no conversion, so the default
    // format applies. The format has to be examined before the result is written, because both use
    // the same memory.
    EXPECT_STREQ(cell_to_string(d.get()), "0.25");
}

// Unlike double_to_int32, this conversion keeps 64 bits and stops at the nearest limit. The string
// "5000000000" therefore gives its full value. An octal or hexadecimal string keeps its 32-bit
// saturated reading, so "0xFFFFFFFF" gives INT32_MAX and not the -1 that make_numeric stores.
TEST_F(Values, WideIntegerForPrintf) {
    struct Case {
        std::uint8_t type;
        const char* text;
        double number;
        std::int64_t expected;
    } cases[] = {
        {CELL_DOUBLE, "", 1099511627776.5, 1099511627776},
        {CELL_DOUBLE, "", -2147483649.0, -2147483649},
        {CELL_DOUBLE, "", 2147483647.9, 2147483647},
        {CELL_DOUBLE, "", 1e300, INT64_MAX},  // beyond 64 bits: the nearest limit
        {CELL_DOUBLE, "", -1e300, INT64_MIN},
        {CELL_DOUBLE, "", NAN, 0},
        {CELL_FLOAT_STRING, "5000000000", 0, 5000000000},
        {CELL_STRING, "-7000000000.5x", 0, -7000000000},
        {CELL_INT_STRING, "0xFFFFFFFF", 0, INT32_MAX},
        {CELL_INTEGER, "", -5, -5},
    };
    for (const Case& c : cases) {
        Cell cell;
        // The number column is used for the double and integer rows and the text column for the
        // string rows; the other column is only a filler.
        if (c.type == CELL_DOUBLE)
            set_cell_double(cell.get(), c.number);
        else if (c.type == CELL_INTEGER)
            set_cell_integer(cell.get(), static_cast<std::int32_t>(c.number));
        else
            set_cell_string_copy(cell.get(), c.text, c.type);
        EXPECT_EQ(cell_to_wide_int(cell.get()), c.expected) << c.text << ' ' << c.number;
    }
}

// make_numeric replaces the cell's value by its number and returns the new type, or 0 when there
// is no number. The text decides and not the tag: "5000000000" tagged as an integer string becomes
// a double. Hexadecimal and octal input strings use the unsigned reading, so "0xFFFFFFFF" is
// stored as -1.
TEST_F(Values, MakeNumericInPlace) {
    struct Case {
        std::uint8_t type;
        const char* text;
        bool owned;
        int result;
        double value;
    } cases[] = {
        {CELL_STRING, "12abc", true, CELL_INTEGER, 12},
        {CELL_STRING, "1.5", true, CELL_DOUBLE, 1.5},
        {CELL_STRING, "0x1F", false, CELL_INTEGER, 31},
        {CELL_STRING, "3000000000", true, CELL_DOUBLE, 3e9},
        {CELL_FLOAT_STRING, "-5000000000", true, CELL_DOUBLE, -5e9},
        {CELL_INT_STRING, "5000000000", true, CELL_DOUBLE, 5e9},
        {CELL_INT_STRING, "0xFFFFFFFF", true, CELL_INTEGER, -1},
        {CELL_INT_STRING, "037777777777", true, CELL_INTEGER, -1},
        {CELL_INT_STRING, "017", true, CELL_INTEGER, 15},
        {CELL_FLOAT_STRING, "1D2", true, CELL_DOUBLE, 100},
    };
    for (const Case& c : cases) {
        Cell cell;
        // Owned and permanent strings take separate paths, since replacing the value has to free
        // the first and must leave the second alone.
        if (c.owned)
            set_cell_string_copy(cell.get(), c.text, c.type);
        else
            set_cell_string(cell.get(), permanent_string(c.text), c.type);
        EXPECT_EQ(make_numeric(cell.get()), c.result) << c.text;
        EXPECT_EQ(cell->type, c.result) << c.text;
        EXPECT_DOUBLE_EQ(cell_to_double(cell.get()), c.value) << c.text;
    }
    Cell owned, shared, empty, digit, letter, regex;
    set_cell_string_copy(owned.get(), "abc");
    EXPECT_EQ(make_numeric(owned.get()), 0);
    EXPECT_EQ(owned->type, CELL_EMPTY);  // the owned string was freed
    set_cell_string(shared.get(), permanent_string("abc"));
    EXPECT_EQ(make_numeric(shared.get()), 0);
    // A permanent string without a number stays in place, unlike the owned one above, whose cell
    // is emptied. Callers that see 0 therefore cannot count on the old text being there.
    EXPECT_EQ(shared->type, CELL_STRING);
    EXPECT_EQ(make_numeric(empty.get()), CELL_INTEGER);
    set_cell_char(digit.get(), '7');
    EXPECT_EQ(make_numeric(digit.get()), CELL_INTEGER);
    // A digit character becomes the digit's value, 7, and not its character code 55. cell_to_int
    // reads the character cell the other way and returns the code.
    EXPECT_EQ(digit->value.integer, 7);
    set_cell_char(letter.get(), 'a');
    EXPECT_EQ(make_numeric(letter.get()), 0);
    EXPECT_EQ(letter->type, CELL_CHAR);
    set_cell_regex(regex.get(), add_regex_constant("25"));
    EXPECT_EQ(make_numeric(regex.get()), CELL_INTEGER);
    EXPECT_EQ(regex->value.integer, 25);
}

TEST_F(Values, Truth) {
    Cell empty, zero_field, empty_str, zero, dbl, nan_d, ch, nul, regex;
    set_cell_string_copy(zero_field.get(), "0", CELL_INT_STRING);
    set_cell_string_copy(empty_str.get(), "");
    set_cell_integer(zero.get(), 0);
    set_cell_double(dbl.get(), 0.0);
    set_cell_double(nan_d.get(), NAN);
    set_cell_char(ch.get(), 'x');
    set_cell_char(nul.get(), 0);
    set_cell_regex(regex.get(), 0);
    EXPECT_EQ(cell_truth(empty.get()), 0);
    // An input field that reads "0" counts as true because its text is not empty; its numeric
    // value plays no part. Only a real number cell holding zero is false.
    EXPECT_EQ(cell_truth(zero_field.get()), 1);
    EXPECT_EQ(cell_truth(empty_str.get()), 0);
    EXPECT_EQ(cell_truth(zero.get()), 0);
    EXPECT_EQ(cell_truth(dbl.get()), 0);
    // NaN is not equal to zero, so it counts as true.
    EXPECT_EQ(cell_truth(nan_d.get()), 1);
    EXPECT_EQ(cell_truth(ch.get()), 1);
    EXPECT_EQ(cell_truth(nul.get()), 0);
    EXPECT_EQ(cell_truth(regex.get()), 1);
}

TEST_F(Values, ClassifyInputText) {
    struct Case {
        const char* text;
        std::uint8_t type;
    } cases[] = {{"abc", CELL_STRING},
                 {"", CELL_STRING},
                 {"12", CELL_INT_STRING},
                 {" 0x1F", CELL_INT_STRING},
                 {"1.5", CELL_FLOAT_STRING},
                 {"2e3", CELL_FLOAT_STRING},
                 {"-2147483648", CELL_INT_STRING},
                 {"2147483648", CELL_FLOAT_STRING},
                 {"0xFFFFFFFF", CELL_INT_STRING}};
    // The type follows from the kind that classify_number reports: none leaves a plain string, 8,
    // 10 and 16 give an integer string, and 1 and 2 a floating one. That is why 2147483648 becomes
    // a floating string while 0xFFFFFFFF, although larger, stays an integer string.
    for (const Case& c : cases) {
        Cell cell;
        set_cell_string_copy(cell.get(), c.text);
        classify_cell_string(cell.get());
        EXPECT_EQ(cell->type, c.type) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Comparison

TEST_F(Values, ComparisonRules) {
    // Both constants have the same text on purpose. They get separate indexes, which lets the rows
    // below tell a comparison by identity from one by text.
    int re_a = add_regex_constant("ab");
    int re_b = add_regex_constant("ab");
    // Builds one side of a comparison in a temporary cell that the loop releases. For a regex the
    // number column carries the constant's index, and for a character only the first byte of the
    // text is used.
    auto make = [](std::uint8_t type, const char* text, double number) {
        ValueCell* c = new_temp_cell();
        switch (type) {
            case CELL_EMPTY:
                break;
            case CELL_REGEX:
                set_cell_regex(c, static_cast<int>(number));
                break;
            case CELL_CHAR:
                set_cell_char(c, static_cast<unsigned char>(text[0]));
                break;
            case CELL_INTEGER:
                set_cell_integer(c, static_cast<int>(number));
                break;
            case CELL_DOUBLE:
                set_cell_double(c, number);
                break;
            default:
                set_cell_string_copy(c, text, type);
        }
        return c;
    };
    struct Side {
        std::uint8_t type;
        const char* text;
        double number;
    };
    // A plain string makes the comparison textual, so "10" sorts before 9, but the same text
    // tagged as an integer string is compared as a number and is larger. Bytes compare unsigned,
    // which places "\xe9" after "a". Two regexes tested for equality are compared by index; when
    // ordered, or when case is ignored, they are compared by text.
    struct Case {
        Side left, right;
        bool equality;
        int expected;
        bool fold;
    } cases[] = {
        {{CELL_EMPTY, "", 0}, {CELL_EMPTY, "", 0}, true, 0, false},
        {{CELL_EMPTY, "", 0}, {CELL_INTEGER, "", 0}, true, 0, false},
        {{CELL_EMPTY, "", 0}, {CELL_STRING, "", 0}, true, 0, false},
        {{CELL_EMPTY, "", 0}, {CELL_STRING, "a", 0}, false, -1, false},
        {{CELL_STRING, "10", 0}, {CELL_INTEGER, "", 9}, false, -1, false},
        {{CELL_INT_STRING, "10", 0}, {CELL_INTEGER, "", 9}, false, 1, false},
        {{CELL_INT_STRING, "10", 0}, {CELL_INT_STRING, "9", 0}, false, 1, false},
        {{CELL_FLOAT_STRING, "100.5", 0}, {CELL_INTEGER, "", 100}, true, 1, false},
        {{CELL_INTEGER, "", 100}, {CELL_FLOAT_STRING, "100.5", 0}, false, -1, false},
        {{CELL_INT_STRING, "7", 0}, {CELL_DOUBLE, "", 7.25}, false, -1, false},
        {{CELL_CHAR, "A", 0}, {CELL_INTEGER, "", 65}, true, 0, false},
        {{CELL_CHAR, "a", 0}, {CELL_CHAR, "B", 0}, false, 1, false},
        {{CELL_CHAR, "a", 0}, {CELL_CHAR, "A", 0}, true, 0, true},
        {{CELL_INTEGER, "", -1}, {CELL_INTEGER, "", 1}, false, -1, false},
        {{CELL_STRING, "abc", 0}, {CELL_STRING, "ABC", 0}, true, 1, false},
        {{CELL_STRING, "abc", 0}, {CELL_STRING, "ABC", 0}, true, 0, true},
        {{CELL_STRING, "\xe9", 0}, {CELL_STRING, "a", 0}, false, 1, false},
        {{CELL_DOUBLE, "", 2.5}, {CELL_STRING, "2.5", 0}, true, 0, false},
        {{CELL_REGEX, "", static_cast<double>(re_a)},
         {CELL_REGEX, "", static_cast<double>(re_a)},
         true,
         0,
         false},
        {{CELL_REGEX, "", static_cast<double>(re_a)},
         {CELL_REGEX, "", static_cast<double>(re_b)},
         true,
         1,
         false},
        {{CELL_REGEX, "", static_cast<double>(re_a)},
         {CELL_REGEX, "", static_cast<double>(re_b)},
         false,
         0,
         false},
        {{CELL_REGEX, "", static_cast<double>(re_a)},
         {CELL_REGEX, "", static_cast<double>(re_b)},
         true,
         0,
         true},
        {{CELL_REGEX, "", static_cast<double>(re_a)}, {CELL_STRING, "ab", 0}, true, 0, false},
    };
    for (const Case& c : cases) {
        set_cell_integer(builtin_cell(VAR_IGNORECASE), c.fold ? 1 : 0);
        ValueCell* l = make(c.left.type, c.left.text, c.left.number);
        ValueCell* r = make(c.right.type, c.right.text, c.right.number);
        int result = compare_values(l, r, c.equality);
        int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
        // An equality test promises only zero or non-zero, so the direction is not checked there.
        // For an ordering the result is reduced to its sign first, because its size carries no
        // meaning.
        if (c.expected == 0)
            EXPECT_EQ(sign, 0) << int(c.left.type) << " vs " << int(c.right.type) << ' '
                               << c.left.text;
        else if (c.equality)
            EXPECT_NE(sign, 0) << int(c.left.type) << " vs " << int(c.right.type) << ' '
                               << c.left.text;
        else
            EXPECT_EQ(sign, c.expected)
                << int(c.left.type) << " vs " << int(c.right.type) << ' ' << c.left.text;
        release_cell(l);
        release_cell(r);
    }
}

TEST_F(Values, ComparisonKeepsLeftConversion) {
    // Both sides convert through the shared buffer: the left is copied first.
    ValueCell* l = temp_int(12);
    ValueCell* r = new_temp_cell();
    set_cell_double(r, 9.5);
    ValueCell* s = temp_str("x");
    // The integer has to become text here, since the other side is a plain string. '1' is a
    // smaller byte than 'x', which makes the result negative.
    EXPECT_LT(compare_values(l, s, false), 0);  // "12" < "x"
    ValueCell* t = temp_str("12");
    EXPECT_EQ(compare_values(l, t, true), 0);
    // Two numbers are compared as numbers. As text "12" would sort before "9.5" and the sign would
    // be reversed.
    EXPECT_GT(compare_values(l, r, false), 0);
    for (ValueCell* c : {l, r, s, t}) release_cell(c);
}

// ---------------------------------------------------------------------------
// Pool

TEST_F(Values, TemporaryPoolExhaustionAndReuse) {
    // Slots are numbered from 1, so cell i reports slot i + 1. This holds only if the pool is
    // entirely free at the start, which makes the test sensitive to cells that earlier tests did
    // not release.
    std::vector<ValueCell*> cells;
    for (int i = 0; i < CELL_POOL_SIZE; ++i) {
        cells.push_back(new_temp_cell());
        EXPECT_EQ(cells.back()->pool_slot, i + 1);
        EXPECT_EQ(cells.back()->in_use, 1);
    }
    ValueCell* heap = new_temp_cell();
    EXPECT_EQ(heap->pool_slot, SLOT_HEAP);
    set_cell_string_copy(heap, "heap text");
    // After this call the heap pointer must not be used again. Pool cells differ: their storage
    // remains, so the in_use field of a released one can still be read below.
    release_cell(heap);

    set_cell_string_copy(cells[49], "owned");
    release_cell(cells[49]);
    EXPECT_EQ(cells[49]->in_use, 0);
    // Releasing cell 79 as well leaves two gaps. The next two requests must fill 49 and then 79,
    // and the third finds the pool full again.
    release_cell(cells[79]);
    ValueCell* again = new_temp_cell();
    EXPECT_EQ(again, cells[49]);  // the lowest free slot comes back first
    EXPECT_EQ(again->type, CELL_EMPTY);
    EXPECT_EQ(new_temp_cell(), cells[79]);
    ValueCell* overflow = new_temp_cell();  // every slot is taken again
    EXPECT_EQ(overflow->pool_slot, SLOT_HEAP);
    release_cell(overflow);
    // The two reused cells are the same pointers as entries 49 and 79 of the list, so this loop
    // releases each slot exactly once and the search position returns to 1.
    for (ValueCell* c : cells) release_cell(c);
    EXPECT_EQ(g_values.next_free, 1);
}

TEST_F(Values, NamedAndStaticCellsAreNotReleased) {
    ValueCell* named = new_temp_cell();
    // A name marks a cell as belonging to a variable, and release_cell then leaves it alone. The
    // name has to be cleared before the cell can go back to the pool.
    named->name = "x";
    release_cell(named);
    EXPECT_EQ(named->in_use, 1);
    named->name = nullptr;
    release_cell(named);
    release_cell(builtin_cell(VAR_NR));
    EXPECT_EQ(builtin_cell(VAR_NR)->in_use, 1);
}

// ---------------------------------------------------------------------------
// Variables

TEST_F(Values, BuiltinVariablesStartWithTheirValues) {
    // The rows hold the values set by init_values, so a test that runs earlier and changes one of
    // these variables must restore its type as well as its text. SUBSEP, for instance, has to be
    // the character ',' and not a one-character string.
    struct Case {
        int index;
        const char* name;
        std::uint8_t type;
        const char* text;
    } cases[] = {
        {VAR_RLENGTH, "RLENGTH", CELL_INTEGER, "0"},
        {VAR_FILENAME, "FILENAME", CELL_EMPTY, ""},
        {VAR_FS, "FS", CELL_REGEX, "{_z}+"},
        {VAR_LONGEST_EXP, "LONGEST_EXP", CELL_INTEGER, "1"},
        {VAR_OFMT, "OFMT", CELL_STRING, "%.6g"},
        {VAR_OFS, "OFS", CELL_STRING, " "},
        {VAR_ORS, "ORS", CELL_STRING, "\n"},
        {VAR_RS, "RS", CELL_REGEX, "\n"},
        {VAR_TRANS_FROM, "TRANS_FROM", CELL_STRING, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {VAR_TRANS_TO, "TRANS_TO", CELL_STRING, "abcdefghijklmnopqrstuvwxyz"},
        {VAR_TRUE, "TRUE", CELL_INTEGER, "1"},
        {VAR_ARG_CHK, "_arg_chk", CELL_INTEGER, "0"},
        {VAR_ARGI, "ARGI", CELL_INTEGER, "1"},
        {VAR_ARGV, "ARGV", CELL_EMPTY, ""},
        {VAR_CYCLE_COUNT, "CYCLE_COUNT", CELL_INTEGER, "1"},
        {VAR_MAX_CYCLE, "MAX_CYCLE", CELL_INTEGER, "100"},
        {VAR_ORVEK_PATH, "Orvek_Path", CELL_INTEGER, "0"},
        {VAR_GREGORIAN, "Gregorian", CELL_INTEGER, "1"},
        {VAR_FILE_SORT, "FILE_SORT", CELL_EMPTY, ""},
        {VAR_SUBSEP, "SUBSEP", CELL_CHAR, ","},
        {VAR_FILEDATE_CREATE, "FILECDATE", CELL_INTEGER, "0"},
        {VAR_FILETIME_CREATE, "FILECTIME", CELL_INTEGER, "0"},
        {VAR_FILEDATE_LACCESS, "FILEADATE", CELL_INTEGER, "0"},
        {VAR_FILETIME_LACCESS, "FILEATIME", CELL_INTEGER, "0"},
        {VAR_CONVFMT, "CONVFMT", CELL_STRING, "%.6g"},
        {VAR_FIELDFILL, "FIELDFILL", CELL_CHAR, " "},
        {VAR_DELAY_INPUT_PARSE, "DELAY_INPUT_PARSE", CELL_INTEGER, "0"},
    };
    for (const Case& c : cases) {
        // Both functions take a zero-based index, unlike the lookups by name, which return
        // one-based positions for global variables.
        ValueCell* cell = global_cell(c.index);
        EXPECT_EQ(cell, builtin_cell(c.index));
        EXPECT_STREQ(g_variables.names[c.index], c.name);
        EXPECT_STREQ(cell->name, c.name);
        EXPECT_EQ(cell->type, c.type) << c.name;
        EXPECT_STREQ(cell_to_string(cell), c.text) << c.name;
        EXPECT_EQ(cell->pool_slot, SLOT_STATIC);
    }
    EXPECT_EQ(g_variables.unix_rs.value.regex_index, REGEX_NEWLINE);
    EXPECT_EQ(g_variables.dos_rs.value.regex_index, REGEX_CRLF);
    EXPECT_STREQ(regex_constant_text(REGEX_CRLF), "\r\n");
    EXPECT_STREQ(regex_constant_text(REGEX_EMPTY_LINE), "\n\n");
    EXPECT_STREQ(regex_constant_text(REGEX_USER_RS), "");
    // Two spellings lead to the same variable: the name in the table is FILEATIME, and
    // FILETIME_LACCESS is accepted as well.
    EXPECT_EQ(find_builtin_variable("FILETIME_LACCESS"), VAR_FILETIME_LACCESS);
    EXPECT_EQ(find_builtin_variable("FILEATIME"), VAR_FILETIME_LACCESS);
    // A miss is -1 here because the function returns zero-based indexes. find_global counts from
    // one and can use 0 for the same purpose.
    EXPECT_EQ(find_builtin_variable("nosuch"), -1);
}

TEST_F(Values, GlobalLookupAndCompilePhase) {
    int before = variable_count();
    // add_variable returns the one-based position, equal to the count after the addition. Code
    // that goes on to the cell has to subtract one.
    int index = add_variable("lookup_me");
    EXPECT_EQ(index, before + 1);
    EXPECT_EQ(find_global("lookup_me"), index);
    EXPECT_EQ(find_global("NR"), VAR_NR + 1);
    // While this flag is set find_global skips the built-in names but still finds user variables.
    // It is cleared again below because it is global and later lookups would miss the built-in
    // ones.
    g_variables.compile_phase = true;
    EXPECT_EQ(find_global("NR"), 0);  // the scanner knows the built-in names
    EXPECT_EQ(find_global("lookup_me"), index);
    g_variables.compile_phase = false;
    EXPECT_EQ(find_global("nothing_here"), 0);
    // A user variable gets its cell on first use, empty and named.
    EXPECT_EQ(g_variables.cells[index - 1], nullptr);
    // The first call creates the cell, and later calls return the same pointer. Code that reads
    // g_variables.cells directly has to expect null before that.
    ValueCell* cell = global_cell(index - 1);
    EXPECT_EQ(cell->type, CELL_EMPTY);
    EXPECT_STREQ(cell->name, "lookup_me");
    EXPECT_EQ(global_cell(index - 1), cell);
}

TEST_F(Values, VariableLimitIsFiveHundred) {
    // The statement runs in a child process, so filling the table to its limit leaves the
    // variables of the other tests untouched. If the extra variable were accepted, the child would
    // exit with 0 and the check for exit code 5 would fail.
    EXPECT_EXIT(
        {
            char name[16];
            while (variable_count() < MAX_VARIABLES) {
                // The current count serves as the number in the name, so each pass uses a
                // different name.
                std::snprintf(name, sizeof name, "v%d", variable_count());
                add_variable(name);
            }
            std::fprintf(stderr, "count %d\n", variable_count());
            add_variable("one_too_many");
            std::exit(0);
        },
        testing::ExitedWithCode(5),
        "count 500\n.*Error \\(5850\\): Exceeded Max. Limits On Number Of Variables.");
}

TEST_F(Values, LocalsHideGlobalsInsideTheirFrame) {
    // The returned position is one-based, so the cell is reached with global - 1.
    int global = add_variable("shadowed");
    set_cell_integer(global_cell(global - 1), 1);
    int list = new_local_list();
    EXPECT_EQ(add_local_name(list, "other"), 0);
    EXPECT_EQ(add_local_name(list, "shadowed"), 1);
    open_frame(list);
    // A lookup reports a one-based index and a level. The second local name gives index 2 at level
    // 1, while local_cell takes the zero-based slot 1 for the same variable. Level 0 means a
    // global.
    VariableLookup found = find_variable("shadowed");
    EXPECT_EQ(found.index, 2);
    EXPECT_EQ(found.level, 1);
    ValueCell* local = local_cell(0, 1);
    EXPECT_STREQ(local->name, "shadowed");
    set_cell_string_copy(local, "inner");
    // A nested function call sees none of the caller's frames.
    FrameMark saved = enter_call_frames();
    EXPECT_EQ(find_variable("shadowed").level, 0);
    open_frame(list);
    EXPECT_EQ(local_cell(0, 1)->type, CELL_EMPTY);
    // Drops the frame opened inside the nested call and makes the caller's frame visible again.
    // The caller's local still holds "inner", although the same list of names was opened a second
    // time in between.
    return_to_frames(saved);
    EXPECT_STREQ(cell_to_string(local_cell(0, 1)), "inner");
    close_frames(0);
    found = find_variable("shadowed");
    EXPECT_EQ(found.level, 0);
    EXPECT_EQ(found.index, global);
    EXPECT_EQ(cell_to_int(global_cell(global - 1)), 1);
}

TEST_F(Values, ClosingAFrameReleasesLocalArrays) {
    int list = new_local_list();
    add_local_name(list, "locarr");
    open_frame(list);
    ValueCell* arr = local_cell(0, 0);
    // The vector of keys is a temporary that lives until the end of the full expression. The
    // pointer from data() is therefore valid during the call but must not be kept after it.
    for (int i = 0; i < 10; ++i)
        set_cell_integer(create_element_keys(arr, std::vector<ArrayKey>{ik(i)}.data(), 1), i);
    EXPECT_EQ(count_elements(arr), 10);
    close_frames(0);  // sanitizer build: nothing leaks, nothing is touched twice
    EXPECT_EQ(g_variables.frame_depth, 0);
}

// Three rounds over the same list make sure that frames are used again after being closed. If
// closing left a string, an array or a reference in a slot, the checks at the start of the next
// round would find it.
TEST_F(Values, FramesReusedAcrossCallsStartFresh) {
    int list = new_local_list();
    add_local_name(list, "p");
    add_local_name(list, "q");
    add_local_name(list, "r");
    Cell caller_array;
    caller_array->name = "caller";
    set_cell_integer(
        create_element_keys(caller_array.get(), std::vector<ArrayKey>{ik(1)}.data(), 1), 11);
    for (int call = 0; call < 3; ++call) {
        open_frame(list);
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_FALSE(local_is_reference(0, slot)) << call << ' ' << slot;
            ValueCell* local = local_cell(0, slot);
            EXPECT_EQ(local->type, CELL_EMPTY) << call << ' ' << slot;
            EXPECT_EQ(local->elements, nullptr) << call << ' ' << slot;
        }
        // Each call leaves a string, an array and a reference behind.
        set_cell_string_copy(local_cell(0, 0), "left over");
        set_cell_integer(
            create_element_keys(local_cell(0, 1), std::vector<ArrayKey>{ik(2)}.data(), 1), 22);
        set_local_reference(0, 2, caller_array.get());
        // A recursive call gets its own frame with its own cells.
        FrameMark saved = enter_call_frames();
        open_frame(list);
        EXPECT_EQ(local_cell(0, 0)->type, CELL_EMPTY);
        // Writes to the same slot number that holds "left over" in the outer frame. The outer
        // value must still be there after the return, which shows that the two frames have
        // separate cells.
        set_cell_integer(local_cell(0, 0), 5);
        return_to_frames(saved);
        EXPECT_STREQ(cell_to_string(local_cell(0, 0)), "left over");
        // Closing the frame drops the reference in slot 2 without touching the array behind it,
        // while the array created in slot 1 belongs to the frame and goes with it.
        close_frames(0);
    }
    // The caller's array, passed by reference, survives every closed frame.
    EXPECT_EQ(count_elements(caller_array.get()), 1);
}

// ---------------------------------------------------------------------------
// Arrays

TEST_F(Values, KeyOrderIntegersThenStrings) {
    ArrayVar a;
    set_cell_integer(a.at({ik(10)}), 1);
    set_cell_integer(a.at({ik(9)}), 2);
    set_cell_integer(a.at({sk("x")}), 3);
    set_cell_integer(a.at({ik(-1)}), 4);
    // These two keys are 4000000000 apart, more than a signed 32-bit integer can hold. An ordering
    // that subtracted one key from the other would overflow and put them in the wrong order.
    set_cell_integer(a.at({ik(2000000000)}), 5);
    set_cell_integer(a.at({ik(-2000000000)}), 6);
    set_cell_integer(a.at({ik(0)}), 7);
    // string_key makes a string key from any text, so this is a different element from the integer
    // key 10 above. A subscript that goes through make_key would turn the text "10" into the
    // integer.
    set_cell_integer(a.at({sk("10")}), 8);
    set_cell_integer(a.at({sk("B")}), 9);
    EXPECT_EQ(keys_of(a.cell, 0),
              (std::vector<std::string>{"-2000000000", "-1", "0", "9", "10", "2000000000", "\"10\"",
                                        "\"B\"", "\"x\""}));
    // Between statements the variable holds the first element.
    reclaim_elements();
    // Key -2000000000 is the smallest and was given the value 6, so the variable reads 6 although
    // the key 10 was stored first.
    EXPECT_EQ(cell_to_int(a.cell), 6);
    EXPECT_EQ(a.find({ik(-2000000000)}), a.cell);
    EXPECT_EQ(cell_to_int(a.find({sk("10")})), 8);
    EXPECT_EQ(cell_to_int(a.find({ik(10)})), 1);
    EXPECT_EQ(count_keys(a.cell, 0), 9);
}

TEST_F(Values, SubscriptValuesMakeKeys) {
    ArrayVar a;
    ValueCell* subs[] = {new_temp_cell(), new_temp_cell(), new_temp_cell(), new_temp_cell(),
                         new_temp_cell()};
    // Different values can name one element: 1.2 and 1.7 both truncate to the key 1, and the input
    // text "1" gives the same integer. The character 'A' uses its code 65, and the empty cell
    // gives 0.
    set_cell_double(subs[0], 1.2);
    set_cell_double(subs[1], 1.7);
    set_cell_string_copy(subs[2], "1", CELL_INT_STRING);
    set_cell_char(subs[3], 'A');
    // subs[4] is empty: a[0]
    set_cell_string_copy(create_element(a.cell, &subs[0], 1), "one");
    EXPECT_EQ(find_element(a.cell, &subs[1], 1, 1), find_element(a.cell, &subs[0], 1, 1));
    EXPECT_EQ(find_element(a.cell, &subs[2], 1, 1), find_element(a.cell, &subs[0], 1, 1));
    create_element(a.cell, &subs[3], 1);
    create_element(a.cell, &subs[4], 1);
    EXPECT_EQ(keys_of(a.cell, 0), (std::vector<std::string>{"0", "1", "65"}));
    // String keys are interned: equal texts share one permanent copy.
    ValueCell* s1 = temp_str("shared-key");
    ValueCell* s2 = temp_str("shared-key");
    ArrayKey k1 = make_key(s1, true);
    // The second cell has its own copy of the text, yet its key points to the stored one. Equal
    // string keys can thus be recognised by address, and the key does not depend on the cell it
    // was made from.
    EXPECT_EQ(make_key(s2, false).text, k1.text);
    EXPECT_NE(k1.text, s1->value.string);
    // The byte just before a stored text holds its mark, so the pointer must refer to the start of
    // the text for the mark to be found.
    EXPECT_EQ(k1.text[-1], MARK_SHARED);
    EXPECT_STREQ(intern_subscript("wdate"), "wdate");
    for (ValueCell* c : subs) release_cell(c);
    release_cell(s1);
    release_cell(s2);
}

TEST_F(Values, InternedTextsStayPutAcrossChunksAndGrowth) {
    // Enough texts to fill many chunks of short copies and to grow the table
    // several times, with long texts (a block each) among them: every text
    // keeps the copy it got first, with its bytes intact.
    std::vector<std::string> texts;
    // Multiplying by 7919 spreads the numbers and gives texts of varying length without repeats.
    // The largest product is 69999 * 7919 = 554322081, which fits in an int.
    for (int i = 0; i < 70000; ++i) texts.push_back("intern-" + std::to_string(i * 7919));
    for (int i = 0; i < 4; ++i) texts.push_back(std::string(5000 + i, static_cast<char>('a' + i)));
    std::vector<const char*> first;
    for (const std::string& t : texts) first.push_back(intern_subscript(t.c_str()));
    // Looking up every 997th text again is enough to see whether addresses changed while the table
    // grew. The full loop after it compares the bytes of all of them and stops at the first
    // difference.
    for (std::size_t i = 0; i < texts.size(); i += 997) {
        EXPECT_EQ(intern_subscript(texts[i].c_str()), first[i]) << i;
        EXPECT_EQ(first[i][-1], MARK_SHARED);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], first[i]) << i;
    EXPECT_EQ(intern_subscript(texts.back().c_str()), first.back());
}

// A text is an integer key only if printing that integer gives back the same text. Leading zeros,
// a plus sign, blanks, "-0" and values outside 32 bits all keep the text as a string key, so
// a["07"] and a[7] are separate elements. The cell's type does not matter.
TEST_F(Values, TextIsAnIntegerKeyOnlyInCanonicalForm) {
    struct Row {
        const char* text;
        std::uint8_t type;
        bool integer;
        std::int32_t number;
    };
    const Row rows[] = {
        {"7", CELL_INT_STRING, true, 7},
        {"-3", CELL_INT_STRING, true, -3},
        {"0", CELL_INT_STRING, true, 0},
        {"2147483647", CELL_INT_STRING, true, 2147483647},
        {"-2147483648", CELL_INT_STRING, true, INT32_MIN},
        {"2147483648", CELL_INT_STRING, false, 0},
        {"-2147483649", CELL_INT_STRING, false, 0},
        {"12345678901", CELL_INT_STRING, false, 0},
        {"01", CELL_INT_STRING, false, 0},
        {"-0", CELL_INT_STRING, false, 0},
        {"+7", CELL_INT_STRING, false, 0},
        {" 7", CELL_INT_STRING, false, 0},
        {"7 ", CELL_INT_STRING, false, 0},
        {"0x1", CELL_INT_STRING, false, 0},
        {"1root", CELL_INT_STRING, false, 0},
        {"2026-12-31", CELL_INT_STRING, false, 0},
        {"10.9.137.128", CELL_FLOAT_STRING, false, 0},
        {"10.5", CELL_FLOAT_STRING, false, 0},
        {"-", CELL_STRING, false, 0},
        // A string constant or result follows the same rule.
        {"7", CELL_STRING, true, 7},
        {"-3", CELL_STRING, true, -3},
        {"07", CELL_STRING, false, 0},
        {"", CELL_STRING, false, 0},
    };
    for (const Row& row : rows) {
        ValueCell* subscript = temp_str(row.text, row.type);
        ArrayKey key = make_key(subscript, true);
        if (row.integer) {
            EXPECT_EQ(key.kind, KEY_INTEGER) << row.text;
            EXPECT_EQ(key.number, row.number) << row.text;
        } else {
            EXPECT_EQ(key.kind, KEY_STRING) << row.text;
            EXPECT_STREQ(key.text, row.text);
        }
        release_cell(subscript);
    }
    // Lookup, creation and deletion use the same rule.
    ArrayVar a;
    ValueCell* date = temp_str("2026-12-31", CELL_INT_STRING);
    ValueCell* year = temp_int(2026);
    set_cell_integer(create_element(a.cell, &date, 1), 1);
    // Read as a number, "2026-12-31" would give 2026. The lookup by year has to miss, otherwise
    // dates of the same year would all fall on one element.
    EXPECT_EQ(find_element(a.cell, &year, 1, 1), nullptr);
    EXPECT_NE(find_element_keys(a.cell, std::vector<ArrayKey>{sk("2026-12-31")}.data(), 1, 1),
              nullptr);
    EXPECT_EQ(delete_element(a.cell, &year, 1), DELETE_MISSING);
    // Only the fact of a deletion is checked, since removing the element that the variable holds
    // is reported with a different code than removing another one.
    EXPECT_NE(delete_element(a.cell, &date, 1), DELETE_MISSING);
    release_cell(date);
    release_cell(year);
}

TEST_F(Values, LookupDoesNotCreate) {
    ArrayVar a;
    a.at({ik(1)});
    EXPECT_EQ(a.find({ik(3)}), nullptr);
    ValueCell* never = temp_str("never-stored-text");
    // The text has never been stored as a key, so neither the search nor the deletion can match
    // it, and neither may add an element, as the count below confirms.
    EXPECT_EQ(find_element(a.cell, &never, 1, 1), nullptr);
    EXPECT_EQ(delete_element(a.cell, &never, 1), DELETE_MISSING);
    EXPECT_EQ(count_keys(a.cell, 0), 1);
    a.at({ik(3)});
    EXPECT_EQ(count_keys(a.cell, 0), 2);
    release_cell(never);
}

TEST_F(Values, ScalarBecomesFirstElement) {
    ArrayVar a;
    set_cell_string_copy(a.cell, "kept");
    // The first element takes over the variable's own cell, which is why the scalar value becomes
    // the value of a[5] and the returned pointer equals a.cell.
    ValueCell* e = a.at({ik(5)});
    EXPECT_EQ(e, a.cell);
    EXPECT_STREQ(cell_to_string(e), "kept");
    // After a[2] = "b" the variable reads the smallest key from the next
    // statement on; within the statement a[5] keeps its cell.
    set_cell_string_copy(a.at({ik(2)}), "b");
    EXPECT_EQ(a.find({ik(5)}), e);
    // From here on a.cell belongs to a[2], because 2 is now the smallest key, and a[5] has another
    // cell. The pointer e no longer stands for a[5], so element pointers have to be fetched again
    // after a reclaim.
    reclaim_elements();
    EXPECT_STREQ(cell_to_string(a.cell), "b");
    EXPECT_STREQ(cell_to_string(a.find({ik(5)})), "kept");
    set_cell_string_copy(a.at({ik(1)}), "a");
    reclaim_elements();
    EXPECT_STREQ(cell_to_string(a.cell), "a");
    EXPECT_STREQ(cell_to_string(a.find({ik(2)})), "b");
    // The variable and one of its elements are both cells, and this function tells them apart. The
    // second check uses an element that is not in the variable's own cell.
    EXPECT_TRUE(is_whole_array(a.cell));
    EXPECT_FALSE(is_whole_array(a.find({ik(2)})));
}

TEST_F(Values, IntegerListKeepsTheCellsOfItsFirstElements) {
    ArrayVar a;
    std::vector<ValueCell*> cells;
    for (int k = 1; k <= 5; ++k) cells.push_back(a.at({ik(k)}));
    reclaim_elements();
    // The first element is fetched again because settling the array may place it in the variable's
    // cell.
    cells[0] = a.find({ik(1)});
    // Fewer pieces: 1..3 keep their cells, 4 and 5 go.
    ASSERT_TRUE(keep_integer_list(a.cell, 3));
    EXPECT_EQ(keys_of(a.cell, 0), (std::vector<std::string>{"1", "2", "3"}));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(a.find({ik(k)}), cells[k - 1]) << k;
    // More pieces than elements: all are kept, the caller adds the rest.
    ASSERT_TRUE(keep_integer_list(a.cell, 9));
    EXPECT_EQ(count_elements(a.cell), 3);
    // Anything but the keys 1..m is not such a list and is left alone.
    a.at({sk("x")});
    EXPECT_FALSE(keep_integer_list(a.cell, 2));
    EXPECT_EQ(count_elements(a.cell), 4);
    // Keys 1 and 3 leave a gap, so this is not a list 1..m. The function has to refuse before it
    // removes anything, and the count stays at 2 even when no elements are asked for.
    ArrayVar gap;
    gap.at({ik(1)});
    gap.at({ik(3)});
    EXPECT_FALSE(keep_integer_list(gap.cell, 1));
    EXPECT_FALSE(keep_integer_list(gap.cell, 0));
    EXPECT_EQ(count_elements(gap.cell), 2);
}
TEST_F(Values, ElementsKeepTheirCellsWhileTheArrayChanges) {
    ArrayVar a;
    std::vector<ValueCell*> cells;
    std::vector<std::string> texts;
    for (int i = 0; i < 64; ++i) {
        texts.push_back("k" + std::to_string(1000 - i));  // each new key comes first
        ValueCell* e = a.at({sk(texts.back().c_str())});
        set_cell_integer(e, i);
        cells.push_back(e);
    }
    // Integer keys sort before string keys, so these 5000 elements all land in front of the 64
    // stored so far. The addresses of the earlier cells must not change through this.
    for (int i = 0; i < 5000; ++i) a.at({ik(i), sk("deep")});
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(a.find({sk(texts[i].c_str())}), cells[i]) << i;
        ASSERT_EQ(cell_to_int(cells[i]), i);
    }
    // Deleting the element the variable holds leaves it readable and empty;
    // the others keep their cells.
    ValueCell* held = a.cell;
    ArrayKey held_key = element_keys(held->elements)[0];
    ASSERT_EQ(a.find({held_key}), held);
    // DELETE_FIRST refers to the element held in the variable's cell. The smallest key is by now
    // the integer 0, yet the held string key is the one reported this way, because the array has
    // not been settled in between.
    EXPECT_EQ(delete_element_keys(a.cell, &held_key, 1), DELETE_FIRST);
    EXPECT_EQ(held->type, CELL_EMPTY);
    EXPECT_EQ(a.find({held_key}), nullptr);
    ValueCell* recreated = a.at({held_key});
    // The old cell may still be referred to from the same statement, so the recreated element must
    // get a different one. Otherwise the later store of 99 through held would show up in it.
    EXPECT_NE(recreated, held);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(a.find({sk(texts[i].c_str())}), cells[i]) << i;
    // A store through the old reference is dropped when the array settles.
    set_cell_integer(held, 99);
    reclaim_elements();
    EXPECT_EQ(keys_of(a.cell, 0).front(), "0");
    EXPECT_EQ(cell_to_int(a.find({held_key})), 0);
    // One key was deleted and created again, so the total is still the 64 string keys and the 5000
    // two-level ones.
    EXPECT_EQ(count_elements(a.cell), 64 + 5000);

    // Cleared while its first element may be referred to: the next array
    // made in the variable keeps that reference away from its elements.
    ASSERT_EQ(a.find({ik(0), sk("deep")}), a.cell);
    clear_array(a.cell);
    EXPECT_FALSE(has_elements(a.cell));
    EXPECT_FALSE(is_whole_array(a.cell));
    // On an untouched variable the first element would take the variable's own cell. After a clear
    // in the same statement it gets a separate one, and only the reclaim below moves it into
    // a.cell, replacing the stray 99 with 5.
    ValueCell* fresh = a.at({ik(1)});
    EXPECT_NE(fresh, a.cell);
    set_cell_integer(fresh, 5);
    set_cell_integer(a.cell, 99);  // a store through an old reference
    reclaim_elements();
    EXPECT_EQ(a.find({ik(1)}), a.cell);
    EXPECT_EQ(cell_to_int(a.cell), 5);
    EXPECT_EQ(count_elements(a.cell), 1);
}

TEST_F(Values, MultiLevelElements) {
    ArrayVar a;
    set_cell_string_copy(a.at({ik(1)}), "x");
    // Adding a second subscript turns a[1] into a sub-array, and its former value "x" can no
    // longer be read. From then on a[1] stands for the first element below it.
    ValueCell* deep = a.at({ik(1), ik(5)});
    set_cell_string_copy(deep, "y");
    EXPECT_STREQ(cell_to_string(a.find({ik(1)})), "y");  // a[1] designates a[1][5]
    EXPECT_EQ(a.at({ik(1)}), deep);
    EXPECT_EQ(keys_of(deep, 1), (std::vector<std::string>{"5"}));
    // Key 3 is smaller than 5, so a[1] now designates a[1][3] and reads "z".
    set_cell_string_copy(a.at({ik(1), ik(3)}), "z");
    EXPECT_STREQ(cell_to_string(a.find({ik(1)})), "z");
    EXPECT_EQ(keys_of(a.find({ik(1)}), 1), (std::vector<std::string>{"3", "5"}));
    set_cell_string_copy(a.at({ik(0), sk("q"), ik(7)}), "w");
    reclaim_elements();
    EXPECT_STREQ(cell_to_string(a.cell), "w");
    EXPECT_EQ(keys_of(a.cell, 0), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(keys_of(a.cell, 1), (std::vector<std::string>{"\"q\""}));
    EXPECT_EQ(keys_of(a.find({ik(0), sk("q")}), 2), (std::vector<std::string>{"7"}));
    // in a[i]: lookup below the designated element.
    ArrayKey k5 = ik(5);
    // The search starts at level 2 because the cell already fixes the first subscript. It may be
    // given any element of the sub-array and still sees all keys beside it, so starting from
    // a[1][3] it finds a[1][5].
    ValueCell* found = find_element_keys(a.find({ik(1)}), &k5, 1, 2);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(cell_to_string(found), "y");
    EXPECT_EQ(find_element_keys(a.find({ik(1)}), std::vector<ArrayKey>{ik(4)}.data(), 1, 2),
              nullptr);
    // Only elements with a value of their own are counted: a[0]["q"][7], a[1][3] and a[1][5]. The
    // inner levels a[0], a[0]["q"] and a[1] add nothing.
    EXPECT_EQ(count_elements(a.cell), 3);
}

TEST_F(Values, DeletionRemovesAtEveryDepth) {
    ArrayVar a;
    set_cell_integer(a.at({ik(1), ik(1), ik(1)}), 111);
    set_cell_integer(a.at({ik(1), ik(1), ik(2)}), 112);
    set_cell_integer(a.at({ik(1), ik(2)}), 12);
    set_cell_integer(a.at({ik(2)}), 2);
    // The smallest path is a[1][1][1], so the variable reads 111. Keys are compared level by
    // level, which puts the deeper element before a[1][2].
    EXPECT_EQ(cell_to_int(a.cell), 111);

    EXPECT_EQ(delete_element_keys(a.cell, std::vector<ArrayKey>{ik(1), ik(1), ik(2)}.data(), 3),
              DELETE_DONE);
    EXPECT_EQ(a.find({ik(1), ik(1), ik(2)}), nullptr);
    EXPECT_EQ(keys_of(a.find({ik(1), ik(1)}), 2), (std::vector<std::string>{"1"}));
    // Deleting the first element moves the next into the variable's cell.
    EXPECT_EQ(delete_element_keys(a.cell, std::vector<ArrayKey>{ik(1), ik(1), ik(1)}.data(), 3),
              DELETE_FIRST);
    EXPECT_EQ(cell_to_int(a.cell), 0);  // empty until the statement ends
    // Until this call the variable's cell is the emptied place of the deleted element. Settling
    // moves the next element, a[1][2], into it, so the variable reads 12.
    reclaim_elements();
    EXPECT_EQ(cell_to_int(a.cell), 12);
    EXPECT_EQ(a.find({ik(1), ik(1)}), nullptr);  // the emptied sub-array is gone
    EXPECT_EQ(keys_of(a.find({ik(1)}), 1), (std::vector<std::string>{"2"}));
    // delete a[1] removes every a[1][j].
    EXPECT_EQ(delete_element_keys(a.cell, std::vector<ArrayKey>{ik(1)}.data(), 1), DELETE_FIRST);
    EXPECT_EQ(keys_of(a.cell, 0), (std::vector<std::string>{"2"}));
    reclaim_elements();
    EXPECT_EQ(cell_to_int(a.cell), 2);
    EXPECT_EQ(delete_element_keys(a.cell, std::vector<ArrayKey>{ik(1)}.data(), 1), DELETE_MISSING);
    // The only element: the variable is an empty scalar again.
    EXPECT_EQ(delete_element_keys(a.cell, std::vector<ArrayKey>{ik(2)}.data(), 1), DELETE_FIRST);
    EXPECT_FALSE(has_elements(a.cell));
    EXPECT_EQ(a.cell->element_count, 0);
    EXPECT_EQ(a.cell->type, CELL_EMPTY);
    EXPECT_TRUE(keys_of(a.cell, 0).empty());
}

TEST_F(Values, DeletingInsideTraversal) {
    ArrayVar a;
    for (int i = 0; i < 20; ++i) set_cell_integer(a.at({ik(i)}), i);
    std::vector<int> visited;
    ArrayIterator it;
    array_iterator_begin(&it, a.cell, 0);
    ArrayKey key;
    while (array_iterator_next(&it, &key)) {
        visited.push_back(key.number);
        // Delete the current element, and the next one on even keys.
        delete_element_keys(a.cell, &key, 1);
        // The next key is deleted only when the current one is a multiple of four. At 0 key 1 goes
        // and at 4 key 5 goes, but at 2 key 3 remains, which gives the visited list 0, 2, 3, 4, 6,
        // 7, 8 and so on.
        if (key.number % 4 == 0) {
            ArrayKey next = ik(key.number + 1);
            delete_element_keys(a.cell, &next, 1);
        }
    }
    array_iterator_end(&it);
    EXPECT_EQ(visited, (std::vector<int>{0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19}));
    EXPECT_FALSE(has_elements(a.cell));

    // Clearing the whole array, and deleting the sub-array iterated.
    for (int i = 0; i < 5; ++i) a.at({ik(1), ik(i)});
    // The traversal covers the keys below a[1]. The first step deletes a[1] as a whole, including
    // the place where the traversal stands, so the next step has to end cleanly instead of reading
    // removed elements.
    array_iterator_begin(&it, a.find({ik(1)}), 1);
    int steps = 0;
    while (array_iterator_next(&it, &key)) {
        ++steps;
        delete_element_keys(a.cell, std::vector<ArrayKey>{ik(1)}.data(), 1);
    }
    array_iterator_end(&it);
    EXPECT_EQ(steps, 1);
    for (int i = 0; i < 5; ++i) a.at({ik(i)});
    // The same check for the whole array: once cleared, it has no further key to hand out and the
    // count of steps stays at 1.
    array_iterator_begin(&it, a.cell, 0);
    steps = 0;
    while (array_iterator_next(&it, &key)) {
        ++steps;
        clear_array(a.cell);
    }
    array_iterator_end(&it);
    EXPECT_EQ(steps, 1);
}

TEST_F(Values, RemovedElementStaysReadableUntilReclaimed) {
    ArrayVar a;
    a.at({ik(1)});
    ValueCell* second = a.at({ik(2)});
    set_cell_string_copy(second, "two");
    delete_element_keys(a.cell, std::vector<ArrayKey>{ik(2)}.data(), 1);
    // An evaluation-stack entry may still designate it: it reads empty.
    EXPECT_EQ(second->type, CELL_EMPTY);
    // The removed cell keeps its name until the reclaim, so code that still holds the pointer can
    // treat it as a named element. After the reclaim the pointer must not be used.
    EXPECT_NE(second->name, nullptr);
    reclaim_elements();
    EXPECT_TRUE(g_values.retired.empty());
}

TEST_F(Values, CopyArrayIsDeep) {
    ArrayVar a("a"), b("b");
    set_cell_string_copy(b.at({ik(1)}), "one");
    set_cell_string_copy(b.at({sk("k"), ik(2)}), "k2");
    // The third argument is the name given to the copied elements. They report "a" afterwards,
    // although they came from an array named "b".
    copy_array(a.cell, b.cell, a.cell->name);
    EXPECT_EQ(keys_of(a.cell, 0), keys_of(b.cell, 0));
    EXPECT_STREQ(cell_to_string(a.find({sk("k"), ik(2)})), "k2");
    EXPECT_STREQ(a.find({sk("k"), ik(2)})->name, "a");
    set_cell_string_copy(a.find({ik(1)}), "changed");
    EXPECT_STREQ(cell_to_string(b.find({ik(1)})), "one");
    EXPECT_NE(a.find({ik(1)})->value.string, b.find({ik(1)})->value.string);

    // A temporary copy releases all its elements with it.
    ValueCell* temp = copy_array(nullptr, b.cell, "b");
    // A copy without a target is an unnamed temporary even though a name is passed for its
    // elements. It has to be unnamed, since release_cell ignores cells with a name.
    EXPECT_EQ(temp->name, nullptr);
    EXPECT_EQ(count_elements(temp), 2);
    release_cell(temp);
}

TEST_F(Values, MoveArrayRenamesElements) {
    ArrayVar target("target");
    ValueCell* temp = new_temp_cell();
    set_cell_integer(create_element_keys(temp, std::vector<ArrayKey>{ik(3)}.data(), 1), 3);
    set_cell_integer(create_element_keys(temp, std::vector<ArrayKey>{ik(4)}.data(), 1), 4);
    // The elements change owner and take the target's name, and the temporary is left without any.
    // It still has to be released as a cell.
    move_array(target.cell, temp);
    EXPECT_FALSE(has_elements(temp));
    EXPECT_EQ(keys_of(target.cell, 0), (std::vector<std::string>{"3", "4"}));
    EXPECT_STREQ(target.find({ik(4)})->name, "target");
    EXPECT_EQ(cell_to_int(target.cell), 3);
    release_cell(temp);
}

TEST_F(Values, MillionKeys) {
    ArrayVar a;
    const int count = 1000000;
    // 7919 shares no factor with 1000000, so the products modulo the count run through each key
    // exactly once in scattered order. The LL suffix is needed because 999999 * 7919 is about 7.9
    // thousand million, beyond 32 bits.
    for (int i = 0; i < count; ++i)
        set_cell_integer(a.at({ik(static_cast<int>((i * 7919LL) % count))}), i);
    EXPECT_EQ(count_keys(a.cell, 0), count);
    EXPECT_EQ(cell_to_int(a.find({ik(0)})), 0);
    EXPECT_EQ(a.find({ik(0)}), a.cell);
    for (int i = 0; i < count; i += 2)
        delete_element_keys(a.cell, std::vector<ArrayKey>{ik(i)}.data(), 1);
    EXPECT_EQ(count_keys(a.cell, 0), count / 2);
    ArrayIterator it;
    array_iterator_begin(&it, a.cell, 0);
    ArrayKey key;
    int expected = 1, visits = 0;
    bool ordered = true;
    while (array_iterator_next(&it, &key)) {
        // The order is collected in one flag and checked once after the loop, which avoids a
        // separate assertion for each of the 500000 keys. The odd keys remain, so the expected key
        // starts at 1 and grows by 2.
        ordered = ordered && key.number == expected;
        expected += 2;
        ++visits;
    }
    array_iterator_end(&it);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(visits, count / 2);
}

TEST_F(Values, KeysSharingLongPrefixesStayDistinct) {
    // Texts equal in their first 8 or 16 bytes, and lengths around 8 and 16.
    const char* texts[] = {"abcdefgh",
                           "abcdefg",
                           "abcdefghi",
                           "abcdefghj",
                           "abcdefgh\x80",
                           "b",
                           "",
                           "abcdefghijklmno",
                           "abcdefghijklmnop",
                           "abcdefghijklmnopq",
                           "abcdefghijklmnopr",
                           "abcdefghijklmnop\x80"};
    constexpr int count = sizeof texts / sizeof texts[0];
    ArrayVar a;
    for (int i = 0; i < count; ++i) set_cell_integer(a.at({sk(texts[i])}), i);
    for (int i = 0; i < count; ++i) {
        // The probe carries its own copy of the text, so the lookup cannot succeed by comparing
        // addresses alone and has to compare the contents.
        ValueCell* probe = temp_str(texts[i]);  // an uninterned copy of the text
        ValueCell* found = find_element(a.cell, &probe, 1, 1);
        ASSERT_NE(found, nullptr) << texts[i];
        EXPECT_EQ(cell_to_int(found), i) << texts[i];
        release_cell(probe);
    }
    // The order is by unsigned bytes, with a shorter text before a longer one that starts with it.
    // "\x80" therefore sorts after the letters: "abcdefghj" comes before "abcdefgh\x80", while a
    // signed comparison would reverse them.
    EXPECT_EQ(keys_of(a.cell, 0),
              (std::vector<std::string>{
                  "\"\"", "\"abcdefg\"", "\"abcdefgh\"", "\"abcdefghi\"", "\"abcdefghijklmno\"",
                  "\"abcdefghijklmnop\"", "\"abcdefghijklmnopq\"", "\"abcdefghijklmnopr\"",
                  "\"abcdefghijklmnop\x80\"", "\"abcdefghj\"", "\"abcdefgh\x80\"", "\"b\""}));
}

TEST_F(Values, TraversalKeyFindsItsElementOnlyWhileItExists) {
    // The key a traversal hands out finds its element in this and in other
    // arrays; once the key is gone, its old place holds nothing for it.
    ArrayVar a("a"), b("b");
    for (int i = 0; i < 40; ++i) {
        std::string key = "key-" + std::to_string(i) + "-long-enough-text";
        set_cell_integer(a.at({sk(key.c_str())}), i);
        // b gets only the even keys, and its values are offset by 1000, so a result taken from the
        // wrong array would be noticed.
        if (i % 2 == 0) set_cell_integer(b.at({sk(key.c_str())}), 1000 + i);
    }
    Cell k;
    ArrayIterator it;
    array_iterator_begin(&it, a.cell, 0);
    ArrayKey key;
    int visits = 0;
    while (array_iterator_next(&it, &key)) {
        // Puts the key into a cell so that it can be used as an ordinary subscript. The same cell
        // is refilled at each step and keeps the last key after the loop.
        key_to_cell(key, k.get());
        ValueCell* subscript = k.get();
        ValueCell* in_a = find_element(a.cell, &subscript, 1, 1);
        ASSERT_NE(in_a, nullptr) << key.text;
        int i = cell_to_int(in_a);
        EXPECT_EQ(std::string(key.text), "key-" + std::to_string(i) + "-long-enough-text");
        ValueCell* in_b = find_element(b.cell, &subscript, 1, 1);
        if (i % 2 == 0) {
            ASSERT_NE(in_b, nullptr) << key.text;
            EXPECT_EQ(cell_to_int(in_b), 1000 + i);
        } else {
            EXPECT_EQ(in_b, nullptr) << key.text;
        }
        ++visits;
    }
    array_iterator_end(&it);
    EXPECT_EQ(visits, 40);

    // k holds the last key handed out. Remove every key but the first, then
    // add others, so that the old place of that key holds another one.
    ValueCell* subscript = k.get();
    // The last key is the largest by bytes, "key-9-long-enough-text", because '9' sorts after the
    // first digits of the two-digit numbers. It is among the keys removed next, and a copy of its
    // text is kept for the final count.
    std::string last = cell_to_string(k.get());
    for (int i = 1; i < 40; ++i) {
        std::string text = "key-" + std::to_string(i) + "-long-enough-text";
        ValueCell* victim = temp_str(text.c_str());
        EXPECT_NE(delete_element(a.cell, &victim, 1), DELETE_MISSING);
        release_cell(victim);
    }
    for (int i = 0; i < 80; ++i) a.at({sk(("other-" + std::to_string(i)).c_str())});
    EXPECT_EQ(find_element(a.cell, &subscript, 1, 1), nullptr);
    // The element is made from the same subscript cell that has just failed to find it. It has to
    // be a new, empty element and not the remains of the old one or of the key now in its place.
    ValueCell* created = create_element(a.cell, &subscript, 1);
    EXPECT_EQ(created->type, CELL_EMPTY);
    set_cell_integer(created, 77);
    EXPECT_EQ(cell_to_int(find_element(a.cell, &subscript, 1, 1)), 77);
    // The sum is the one key that was kept, the 80 added ones and the recreated key.
    EXPECT_EQ(count_keys(a.cell, 0), 82);
    std::vector<std::string> keys = keys_of(a.cell, 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "\"" + last + "\""), 1);
}

TEST_F(Values, TraversalSeesKeysAddedAndRemovedOnTheWay) {
    ArrayVar a;
    for (int i = 0; i < 200; i += 2) a.at({ik(i)});
    // Adding odd keys behind and ahead of the position while traversing:
    // those ahead are visited, in order; deleting ahead skips them.
    std::vector<int> visited;
    ArrayIterator it;
    array_iterator_begin(&it, a.cell, 0);
    ArrayKey key;
    while (array_iterator_next(&it, &key)) {
        visited.push_back(key.number);
        if (key.number % 2 == 0 && key.number < 200) {
            // The key b - 1 lies behind the position and must not be visited, while b + 3 lies
            // ahead and must be. At 0 the loop adds 3 and removes 4, at 2 it adds 1 and 5 and
            // removes 6, and then 3, 5 and 8 follow.
            if (key.number >= 2) a.at({ik(key.number - 1)});
            a.at({ik(key.number + 3)});
            ArrayKey ahead = ik(key.number + 4);
            delete_element_keys(a.cell, &ahead, 1);
        }
    }
    array_iterator_end(&it);
    // Visiting b adds b+3 and deletes b+4; visiting b+2 adds b+5 and deletes b+6.
    std::vector<int> expected;
    for (int b = 0; b < 200; b += 8)
        for (int k : {b, b + 2, b + 3, b + 5}) expected.push_back(k);
    EXPECT_EQ(visited, expected);
    // 50 even keys are left, and the odd keys 8m+1, 8m+3, 8m+5 and 8m+7 (but 199).
    EXPECT_EQ(count_keys(a.cell, 0), 50 + 99);

    // Deleting the smallest key repeatedly outside any traversal (a queue)
    // keeps the variable on the smallest remaining key.
    ArrayVar q;
    for (int i = 0; i < 100; ++i) set_cell_integer(q.at({ik(i)}), i);
    // Each round adds one key at the end and removes the smallest, so the size stays at 100. After
    // 99 rounds the keys 99 to 198 are left. The reclaim in each round is needed before reading
    // the variable, which is empty right after its element is deleted.
    for (int head = 0; head < 99; ++head) {
        set_cell_integer(q.at({ik(100 + head)}), 100 + head);
        delete_element_keys(q.cell, std::vector<ArrayKey>{ik(head)}.data(), 1);
        reclaim_elements();
        ASSERT_EQ(cell_to_int(q.cell), head + 1);
    }
    EXPECT_EQ(count_keys(q.cell, 0), 100);
    EXPECT_EQ(keys_of(q.cell, 0).front(), "99");
    EXPECT_EQ(keys_of(q.cell, 0).back(), "198");
}

// ---------------------------------------------------------------------------
// Assignment

namespace {
// Stands in for the real operator dispatch and supports addition only. The number 30 is the one
// operator these tests pass to assign_cells, where 0 means a plain assignment. The assertion
// leaves just this function when another number arrives.
void test_add_operator(int op, ValueCell* target, ValueCell* source) {
    ASSERT_EQ(op, 30);
    set_cell_integer(target, cell_to_int(target) + cell_to_int(source));
}

// Collects the cells passed to the hook. The list is global because the hook is a plain function,
// so each test clears it before counting.
std::vector<ValueCell*> g_hooked;
void record_hook(ValueCell* cell) {
    g_hooked.push_back(cell);
}
}  // namespace

TEST_F(Values, CopyValueSharesOrCopies) {
    Cell target, from_constant, from_owned, from_field;
    char* constant = permanent_string("abc");
    set_cell_string(from_constant.get(), constant);
    copy_value(target.get(), from_constant.get());
    EXPECT_EQ(target->value.string, constant);  // a permanent string is shared
    set_cell_string_copy(from_owned.get(), "owned");
    copy_value(target.get(), from_owned.get());
    EXPECT_NE(target->value.string, from_owned->value.string);
    EXPECT_TRUE(string_is_owned(target->value.string));
    // A field's text lives in the record buffer: it is copied.
    static char record[] =
        "\x01"
        "field text";
    char field_name[5] = {NAME_FIELD, 1, 0, 0, 0};
    from_field->name = field_name;
    // The text starts after one leading byte, as other cell strings have their mark just before
    // the text. The literal is split in two because "\x01f" would be read as a single hexadecimal
    // escape.
    set_cell_string(from_field.get(), record + 1, CELL_INT_STRING);
    copy_value(target.get(), from_field.get());
    EXPECT_NE(target->value.string, record + 1);
    EXPECT_EQ(target->type, CELL_INT_STRING);
    from_field->type = CELL_EMPTY;  // not ours to free
    // Overwriting the buffer imitates reading the next record. The copied value must not change
    // with it.
    record[1] = 'X';
    EXPECT_STREQ(cell_to_string(target.get()), "field text");
}

TEST_F(Values, AssignScalarsAndArrays) {
    g_apply_operator = test_add_operator;
    g_assignment_hook = record_hook;
    g_hooked.clear();
    ArrayVar a("a"), b("b");
    ValueCell* five = temp_int(5);
    // Each side names the cell, the variable it belongs to and the number of subscripts used, so 0
    // stands for the whole variable. The last argument tells whether the target may be an unnamed
    // temporary.
    assign_cells(0, {a.cell, a.cell, 0}, {five, five, 0}, false);
    EXPECT_EQ(cell_to_int(a.cell), 5);
    EXPECT_TRUE(g_hooked.empty());  // an ordinary variable has no side effects to run

    // a = b copies all elements; a += b adds where keys match; a += 1 adds everywhere.
    set_cell_integer(b.at({ik(1)}), 10);
    set_cell_integer(b.at({ik(2)}), 20);
    assign_cells(0, {a.cell, a.cell, 0}, {b.cell, b.cell, 0}, false);
    set_cell_integer(a.at({ik(3)}), 30);
    // Keys 1 and 2 exist on both sides and become 10 + 10 and 20 + 20. Key 3 has no partner in b
    // and keeps 30. The next assignment adds the scalar 5 to each element, giving 25, 45 and 35.
    assign_cells(30, {a.cell, a.cell, 0}, {b.cell, b.cell, 0}, false);
    EXPECT_EQ(cell_to_int(a.find({ik(1)})), 20);
    EXPECT_EQ(cell_to_int(a.find({ik(2)})), 40);
    EXPECT_EQ(cell_to_int(a.find({ik(3)})), 30);
    assign_cells(30, {a.cell, a.cell, 0}, {five, five, 0}, false);
    EXPECT_EQ(cell_to_int(a.find({ik(3)})), 35);
    EXPECT_EQ(cell_to_int(b.find({ik(1)})), 10);

    // a = a[2]: the array becomes the scalar value of its own element.
    ValueCell* element = a.find({ik(2)});
    // The source lies inside the array that the assignment removes, so its value has to be taken
    // before the elements are cleared. The result is 45, from 40 plus the 5 added above.
    assign_cells(0, {a.cell, a.cell, 0}, {element, a.cell, 1}, false);
    EXPECT_FALSE(has_elements(a.cell));
    EXPECT_EQ(cell_to_int(a.cell), 45);

    // A temporary array moves into the target.
    ValueCell* temp = copy_array(nullptr, b.cell, "b");
    assign_cells(0, {a.cell, a.cell, 0}, {temp, temp, 0}, false);
    EXPECT_FALSE(has_elements(temp));
    EXPECT_EQ(count_elements(a.cell), 2);
    EXPECT_STREQ(a.find({ik(2)})->name, "a");
    release_cell(temp);
    release_cell(five);
    // The operator and the hook are global pointers. Left in place they would run during
    // assignments made by later tests.
    g_apply_operator = nullptr;
    g_assignment_hook = nullptr;
}

TEST_F(Values, AssignmentHookRunsForTheCellsItActsOn) {
    g_assignment_hook = record_hook;
    // A first byte of NAME_FIELD, NAME_WHOLE_MATCH or NAME_GROUP marks these as special cells. The
    // hook is expected for them and for built-in variables, but not for an ordinary name.
    char field_name[5] = {NAME_FIELD, 2, 0, 0, 0};
    char match_name[2] = {NAME_WHOLE_MATCH, 0};
    char group_name[3] = {NAME_GROUP, 33, 0};
    Cell field, match, group, plain;
    field->name = field_name;
    match->name = match_name;
    group->name = group_name;
    plain->name = "plain";
    struct Case {
        ValueCell* cell;
        bool hooked;
    } cases[] = {
        {builtin_cell(VAR_RSTART), true},
        {builtin_cell(VAR_CONVFMT), true},
        {field.get(), true},
        {match.get(), true},
        {group.get(), true},
        {plain.get(), false},
    };
    ValueCell* seven = temp_int(7);
    for (const Case& c : cases) {
        g_hooked.clear();
        // Two of the cases are real built-in cells shared with other tests, so their value is
        // copied out first and restored afterwards. The plain ValueCell has no destructor to help,
        // and its string is freed by hand.
        ValueCell saved{};
        copy_value(&saved, c.cell);
        assign_cells(0, {c.cell, c.cell, 0}, {seven, seven, 0}, false);
        EXPECT_EQ(g_hooked.size(), c.hooked ? 1u : 0u) << (c.cell->name[0] > 3 ? c.cell->name : "");
        copy_value(c.cell, &saved);
        free_cell_string(&saved);
    }
    release_cell(seven);
    g_assignment_hook = nullptr;
    g_hooked.clear();
}

TEST_F(Values, AssignmentErrors) {
    ArrayVar a("a"), b("b");
    b.at({ik(1)});
    ValueCell* element = a.at({ik(1)});
    ValueCell* scalar = new_heap_cell();
    scalar->name = "s";
    ValueCell* temp = temp_int(1);
    // A single element cannot receive a whole array. The target is given with one subscript, so
    // this corresponds to a[1] = b.
    EXPECT_TRUE(reported(error_of([&] {
                             assign_cells(0, {element, a.cell, 1}, {b.cell, b.cell, 0}, false);
                         }),
                         4500));
    // An operator assignment with an array on the right needs an array on the left, and this
    // target is a scalar without elements.
    EXPECT_TRUE(reported(error_of([&] {
                             assign_cells(30, {scalar, scalar, 0}, {b.cell, b.cell, 0}, false);
                         }),
                         4510));
    // The target has no name, so it is a temporary and not something that can be assigned to. The
    // same cell is accepted further down, where the last argument is true.
    EXPECT_TRUE(reported(error_of([&] {
                             assign_cells(0, {temp, temp, 0}, {scalar, scalar, 0}, false);
                         }),
                         4520));
    EXPECT_TRUE(reported(error_of([&] { increment(temp, 1); }), 4050));
    // A binary operator may compute into its temporary.
    EXPECT_EQ(error_of([&] { assign_cells(0, {temp, temp, 0}, {scalar, scalar, 0}, true); }), "");
    release_cell(temp);
    std::free(scalar);
}

// Incrementing first turns the value into a number and then adds. At the ends of the 32-bit range
// the result becomes a double instead of wrapping, so 2147483647 + 1 is 2147483648. A character
// stays a character and wraps from 255 to 0. "0xFFFFFFFF" is read as -1 first, which gives 0, and
// text without a number counts as 0.
TEST_F(Values, IncrementRules) {
    struct Case {
        std::uint8_t type;
        const char* text;
        int delta;
        std::uint8_t result_type;
        double result;
    } cases[] = {
        {CELL_EMPTY, "", 1, CELL_INTEGER, 1},
        {CELL_INT_STRING, "41", 1, CELL_INTEGER, 42},
        {CELL_FLOAT_STRING, "1.5", -1, CELL_DOUBLE, 0.5},
        {CELL_CHAR, "y", 1, CELL_CHAR, 'z'},
        {CELL_CHAR, "\xff", 1, CELL_CHAR, 0},
        {CELL_INTEGER, "2147483647", 1, CELL_DOUBLE, 2147483648.0},
        {CELL_INTEGER, "-2147483648", -1, CELL_DOUBLE, -2147483649.0},
        {CELL_INT_STRING, "2147483647", 1, CELL_DOUBLE, 2147483648.0},
        {CELL_INT_STRING, "0xFFFFFFFF", 1, CELL_INTEGER, 0},
        {CELL_FLOAT_STRING, "5000000000", 1, CELL_DOUBLE, 5000000001.0},
        {CELL_DOUBLE, "2.25", 1, CELL_DOUBLE, 3.25},
        {CELL_STRING, "abc", 1, CELL_INTEGER, 1},
        {CELL_STRING, "2.5", 1, CELL_DOUBLE, 3.5},
        {CELL_STRING, "0x10", -1, CELL_INTEGER, 15},
    };
    for (const Case& c : cases) {
        Cell cell;
        // The name is required, because incrementing an unnamed cell is reported as an error.
        cell->name = "counter";
        switch (c.type) {
            case CELL_EMPTY:
                break;
            case CELL_CHAR:
                set_cell_char(cell.get(), static_cast<unsigned char>(c.text[0]));
                break;
            case CELL_INTEGER:
                set_cell_integer(cell.get(), static_cast<int>(std::strtol(c.text, nullptr, 10)));
                break;
            case CELL_DOUBLE:
                set_cell_double(cell.get(), std::strtod(c.text, nullptr));
                break;
            default:
                set_cell_string_copy(cell.get(), c.text, c.type);
        }
        increment(cell.get(), c.delta);
        EXPECT_EQ(cell->type, c.result_type) << c.text;
        EXPECT_DOUBLE_EQ(
            c.result_type == CELL_CHAR ? cell->value.character : cell_to_double(cell.get()),
            c.result)
            << c.text;
    }
    Cell regex;
    regex->name = "r";
    set_cell_regex(regex.get(), add_regex_constant("[a-z]"));
    increment(regex.get(), 1);
    EXPECT_EQ(regex->type, CELL_INTEGER);
    EXPECT_EQ(regex->value.integer, 1);
}

TEST_F(Values, IncrementWholeArray) {
    ArrayVar a;
    set_cell_integer(a.at({ik(1)}), 1);
    set_cell_integer(a.at({ik(2), ik(1)}), 5);
    // Reaches the elements at every depth, so a[2][1] is changed in the same way as a[1].
    increment_elements(a.cell, 1);
    EXPECT_EQ(cell_to_int(a.find({ik(1)})), 2);
    EXPECT_EQ(cell_to_int(a.find({ik(2), ik(1)})), 6);
}

// The form of the text decides the type. "012" is octal and gives 10, text between slashes becomes
// a regex, and quotes around a text are removed. A single quote or slash has no closing partner
// and stays plain text. The name of an existing variable stands for that variable's value, while
// an unknown word is taken as a string.
TEST_F(Values, CommandLineValues) {
    int other = add_variable("cl_source");
    set_cell_string_copy(global_cell(other - 1), "copied");
    struct Case {
        const char* text;
        std::uint8_t type;
        const char* as_string;
    } cases[] = {
        {"", CELL_STRING, ""},
        {"012", CELL_INTEGER, "10"},
        {"0x1F", CELL_INTEGER, "31"},
        {"1.5e2", CELL_DOUBLE, "150"},
        {"2D1", CELL_DOUBLE, "20"},
        {"12abc", CELL_INTEGER, "12"},
        {"/ab+c/", CELL_REGEX, "ab+c"},
        {"\"abc\"", CELL_STRING, "abc"},
        {"plain", CELL_STRING, "plain"},
        {"\"", CELL_STRING, "\""},
        {"/", CELL_STRING, "/"},
        {"cl_source", CELL_STRING, "copied"},
        {"OFS", CELL_STRING, " "},
        {"FS", CELL_REGEX, "{_z}+"},
        {"3000000000", CELL_DOUBLE, "3000000000"},
        {"-2147483648", CELL_INTEGER, "-2147483648"},
        {"-9000000000", CELL_DOUBLE, "-9000000000"},
        {"0xFFFFFFFF", CELL_INTEGER, "-1"},
    };
    for (const Case& c : cases) {
        Cell cell;
        cell->name = "target";
        assign_command_line_value(cell.get(), c.text);
        EXPECT_EQ(cell->type, c.type) << c.text;
        EXPECT_STREQ(cell_to_string(cell.get()), c.as_string) << c.text;
    }
    // A copied variable's owned string is duplicated.
    Cell cell;
    assign_command_line_value(cell.get(), "cl_source");
    EXPECT_NE(cell->value.string, global_cell(other - 1)->value.string);
}

// ---------------------------------------------------------------------------
// Regular-expression values

TEST_F(Values, RegexTextOfNumbers) {
    bool constant = true;
    Cell d, f, s, r;
    set_cell_double(d.get(), 2.5);
    // The point is escaped so that the number matches its own digits and not an arbitrary
    // character in the middle. A plain string such as "a.b" is passed on unchanged as an
    // expression.
    EXPECT_STREQ(regex_text(d.get(), &constant), "2\\.5");
    EXPECT_FALSE(constant);
    set_cell_string_copy(f.get(), "+1.5e+3", CELL_FLOAT_STRING);
    EXPECT_STREQ(regex_text(f.get(), &constant), "\\+1\\.5e+3");
    set_cell_string_copy(s.get(), "a.b");
    EXPECT_STREQ(regex_text(s.get(), &constant), "a.b");
    set_cell_regex(r.get(), REGEX_DEFAULT_FS);
    EXPECT_STREQ(regex_text(r.get(), &constant), "{_z}+");
    EXPECT_TRUE(constant);
}

TEST_F(Values, GroupTags) {
    // A tag is a first number times 32 plus a second one. An integer n means second number n with
    // first number 1, so 3 gives 35. A double supplies both parts, with two decimal digits for the
    // second: 2.1 is 2 and 10, while 2.05 is 2 and 5. The parts stop at 7 and 31, so 9.99 gives
    // 255. Negative values and text without a number give 0.
    struct Case {
        std::uint8_t type;
        const char* text;
        double number;
        int tag;
    } cases[] = {
        {CELL_INTEGER, "", 3, 1 * 32 + 3},
        {CELL_DOUBLE, "", 2.1, 2 * 32 + 10},
        {CELL_DOUBLE, "", 2.05, 2 * 32 + 5},
        {CELL_DOUBLE, "", 9.99, 7 * 32 + 31},
        {CELL_INTEGER, "", 0, 0},
        {CELL_DOUBLE, "", 2.0, 2 * 32 + 1},
        {CELL_DOUBLE, "", 0.5, 1 * 32 + 31},
        {CELL_STRING, "4", 0, 1 * 32 + 4},
        {CELL_STRING, "1.02", 0, 1 * 32 + 2},
        {CELL_STRING, "x", 0, 0},
        {CELL_FLOAT_STRING, "3.5", 0, 3 * 32 + 31},
        {CELL_INTEGER, "", 40, 1 * 32 + 31},
        {CELL_EMPTY, "", 0, 0},
        {CELL_INTEGER, "", -3, 0},
    };
    for (const Case& c : cases) {
        Cell cell;
        if (c.type == CELL_INTEGER)
            set_cell_integer(cell.get(), static_cast<int>(c.number));
        else if (c.type == CELL_DOUBLE)
            set_cell_double(cell.get(), c.number);
        else if (c.type != CELL_EMPTY)
            set_cell_string_copy(cell.get(), c.text, c.type);
        EXPECT_EQ(group_tag(cell.get()), c.tag) << c.text << ' ' << c.number;
    }
}

namespace {
// Accept value of the first match of regex in text, 0 when none.
std::uint32_t match_number(CompiledRegex* regex, const char* text) {
    // The result lives on this stack frame, so the accept value is read out before returning and
    // no pointer leaves the function. 0 can stand for no match because the accept values checked
    // here start at 1.
    MatchResult result;
    MatchResult* found = match_string(regex, true, false, text, text, false, &result);
    return found ? found->accept_value : 0;
}
}  // namespace

TEST_F(Values, ArrayOfExpressionsReportsTheElement) {
    ArrayVar a;
    set_cell_string_copy(a.at({sk("x")}), "cat");
    set_cell_string_copy(a.at({sk("y")}), "dog");
    bool temporary = true;
    // Passing true compiles all elements into one expression. Each element's accept value is its
    // position in key order, so x is 1 and y is 2, and regex_subscript leads back from that number
    // to the key.
    CompiledRegex* regex = cell_regex(a.cell, true, &temporary);
    ASSERT_NE(regex, nullptr);
    EXPECT_FALSE(temporary);
    std::uint32_t number = match_number(regex, "hotdog");
    ASSERT_EQ(number, 2u);
    EXPECT_STREQ(regex_subscript(regex, number), "y");
    EXPECT_EQ(cell_regex(a.cell, true, &temporary), regex);  // cached in the array's cell
    EXPECT_EQ(convert_value(a.cell, CELL_REGEX).regex, regex);

    // A new element drops the cached form; the next use finds it.
    set_cell_string_copy(a.at({sk("z")}), "cow");
    // Pointers returned earlier must not be used after the array changes. The test fetches the
    // expression again before matching.
    EXPECT_EQ(a.cell->regex, nullptr);
    regex = cell_regex(a.cell, true, &temporary);
    number = match_number(regex, "a cow");
    ASSERT_NE(number, 0u);
    EXPECT_STREQ(regex_subscript(regex, number), "z");

    // The first element used alone is a plain value.
    CompiledRegex* single = cell_regex(a.cell, false, &temporary);
    // This expression was built for a single value and is not cached, so the caller has to release
    // it. The flag must be checked after each call, since releasing a cached expression would
    // leave the array's cell pointing to freed memory.
    EXPECT_TRUE(temporary);
    EXPECT_EQ(match_number(single, "cat"), 1u);
    EXPECT_EQ(match_number(single, "dog"), 0u);
    release_regex(single);
}

TEST_F(Values, MultiDimensionalSubscriptsJoinWithSubsep) {
    ArrayVar a;
    set_cell_string_copy(a.at({ik(1), sk("b")}), "xyz");
    set_cell_string_copy(a.at({ik(2)}), "pq");
    // The caller owns the result of compile_array_regex and releases it, unlike the cached form
    // that cell_regex returns for an array.
    CompiledRegex* regex = compile_array_regex(a.cell);
    ASSERT_NE(regex, nullptr);
    EXPECT_STREQ(regex_subscript(regex, 1), "1,b");
    EXPECT_STREQ(regex_subscript(regex, 2), "2");
    release_regex(regex);
    set_cell_string_copy(builtin_cell(VAR_SUBSEP), "::");
    // The array has to be compiled again to see the new separator, as the joined subscripts belong
    // to the compiled expression: the keys 1 and "b" first gave "1,b" and now give "1::b".
    regex = compile_array_regex(a.cell);
    EXPECT_STREQ(regex_subscript(regex, 1), "1::b");
    release_regex(regex);
    // Teardown does not restore SUBSEP, so this is done here, as a character cell like the one
    // init_values sets up.
    set_cell_char(builtin_cell(VAR_SUBSEP), ',');
}

TEST_F(Values, ConstantsKeepTheirCompiledForm) {
    Cell constant, number, text;
    set_cell_regex(constant.get(), add_regex_constant("a+b"));
    bool temporary = true;
    CompiledRegex* regex = cell_regex(constant.get(), false, &temporary);
    ASSERT_NE(regex, nullptr);
    EXPECT_FALSE(temporary);
    EXPECT_EQ(regex_constant_compiled(constant->value.regex_index), regex);
    EXPECT_EQ(cell_regex(constant.get(), false, &temporary), regex);
    EXPECT_NE(match_number(regex, "xaab"), 0u);

    // A string cell that points to the text of a string constant is recognised, and its compiled
    // form is kept with the constant. That is why the flag is false and the second call returns
    // the same pointer.
    set_cell_string(text.get(), string_constant_text(add_string_constant("c.t")));
    CompiledRegex* from_string = cell_regex(text.get(), false, &temporary);
    EXPECT_FALSE(temporary);
    EXPECT_EQ(cell_regex(text.get(), false, &temporary), from_string);

    // A computed number matches itself literally and is the caller's to release.
    set_cell_double(number.get(), 2.5);
    CompiledRegex* literal = cell_regex(number.get(), false, &temporary);
    EXPECT_TRUE(temporary);
    EXPECT_NE(match_number(literal, "2.5"), 0u);
    // If the point of 2.5 were left unescaped, "2x5" would match as well.
    EXPECT_EQ(match_number(literal, "2x5"), 0u);
    release_regex(literal);

    // Drops the compiled forms but keeps the texts, so the constant is still usable and compiles
    // again on demand. Pointers obtained before this call must not be used afterwards.
    release_constant_regexes();
    EXPECT_EQ(regex_constant_compiled(constant->value.regex_index), nullptr);
    EXPECT_NE(cell_regex(constant.get(), false, &temporary), nullptr);

    // A new text for the constant replaces the compiled form handed out before.
    set_regex_constant_text(constant->value.regex_index, "c+d");
    CompiledRegex* replaced = cell_regex(constant.get(), false, &temporary);
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(match_number(replaced, "xccd"), 0u);
    EXPECT_EQ(match_number(replaced, "xaab"), 0u);
}

TEST_F(Values, FreedStringBlocksTakeNewTextsWhole) {
    // Freed texts of several lengths, one cut short by a NUL byte (its block is
    // longer than its text), then copies of those lengths into the kept blocks.
    const char* const texts[] = {"", "a", "cut\0tail", "exactly thirty-one bytes long.."};
    // Later rounds run with blocks freed by earlier ones, so each block is filled, released and
    // filled again with texts of other lengths.
    for (int round = 0; round < 3; ++round) {
        std::vector<Cell> cells(4);
        // Entry 2 passes its length of 8 explicitly, because strlen would stop at the NUL and give
        // 3. The block is sized for all eight bytes although the text reads as "cut".
        for (int i = 0; i < 4; ++i)
            set_cell_string_copy_n(cells[i].get(), texts[i], i == 2 ? 8 : std::strlen(texts[i]));
        EXPECT_STREQ(cells[2]->value.string, "cut");
        for (Cell& cell : cells) empty_cell(cell.get());
        const char* const fresh[] = {"xyz", "b", "new", "0123456789012345678901234567890"};
        for (int i = 0; i < 4; ++i) {
            char* copy = owned_text_copy(fresh[i], std::strlen(fresh[i]));
            EXPECT_TRUE(string_is_owned(copy));
            EXPECT_STREQ(copy, fresh[i]);
            // The cell takes over the copy, and its destructor frees it at the end of the round.
            // No separate release is needed here.
            set_cell_string(cells[i].get(), copy);
        }
    }
}

TEST_F(Values, ReleasingUtilityRegexesKeepsTheStartupSlots) {
    // Forms compiled by earlier tests would be counted in the result below, so the test starts
    // with none.
    release_constant_regexes();
    Cell startup, constant, text, unused;
    set_cell_regex(startup.get(), REGEX_CRLF);
    set_cell_regex(constant.get(), add_regex_constant("x+y"));
    // This constant is never compiled and therefore must not be counted. Only "x+y" and "d.g" make
    // up the expected 2.
    set_cell_regex(unused.get(), add_regex_constant("never used"));
    set_cell_string(text.get(), string_constant_text(add_string_constant("d.g")));
    bool temporary = false;
    CompiledRegex* kept = cell_regex(startup.get(), false, &temporary);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(cell_regex(constant.get(), false, &temporary), nullptr);
    ASSERT_NE(cell_regex(text.get(), false, &temporary), nullptr);

    EXPECT_EQ(release_utility_regexes(), 2);
    // The startup constant keeps the very same compiled object, so pointers to it stay valid
    // across this call, while those to the other two do not.
    EXPECT_EQ(regex_constant_compiled(REGEX_CRLF), kept);
    EXPECT_EQ(regex_constant_compiled(constant->value.regex_index), nullptr);
    EXPECT_EQ(release_utility_regexes(), 0);
    // Released forms compile again on their next use.
    CompiledRegex* again = cell_regex(constant.get(), false, &temporary);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(match_number(again, "axxy"), 0u);
}

TEST_F(Values, RegexLookupReadsVariables) {
    // The regex code reaches variables through these function pointers, which have to be installed
    // before the calls below.
    ASSERT_NE(g_regex_lookup.variable_text, nullptr);
    int index = add_variable("digits_re");
    set_cell_string_copy(global_cell(index - 1), "[0-9]");
    EXPECT_STREQ(g_regex_lookup.variable_text("digits_re"), "[0-9]");
    long value = 0;
    // The return value tells whether the variable was found, and the number comes back through the
    // pointer. The text lookup has no such flag and reports a missing variable with null.
    EXPECT_TRUE(g_regex_lookup.variable_integer("MAX_CYCLE", &value));
    EXPECT_EQ(value, 100);
    EXPECT_EQ(g_regex_lookup.variable_text("no_such_variable"), nullptr);
}
