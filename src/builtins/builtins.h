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

// Stands in for a built-in whose handler is not part of this build yet:
// reports error 4440 with the function's name and ends the run.
ValueCell* unimplemented_builtin(int number, int arg_count, const std::uint8_t* const* code_args,
                                 ValueCell* result);
