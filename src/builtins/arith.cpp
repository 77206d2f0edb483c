// The arithmetic built-in functions. The generator and the integer and
// fraction rules come first as plain functions; the handlers follow.
#include "builtins/arith.h"

#include <cmath>
#include <ctime>

#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
ArithState& g_arith = *new ArithState();

unsigned next_random(std::uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    // From seed 1 the new seed is 1103527590, whose upper half is 16838, and that is the number
    // returned.
    return (*seed >> 16) & 0x7FFFu;
}

std::uint32_t time_of_day_seed() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Different times can give the same seed: 1:02:03 and 3:02:01 both give 6.
    return static_cast<std::uint32_t>(local.tm_sec + local.tm_min + local.tm_hour);
}

double truncate_for_int(double x, bool* is_integer) {
    // The range is tested after truncation, so 2147483647.9 still counts as an integer. NaN fails
    // both comparisons and stays a double.
    double t = std::trunc(x);
    *is_integer = t >= -2147483648.0 && t <= 2147483647.0;
    return t;
}

// For example, -2.75 gives -0.75. An infinite x gives NaN, being infinity minus infinity.
double fraction_part(double x) {
    return x - std::trunc(x);
}

// ---------------------------------------------------------------------------
// Handlers

static ValueCell* first_arg(int arg_count) {
    // The last argument is on top of the stack, so the first lies arg_count - 1 entries down. At
    // least one argument must be present.
    return peek(arg_count - 1)->cell;
}

static bool in_degrees() {
    // The variable is read at each call, so a change takes effect with the next function called.
    return cell_truth(builtin_cell(VAR_DEGREES)) != 0;
}

// A string value whose text has the form of an integer (octal, decimal or
// hexadecimal).
static bool is_integer_text(const ValueCell* cell) {
    // The text is only looked at once the type shows that the cell holds a string.
    if (cell->type != CELL_STRING && cell->type != CELL_INT_STRING) return false;
    int kind = classify_number(cell->value.string);
    return kind == 8 || kind == 10 || kind == 16;
}

static double compute(int number, int arg_count) {
    // pi is answered before first_arg is called, because without arguments that would peek at
    // entry -1.
    if (number == BI_PI) return ARITH_PI;
    double x = cell_to_double(first_arg(arg_count));
    switch (number) {
        case BI_ATAN2: {
            // atan2(y, x): x here is the first argument, y.
            double angle = std::atan2(x, cell_to_double(peek(0)->cell));
            // Inverse functions convert their result to degrees, while sin and cos convert their
            // argument to radians: sin of 30 degrees is taken of about 0.5236 and gives 0.5.
            return in_degrees() ? angle * DEGREES_PER_RADIAN : angle;
        }
        case BI_COS:
            return std::cos(in_degrees() ? x * RADIANS_PER_DEGREE : x);
        case BI_EXP:
            return std::exp(x);
        // No range is checked here: std::log gives minus infinity for 0 and NaN for a negative
        // number, and that becomes the result.
        case BI_LOG:
            return std::log(x);
        case BI_SIN:
            return std::sin(in_degrees() ? x * RADIANS_PER_DEGREE : x);
        case BI_SQRT:
            return std::sqrt(x);
        case BI_COSH:
            return std::cosh(x);
        case BI_SINH:
            return std::sinh(x);
        case BI_ACOS:
            return in_degrees() ? std::acos(x) * DEGREES_PER_RADIAN : std::acos(x);
        case BI_ASIN:
            return in_degrees() ? std::asin(x) * DEGREES_PER_RADIAN : std::asin(x);
        case BI_LOG10:
            return std::log10(x);
        default:
            return 0.0;
    }
}

ValueCell* math_handler(int number, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    double value = compute(number, arg_count);
    // The value is already a plain double, so no argument cell is read after the release.
    release_arguments(arg_count);
    set_cell_double(result, value);
    return result;
}

ValueCell* int_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    ValueCell* x = first_arg(arg_count);
    // Integers and integer texts skip the double path and its range test.
    if (x->type == CELL_INTEGER || is_integer_text(x)) {
        std::int32_t value = cell_to_int(x);
        release_arguments(arg_count);
        set_cell_integer(result, value);
        return result;
    }
    bool is_integer = false;
    double truncated = truncate_for_int(cell_to_double(x), &is_integer);
    release_arguments(arg_count);
    if (is_integer) {
        set_cell_integer(result, static_cast<std::int32_t>(truncated));
    } else {
        set_cell_double(result, truncated);
    }
    return result;
}

ValueCell* fract_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    ValueCell* x = first_arg(arg_count);
    double value =
        (x->type == CELL_INTEGER || is_integer_text(x)) ? 0.0 : fraction_part(cell_to_double(x));
    release_arguments(arg_count);
    set_cell_double(result, value);
    return result;
}

ValueCell* srand_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // The conversion to unsigned wraps, so srand(-1) sets the seed to 4294967295.
    g_arith.random_seed = arg_count >= 1
                              ? static_cast<std::uint32_t>(cell_to_int(first_arg(arg_count)))
                              : time_of_day_seed();
    release_arguments(arg_count);
    set_cell_integer(result, 1);
    return result;
}

ValueCell* rand_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // The divisor equals the largest number drawn, so the result runs from 0 to 1 with both ends
    // possible. The first call from seed 1 gives 16838 / 32767, about 0.514.
    double value = next_random(&g_arith.random_seed) / RANDOM_DIVISOR;
    release_arguments(arg_count);
    set_cell_double(result, value);
    return result;
}
