// The arithmetic built-in functions: trigonometric and hyperbolic functions,
// logarithms, exponential, square root, integer and fractional part, pi and
// the pseudo-random generator.
#pragma once

#include <cstdint>

struct ValueCell;

constexpr double ARITH_PI = 3.141592653589793;
constexpr double DEGREES_PER_RADIAN = 57.2957795130823;
constexpr double RADIANS_PER_DEGREE = 0.0174532925199433;
constexpr double RANDOM_DIVISOR = 32767.0;

// State of the arithmetic functions for the whole run.
struct ArithState {
    // The generator's 32-bit seed; a run that never calls srand starts at 1.
    std::uint32_t random_seed = 1;
};
extern ArithState& g_arith;

// Advances the seed (seed * 1103515245 + 12345, modulo 2^32) and returns
// bits 16 to 30 of the new seed: 0 ... 32767.
unsigned next_random(std::uint32_t* seed);

// Seed that srand() without an argument uses: hours + minutes + seconds of
// the local time of day (0 ... 141).
std::uint32_t time_of_day_seed();

// Result of int() for a value read as a double: the truncated value, as an
// integer when it lies within the 32-bit signed range (*is_integer set).
double truncate_for_int(double x, bool* is_integer);

// x minus its integer part truncated towards zero (the sign of x).
double fraction_part(double x);

// Handlers (BuiltinHandler signature, interp/dispatch.h).

// sin, cos, atan2, exp, log, sqrt, cosh, sinh, acos, asin, log10, pi
// (built-ins 44-46, 48-55, 57): one handler chooses by the number.
ValueCell* math_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                        ValueCell* result);
// int (built-in 47).
ValueCell* int_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                       ValueCell* result);
// fract (built-in 56).
ValueCell* fract_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// srand (built-in 58).
ValueCell* srand_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// rand (built-in 59).
ValueCell* rand_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                        ValueCell* result);
