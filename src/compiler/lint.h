// The lint mode (--lint): warnings about constructs that are legal but
// probably not meant, found while compiling and, once per run, while running.
// Without --lint nothing here runs; the run-time hooks cost one flag test.
#pragma once

#include <cstdint>

struct ValueCell;

// Set by --lint before the utility is compiled.
extern bool g_lint_on;

// ---- run-time checks, each reported once per run
void lint_integer_division(int32_t dividend, int32_t divisor);
// A comparison `op` (OP_EQ ... OP_GE) that gave `result` (<0, 0, >0).
void lint_comparison(const ValueCell* left, const ValueCell* right, int result, int op);

// ---- compile-time checks (called by the compilers)
// A name written directly before "(": a call only if a function of that
// name is defined somewhere; checked when the program is finished.
void lint_note_call_like(const char* name);
void lint_complement(bool before_regex);
void lint_line_run_on();
void lint_print_redirection(uint8_t op);
void lint_getline_redirection();
void lint_nf_postfix(bool increment);
void lint_subscript_comma();
void lint_character_subscript();
void lint_regex_constant(const char* text);
// After the last utility text: the call-like names that are no functions.
void lint_finish();
