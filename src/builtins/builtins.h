// The handlers of the built-in functions, reached through the dispatch table
// (interp/dispatch.h). Each follows the BuiltinHandler signature.
//
// Files of src/builtins/: builtin_table.cpp (the one dispatch table, the
// way in), and one file per family of handlers: arith, dates, strings,
// regex_funcs, print, input, system, symbols, findfile.
#pragma once

#include <cstdint>

struct ValueCell;

// print, fprint (1, 2).
ValueCell* print_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// printf, fprintf, sprintf (3, 4, 38).
ValueCell* printf_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
