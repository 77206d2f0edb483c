// The symbol functions: pd_sym and ud_sym reach a variable itself (so that a
// call can stand on the left of an assignment) by its number in the built-in
// or the user part of the global table, or by name; e_type tells the type of
// a value.
#pragma once

#include <cstdint>

struct ValueCell;

// The 0-based global index of entry n of the built-in part (pd_sym, 1..56)
// or of the user part (ud_sym, 1..count-56); -1 when n is out of range.
int symbol_index(bool builtin_part, std::int32_t n, int variable_count);

// The cell of the variable named `name`: a local of the open frames,
// innermost first, then a global (from the first built-in entry, or only the
// user part when user_only). Null when no such variable exists, or for a
// local whose cell has not been created yet. A global's cell is created.
ValueCell* symbol_by_name(const char* name, bool user_only);

// The result code of e_type for a type tag: 0 empty, 1 regular expression,
// 2 strings, 3 character, 4 integer, 5 double.
int type_code(std::uint8_t type);

// 62 pd_sym, 63 ud_sym: (n, v) or (s).
ValueCell* symbol_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// 64 e_type(x).
ValueCell* e_type_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
