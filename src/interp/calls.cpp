// User-function calls: fresh frames for every call, scalars by value, arrays
// by reference, variable argument lists; and the state that the execute
// function saves and restores around the text it runs.
#include "interp/calls.h"

#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "driver/errors.h"
#include "interp/dispatch.h"
#include "interp/eval.h"
#include "interp/program.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
CallState& g_calls = *new CallState();

// ---------------------------------------------------------------------------
// The native stack

namespace {

// Used when the process has no stack limit (or says nothing useful).
constexpr std::size_t DEFAULT_STACK_SIZE = 8u * 1024 * 1024;

std::size_t stack_reserve(std::size_t size) {
    std::size_t eighth = size / 8;
    return eighth > STACK_RESERVE_MIN ? eighth : STACK_RESERVE_MIN;
}

}  // namespace

void set_native_stack(const void* top, std::size_t size) {
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(top);
    std::size_t usable = size > stack_reserve(size) ? size - stack_reserve(size) : 0;
    g_calls.stack_floor = start > usable ? start - usable : 1;
}

void note_native_stack() {
    if (g_calls.stack_floor) return;
    std::size_t size = DEFAULT_STACK_SIZE;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0)
        size = static_cast<std::size_t>(limit.rlim_cur);
    set_native_stack(__builtin_frame_address(0), size);
}

void NestingGuard::overflow() {
    --g_interp.depth;
    report_error(6070);
    end_program(6);  // reached only if the table made 6070 a warning
}

void discard_entry(StackEntry* entry) {
    if (!entry) return;
    if (entry->cell && !entry->cell->name) release_cell(entry->cell);
    free_entry(entry);
}

// ---------------------------------------------------------------------------
// User-function calls

