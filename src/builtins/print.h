// Printing and formatting: print and fprint write values separated by OFS
// and ended by ORS; printf, fprintf and sprintf interpret a format string.
#pragma once

#include <cstddef>

struct ValueCell;

// The text of one printf-family call must fit this buffer (4095 characters
// and the NUL); a longer result is refused with error 4195.
constexpr std::size_t PRINT_BUFFER_SIZE = 4096;

struct PrintState {
    char output[PRINT_BUFFER_SIZE];     // formatted text of one printf-family call
    char separator[PRINT_BUFFER_SIZE];  // the copy of an OFS that is not a string, during print
};
extern PrintState& g_print;

// Formats `values[0..count)` by `format` into out (capacity bytes, NUL
// added); returns the length of the text. Reports 4170/4180/4190 when the
// specifications need more values than given, 4195 when the text would not
// fit. Values beyond those consumed are ignored.
std::size_t format_values(const char* format, ValueCell* const* values, int count, char* out,
                          std::size_t capacity);
