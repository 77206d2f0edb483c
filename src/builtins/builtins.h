// The handlers of the built-in functions, reached through the dispatch table
// (interp/dispatch.h). Each follows the BuiltinHandler signature.
#pragma once

#include <cstdint>

struct ValueCell;

// print, fprint (1, 2).
ValueCell* print_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// printf, fprintf, sprintf (3, 4, 38).
ValueCell* printf_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