namespace {

inline uint8_t current() {
    return g_fetch.current_code;
}

// A cell that is a variable of the utility (global, local, built-in or an
// array element), not a field or a match cell.
bool is_variable_cell(const ValueCell* cell) {
    const char* name = cell->name;
    return name && name[0] != NAME_FIELD && name[0] != NAME_WHOLE_MATCH && name[0] != NAME_GROUP;
}

// The argument of stack entry `entry` is a variable named as a whole
// (not subscripted): what an array can be bound to and come back to.
bool is_whole_variable(const StackEntry* entry) {
    return entry->subscript_count == 0 && is_variable_cell(entry->cell);
}

struct ElementCopy {
    ValueCell* target;
    int32_t index;  // the vargv key
};

// Copies one element of an array argument to vargv[index][its keys...].
void copy_into_vargv(void* context, ValueCell* element, const ArrayKey* path, int depth) {
    ElementCopy* copy = static_cast<ElementCopy*>(context);
    ArrayKey keys[MAX_ARRAY_LEVELS];
    if (depth + 1 > MAX_ARRAY_LEVELS) {
        report_error(4040);
        return;
    }
    keys[0] = integer_key(copy->index);
    for (int i = 0; i < depth; ++i) keys[i + 1] = path[i];
    ValueCell* target = create_element_keys(copy->target, keys, depth + 1);
    copy_value(target, element);
}

// Binds the arguments beyond the declared parameters to vargc and vargv.
void bind_variable_arguments(int declared, StackEntry* const* args, int count) {
    int extra = count > declared ? count - declared : 0;
    set_cell_integer(local_cell(0, declared), extra);
    if (extra == 0) return;
    ValueCell* vargv = local_cell(0, declared + 1);
    for (int k = 0; k < extra; ++k) {
        StackEntry* arg = args[declared + k];
        ElementCopy copy{vargv, k + 1};
        if (arg->subscript_count == 0 && is_whole_array(arg->cell)) {
            visit_elements(arg->cell, copy_into_vargv, &copy);
        } else {
            ArrayKey key = integer_key(k + 1);
            copy_value(create_element_keys(vargv, &key, 1), arg->cell);
        }
    }
}

// Binds argument `arg` to parameter slot `slot` of frame 0.
void bind_parameter(const UserFunction& function, int slot, StackEntry* arg) {
    ValueCell* cell = arg->cell;
    bool whole_array = arg->subscript_count == 0 && is_whole_array(cell);
    bool array_parameter = function.array_flags && function.array_flags[slot];
    if (array_parameter || whole_array) {
        if (is_whole_variable(arg)) {
            set_local_reference(0, slot, cell);
            return;
        }
        if (!cell->name && (whole_array || has_elements(cell))) {
            move_array(local_cell(0, slot), cell);
            return;
        }
        // An element cannot stand for an array: the parameter gets its value.
        if (!is_variable_cell(cell)) report_error(4480);
    }
    copy_value(local_cell(0, slot), cell);
}

// Frame 0 at the end of a call: an array that a parameter made of a scalar
// variable goes back to that variable.
void return_parameter_arrays(int declared, ValueCell* const* variables) {
    const LocalFrame& frame = g_variables.frames[0];
    for (int i = 0; i < declared && i < frame.count; ++i) {
        const LocalSlot& slot = frame.slots[i];
        ValueCell* parameter = slot.cell;
        if (parameter != &slot.own || !variables[i]) continue;
        if (!is_whole_array(parameter)) continue;
        ValueCell* target = variables[i];
        drop_cell_regex(target);
        move_array(target, parameter);
        run_assignment_hook(target);
    }
}

// The caller's side of a call, kept in the call's own storage.
struct CallerContext {
    FrameMark frames;
    FetchPosition position;
    int32_t line;
    uint8_t utility;
    int eval_depth;
    int action_nesting;
};

CallerContext leave_caller() {
    CallerContext caller;
    caller.frames = enter_call_frames();
    caller.position = save_position();
    caller.line = g_fetch.current_line;
    caller.utility = g_fetch.current_utility;
    caller.eval_depth = g_interp.depth;
    caller.action_nesting = g_interp.action_nesting;
    g_fetch.current_operand = nullptr;
    // The nesting limit counts within one call; the native stack bounds the whole.
    g_interp.depth = 0;
    return caller;
}

void return_to_caller(const CallerContext& caller) {
    return_to_frames(caller.frames);
    restore_position(caller.position);
    g_fetch.current_line = caller.line;
    g_fetch.current_utility = caller.utility;
    g_interp.depth = caller.eval_depth;
    g_interp.action_nesting = caller.action_nesting;
}

void report_misaligned_frames(int depth) {
    char message[80];
    std::snprintf(message, sizeof message, "Internal Error - Misalignment Of Local List (%3d).",
                  depth);
    report_error(4490, message, 4);
}

// Evaluates "( arguments )" at the current code onto the stack; returns
// their number.
int evaluate_call_arguments() {
    if (current() != OP_LPAREN) return 0;
    fetch();
    int base = g_fetch.depth;
    if (current() != OP_RPAREN) {
        const std::uint8_t* unused[MAX_BUILTIN_ARGS];
        bool saved = g_interp.no_implicit_match;
        g_interp.no_implicit_match = true;
        evaluate_arguments(unused);
        g_interp.no_implicit_match = saved;
    }
    if (current() == OP_RPAREN)
        fetch();
    else if (g_interp.run_control == RUN_NONE)
        report_error(4450);
    return g_fetch.depth - base;
}

// Steps of a call after the arguments are on the stack: bind, run, collect
// the result. Runs with the caller's context saved.
StackEntry* run_function(const UserFunction& function, int count) {
    int declared = function.varargs ? function.param_count - 2 : function.param_count;
    open_frame(function.local_list);
    if (count > declared && !function.varargs) report_error_with(4460, function.name);
    if (count < declared && cell_truth(builtin_cell(VAR_ARG_CHK)))
        report_error_with(4470, function.name);

    StackEntry** args = &g_fetch.stack[g_fetch.depth - count];
    int bound = count < declared ? count : declared;
    for (int i = 0; i < bound; ++i) bind_parameter(function, i, args[i]);
    if (function.varargs) bind_variable_arguments(declared, args, count);

    // The variables the parameters came from, for arrays made of scalars.
    ValueCell* few[16];
    std::unique_ptr<ValueCell*[]> many;
    if (declared > 16) many.reset(new ValueCell*[declared]);
    ValueCell** variables = many ? many.get() : few;
    for (int i = 0; i < declared; ++i)
        variables[i] = i < bound && is_whole_variable(args[i]) ? args[i]->cell : nullptr;
    release_arguments(count);

    // Elements deleted by the body are reclaimed by the outermost action
    // only: the caller (also a pattern) may still hold one.
    ++g_interp.action_nesting;
    run_action(function.body);
    --g_interp.action_nesting;

    StackEntry* result = g_interp.return_value ? g_interp.return_value : new_temp_entry();
    g_interp.return_value = nullptr;
    g_interp.return_set = false;
    if (g_variables.frame_depth != 1) {
        discard_entry(result);
        report_misaligned_frames(g_variables.frame_depth);
    }
    return_parameter_arrays(declared, variables);
    return result;
}

}  // namespace

