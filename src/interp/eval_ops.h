// The evaluator's operations on entries already on the evaluation stack,
// shared by the token evaluator (eval.cpp) and the execution form
// (exec_form.cpp), so that both apply every operator the same way.
#pragma once

#include <cstdint>

#include "interp/calls.h"
#include "interp/eval.h"
#include "interp/exec.h"

namespace eval_ops {

// In a pattern a regular expression standing alone matches the record, so
// an operand there must take the long way.
inline bool bare_regex_rule_applies() {
    return g_interp.pattern && !g_interp.no_implicit_match;
}

// The token evaluator's levels 2 and 1 (without the execution form).
void token_assignment();
void token_expression_list();

// The binary level (6-17) of an operator code; 14 for a code that begins
// an operand (juxtaposition), 0 for any other.
int binary_level(uint8_t code);

StackEntry* push_integer(int32_t value);
bool pop_truth();

// Left operand held, right operand on top of the stack: the result replaces it.
void arithmetic_operator(int op, HeldEntry& held_left);
void comparison_operator(int op, HeldEntry& held_left);
void match_operands(int op, HeldEntry& held_left);

// `key in` the operand found by a lookup whose entries are on the stack
// above the key (the array entry, then its subscripts): all are released.
void membership_apply(StackEntry* key, const LookupResult& found);
// The element of the n subscripts on top of the stack.
ValueCell* resolve_element(ValueCell* array, int n, bool create);

// The index entry is released; the field ($) or group ($$) cell is pushed.
void push_field(StackEntry* index);
void push_group(StackEntry* index);

// On the primary on top of the stack: unary + - ~, prefix ++ --, a
// pending postfix operator (4050 when it is no variable).
void unary_apply(int op, bool minus_constant);
void prefix_apply(int op);
void postfix_apply(int op);

// The array entry held, its n subscripts on the stack: the entry becomes
// the element (created when missing) and is pushed.
void subscripts_apply(HeldEntry& held, int n);

// A primary that began with `code` and is on top of the stack, in a
// pattern: matched against the record instead of used as a value.
bool is_bare_regex(const StackEntry* entry, uint8_t code);
void bare_regex_match();

// Target and value on the stack (value on top): `=` (op 0) or a compound
// operator; the target's entry stays as the result.
void assignment_apply(int op);

}  // namespace eval_ops
