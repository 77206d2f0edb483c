// User-function calls, the guard that keeps recursion inside the native
// stack, and the capture and restoring of the interpreter's state around
// text run by the execute function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/exec.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "values/variables.h"

// Text compiled for the execute function: the code to run (statements, or
// one expression, ended by OP_END) and the first code-block number it
// handed out (every block from there on belongs to it).
struct ExecuteText {
    CodeBlock block = nullptr;
    int32_t first_block_number = 0;
};

// The front end's compilation of execute text. The front end lives above
// this layer, so the layer that assembles the program installs these at
// start-up; without them execute reports 4440.
struct ExecuteCompiler {
    // Compiles `line_count` lines (a scalar text is one line) as one
    // expression or as statements; errors go through report_error.
    ExecuteText (*compile)(const char* const* lines, int line_count, bool expression) = nullptr;
    // Frees the code and the code blocks of a compiled text.
    void (*release)(ExecuteText& text) = nullptr;
};

struct CallState {
    int depth = 0;  // user-function calls in progress
    // The lowest stack address that nesting may reach (the stack grows
    // down); 0 until the stack is known. Going below it reports 6070.
    std::uintptr_t stack_floor = 0;
    ExecuteCompiler compiler;
};

extern CallState& g_calls;

// Part of the native stack kept free below the floor for the routines that
// run without the guard (handlers, the compiler of execute text, reports):
// an eighth of the stack, at least this much.
constexpr std::size_t STACK_RESERVE_MIN = 1024 * 1024;

// Records the stack the interpreter runs on: `top` is an address near its
// start (a local of the thread's first routine), `size` its size in bytes.
// Called by whoever starts the run on a thread of its own; otherwise the
// stack is taken from the first call of note_native_stack.
void set_native_stack(const void* top, std::size_t size);
// Takes the current position as the top of the stack (process stack limit
// as its size) unless the stack is already known.
void note_native_stack();

// True when the native stack has come within the reserve of its end.
[[gnu::always_inline]] inline bool native_stack_exhausted() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < g_calls.stack_floor;
}

// One more level of nesting that utility text drives (parentheses,
// operands, statements, blocks): ends the run with 6070 "Stack Overflow"
// beyond EVAL_DEPTH_LIMIT levels within one function call or when the
// native stack runs short.
struct NestingGuard {
    NestingGuard() {
        if (++g_interp.depth > EVAL_DEPTH_LIMIT || native_stack_exhausted()) overflow();
    }
    ~NestingGuard() { --g_interp.depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    [[noreturn, gnu::noinline]] static void overflow();
};

// User-function call: entered with the current code just after the OP_CALL
// operand; leaves exactly one result entry on the stack. Calls nest as deep
// as the native stack allows; further nesting reports 6070.
void call_user_function(int number);
// "function_u" in the trace, before the arguments of a call are evaluated.
void trace_function_call(int number);
// The same call once its `count` arguments are on the stack (function
// number valid, trace_function_call done).
void call_user_function_with(int number, int count);

// The steps of a call, whatever form the body runs in:
//   1. the arguments are evaluated onto the stack, `count` entries on top;
//   2. enter_function checks their number, opens the function's frame above
//      the caller's (which go out of sight), binds the parameters (scalars
//      by value, arrays by reference, vargc and vargv) and lets go of the
//      arguments;
//   3. the body runs; `return` leaves its value in g_interp.return_value;
//   4. leave_function takes the result entry (the return value, or an empty
//      temporary), gives arrays that parameters made of scalar variables
//      back to them, closes the frame and brings the caller's frames back.
// A call abandoned by a recovering execute between 2 and 4 is finished by
// execute: its frames close after the stack entries that may designate
// their cells are discarded. Nothing here touches the heap once the
// deepest nesting has been reached.
struct FunctionCall {
    const UserFunction* function;
    FrameMark caller_frames;
    int eval_depth;          // the caller's nesting, restored on return
    bool arrays_may_return;  // a parameter holds a copy of a variable
};
FunctionCall enter_function(const UserFunction& function, int count);
StackEntry* leave_function(const FunctionCall& call);

// Releases an entry of abandoned work: a temporary cell is freed, a pending
// postfix operator is not applied.
void discard_entry(StackEntry* entry);

// An entry held outside the stack while more code runs; discarded when
// that code is abandoned by a recovering execute.
struct HeldEntry {
    StackEntry* entry;
    explicit HeldEntry(StackEntry* held) : entry(held) {}
    ~HeldEntry() {
        if (entry) discard_entry(entry);
    }
    HeldEntry(const HeldEntry&) = delete;
    HeldEntry& operator=(const HeldEntry&) = delete;
    StackEntry* release() {
        StackEntry* held = entry;
        entry = nullptr;
        return held;
    }
};

// The interpreter's state as the execute function saves it.
struct InterpSnapshot {
    FetchPosition position;
    int32_t line;
    uint8_t utility;
    int stack_depth;
    FrameMark frames;
    int eval_depth;
    int call_depth;
    int action_nesting;
    bool pattern, no_implicit_match, break_set, continue_set, return_set;
    StackEntry* return_value;
    uint8_t run_control;
    int exit_code;
    SwitchState sw;
};
// Also starts the text with no local frames in sight: it was compiled as
// an action of its own.
InterpSnapshot capture_interp();
// After the text ran to its end: entries it left on the stack are
// discarded, frames it opened are closed, the read position is restored;
// its run-control statement (next, exit...) stays in force.
void finish_interp(const InterpSnapshot& saved);
// After the text was abandoned: as finish_interp, and every flag and count
// the text may have changed returns to its saved value.
void abandon_interp(const InterpSnapshot& saved);