void call_user_function(int number) {
    if (number < 0 || number >= static_cast<int>(g_program.functions.size())) {
        report_error(4440);
        push(new_temp_entry());
        return;
    }
    const UserFunction& function = g_program.functions[number];
    trace_text("function_u", function.name);
    int count = evaluate_call_arguments();
    if (g_interp.run_control != RUN_NONE) {
        release_arguments(count);
        skip_to_block_end();
        push(new_temp_entry());
        return;
    }
    if (native_stack_exhausted()) report_error(6070);

    // Abandoned by a recovering execute, the call leaves its frames to the
    // execute call, which closes them after discarding the stack entries
    // that may still designate their cells.
    CallerContext caller = leave_caller();
    ++g_calls.depth;
    StackEntry* result = run_function(function, count);
    --g_calls.depth;
    return_to_caller(caller);
    if (g_interp.run_control != RUN_NONE) skip_to_block_end();
    push(result);
}

// ---------------------------------------------------------------------------
// State around execute

InterpSnapshot capture_interp() {
    InterpSnapshot s;
    s.position = save_position();
    s.line = g_fetch.current_line;
    s.utility = g_fetch.current_utility;
    s.stack_depth = g_fetch.depth;
    s.frames = frame_mark();
    s.eval_depth = g_interp.depth;
    s.call_depth = g_calls.depth;
    s.action_nesting = g_interp.action_nesting;
    s.pattern = g_interp.pattern;
    s.no_implicit_match = g_interp.no_implicit_match;
    s.break_set = g_interp.break_set;
    s.continue_set = g_interp.continue_set;
    s.return_set = g_interp.return_set;
    s.return_value = g_interp.return_value;
    s.run_control = g_interp.run_control;
    s.exit_code = g_interp.exit_code;
    s.sw = g_interp.sw;
    return s;
}

namespace {

// The entries of the abandoned or finished work.
void discard_work_above(const InterpSnapshot& saved) {
    while (g_fetch.depth > saved.stack_depth) discard_entry(pop());
    if (g_fetch.current_operand && g_fetch.current_operand != saved.position.current_operand)
        discard_entry(g_fetch.current_operand);
}

// Frames go after every entry: an entry may designate a local, or an
// element of a local array, and closing the frame ends both.
void return_to_snapshot(const InterpSnapshot& saved) {
    return_to_frames(saved.frames);
    restore_position(saved.position);
    g_fetch.current_line = saved.line;
    g_fetch.current_utility = saved.utility;
}

}  // namespace

void finish_interp(const InterpSnapshot& saved) {
    discard_work_above(saved);
    return_to_snapshot(saved);
}

void abandon_interp(const InterpSnapshot& saved) {
    discard_work_above(saved);
    if (g_interp.return_value && g_interp.return_value != saved.return_value)
        discard_entry(g_interp.return_value);
    if (g_interp.sw.value && g_interp.sw.value != saved.sw.value) discard_entry(g_interp.sw.value);
    return_to_snapshot(saved);
    g_interp.depth = saved.eval_depth;
    g_calls.depth = saved.call_depth;
    g_interp.action_nesting = saved.action_nesting;
    g_interp.pattern = saved.pattern;
    g_interp.no_implicit_match = saved.no_implicit_match;
    g_interp.break_set = saved.break_set;
    g_interp.continue_set = saved.continue_set;
    g_interp.return_set = saved.return_set;
    g_interp.return_value = saved.return_value;
    g_interp.run_control = saved.run_control;
    g_interp.exit_code = saved.exit_code;
    g_interp.sw = saved.sw;
}
