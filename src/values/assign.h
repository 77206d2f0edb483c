// Assignment and copying: the one routine through which a variable receives
// a value, the scalar copy, increments, and the command-line value forms.
#pragma once

#include "values/value_cell.h"

// Side effects of assigning the variables that govern input, output and
// matching; set by the input layer. Called after the new value is stored.
extern void (*g_assignment_hook)(ValueCell* target);
// The evaluator's arithmetic: applies compound operator op (its operator code)
// to target with source in place. Set by the interpreter.
extern void (*g_apply_operator)(int op, ValueCell* target, ValueCell* source);

// The hook acts only on fields, match references (their name descriptors
// start with a byte below any letter) and the built-in variables (static
// cells); every other variable is skipped here, without the call.
inline bool may_need_assignment_hook(const ValueCell* cell) {
    const char* name = cell->name;
    return name && (static_cast<unsigned char>(name[0]) <= static_cast<unsigned char>(NAME_GROUP) ||
                    cell->pool_slot == SLOT_STATIC);
}

inline void run_assignment_hook(ValueCell* cell) {
    if (g_assignment_hook && may_need_assignment_hook(cell)) g_assignment_hook(cell);
}

// One side of an assignment as an evaluation-stack entry designates it.
struct AssignSide {
    ValueCell* cell;  // the variable, element or field, or a temporary
    ValueCell* base;  // the cell the entry was made for (the array variable of an element)
    int subscripts;   // 0 for a whole variable or a temporary
};

// The assignment (op 0 for `=`, else the compound operator's code):
// checks the target (4520 unless from_operator), drops the target's cached
// regex, handles arrays (clear on `=`, deep copy or move, element-wise
// compound operations, errors 4500 and 4510), otherwise applies the operator
// (copy_value for op 0), and runs the assignment hook for a named target.
// The caller pops the entries before and releases the source entry and
// pushes the target entry after.
void assign_cells(int op, const AssignSide& target, const AssignSide& source, bool from_operator);

// Scalar copy: target's owned string is freed; string values are copied when
// the source owns its string or is a field cell, shared when permanent; the
// element table of target is left alone.
void copy_value(ValueCell* target, const ValueCell* source);

// ++ (delta 1) or -- (delta -1) in place; error 4050 for a cell without a name.
void increment(ValueCell* cell, int delta);
// The same rule without the name check (for temporaries of the evaluator).
void increment_value(ValueCell* cell, int delta);

// The value of a command-line assignment from its value text (already cut at
// the first blank): empty; the value of an existing variable of that name;
// a number by its form; "/re/" a new regular-expression constant; a quoted
// string without its quotes; anything else a string. Written directly, no hook.
void assign_command_line_value(ValueCell* cell, const char* value_text);

// Installs the variable side of the regex engine's lookup of {name}
// references (g_regex_lookup.variable_text and variable_integer).
void install_variable_lookup();
