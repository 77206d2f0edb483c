// The expression evaluator: reads the infix code of an expression again with
// the compiler's precedence ladder and leaves each result as one entry on the
// evaluation stack.
#pragma once

#include <cstdint>

struct ValueCell;
struct StackEntry;
struct CompiledRegex;
struct MatchResult;

// Level 1: expressions separated by commas; only the last value stays on the stack.
void evaluate_expression_list();
// Level 2: one assignment expression (the form of arguments, patterns, branches).
void evaluate_assignment();
// evaluate_assignment and evaluate_expression_list for the places where
// the expression is often a lone constant or variable (arguments,
// subscripts, the value assigned): such an operand is pushed directly.
void evaluate_argument();
void evaluate_argument_list();
// Level 18: one primary with its subscripts, bare-regex rule and postfix operator.
void evaluate_primary();

// A variable operand with its subscripts, looked up without creating the
// element (`in`, `for (k in a)`, `delete`). Leaves the variable's entry and
// then its `subscripts` subscript entries on the stack (the caller pops and
// releases all of them).
struct LookupResult {
    ValueCell* array;    // the variable's cell
    ValueCell* element;  // the element designated, null when it does not exist
    int subscripts;      // bracket pairs written on the operand
};
LookupResult evaluate_lookup();

// Evaluates the unevaluated argument (OP_CODE_ARG) whose first instruction
// is at `code` as one assignment expression onto the stack; the caller's read
// position and look-ahead are kept.
void evaluate_code_argument(const std::uint8_t* code);

// The arithmetic of the binary and compound-assignment operators: applies
// operator `op` (its instruction code; 0 copies) to `target` in place with
// `source`. Installed as g_apply_operator for the value layer.
void apply_operator(int op, ValueCell* target, ValueCell* source);

// Matches `text` against the value in `pattern` (`whole_array`: an array
// used without subscripts, matched as an array of expressions) with
// IGNORECASE and LONGEST_EXP. For an array MATCH_INDEX receives the
// subscript of the matching element, or the integer 0. `start` and `length`
// (e.g. MSTART, MLENGTH) receive the 1-based start and the length, or 0 and
// 0. With `record_last` the match (or its absence) becomes the last match.
// Returns 1 on a match, else 0.
int match_against(ValueCell* pattern, bool whole_array, const char* text, ValueCell* start,
                  ValueCell* length, bool record_last);

// Makes the evaluator's operators available to the value layer and notes
// the native stack of the running thread (idempotent).
void init_interp();
