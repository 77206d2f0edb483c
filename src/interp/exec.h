// The statement executor: runs code blocks (actions, function bodies, moved
// statement bodies), evaluates pattern expressions for the record loop, and
// holds the interpreter's run state: the control flags and the exit code.
//
// Files of src/interp/: internal_form and program (the compiled program's
// format and tables), saved_form (writing and loading it), fetch (the operand
// fetch and evaluation stack), eval (expressions), exec (this header:
// statements and code blocks, the way in), calls (user functions and the
// execute state), dispatch and builtin_descriptors (built-in calls and what
// each accepts; the handlers' table itself lives in src/builtins/).
#pragma once

#include <cstdint>

#include "interp/internal_form.h"
#include "regex/compiled_regex.h"
#include "regex/last_match.h"

struct StackEntry;
struct ValueCell;

// Codes held by the run-control flag: the instruction codes of the
// statements that set it (0 = none).
enum RunControl : std::uint8_t {
    RUN_NONE = 0,
    RUN_CYCLE = 57,
    RUN_ENDFILE = 64,
    RUN_EXIT = 65,
    RUN_NEXT = 70,
};

// Nesting of the evaluator (parentheses, operands, calls, blocks) within one
// user-function call beyond which the run stops with 6070 "Stack Overflow";
// the native stack bounds the nesting of the calls themselves (calls.h).
constexpr int EVAL_DEPTH_LIMIT = 2000;

// Saved around each switch so that switches nest.
struct SwitchState {
    StackEntry* value = nullptr;  // a temporary holding a copy of the switch value
    bool matched = false;
    bool second_pass = false;
    bool default_seen = false;
};

struct InterpState {
    std::uint8_t run_control = RUN_NONE;  // next / cycle / endfile / exit until a loop handles it
    bool break_set = false;
    bool continue_set = false;
    bool return_set = false;
    StackEntry* return_value = nullptr;  // set by `return expr`, taken by the call
    bool pattern = false;                // a pattern expression is being evaluated
    bool no_implicit_match = false;      // regex values are plain values (arguments, ~~ operand)
    int exit_code = 0;                   // stored by `exit expr` for the run sequence
    int depth = 0;                       // current evaluator nesting
    int action_nesting = 0;              // run_action calls in progress
    SwitchState sw;
    ValueCell* whole_match_cell = nullptr;        // $$0
    ValueCell* group_cells[LAST_MATCH_GROUPS]{};  // $$ cells by tag, created on first use
};

extern InterpState& g_interp;

// Runs one compiled action (or function body) from its first statement to
// OP_END; clears the pattern flag. Used by the run sequence, the record loop
// and user-function calls. Given by block number or by the block itself
// (the action lists hold blocks that need not be in the code-block table).
void run_action(int block);
void run_action(CodeBlock block);

// Evaluates the pattern expression of `block` and returns its truth (0 or
// 1). A bare regular expression in it matches the record $0.
int evaluate_pattern(int block);
int evaluate_pattern(CodeBlock block);

// Matches $0 against a GROUP pattern's compiled list (IGNORECASE and
// LONGEST_EXP apply). On a match it becomes the last match; NG is set to the
// number of the matching expression, or 0. Returns that number.
int match_group(CompiledRegex* regex);

// Runs a nested block: one statement, or all of them when `all` (stopping at
// break, return or run control). The caller's read position is kept.
void run_block(int block, bool all);

// Executes the statement at the current code; returns the new current code.
int execute_statement();

// Moves the read position to the OP_END of the running block and makes the
// current code OP_RBRACE, so that every compound statement closes itself.
void skip_to_block_end();

// Writes the statement trace for `keyword` when TRACE selects it; `value`
// may be null (traced as the empty string).
void trace_statement(const char* keyword, ValueCell* value);
void trace_text(const char* keyword, const char* value);

// Resets the run state (flags, exit code, switch state, last match).
void reset_interp();
