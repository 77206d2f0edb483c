// User-function calls: fresh frames for every call, scalars by value, arrays
// by reference, variable argument lists; and the state that the execute
// function saves and restores around the text it runs.
#include "interp/calls.h"

#include <sys/resource.h>

#include <cstdio>

#include "base/errors.h"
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

// TRACE as it stands at start-up selects nothing: a call tests it without
// calling the trace.
inline bool trace_may_select() {
    const ValueCell* trace = builtin_cell(VAR_TRACE);
    return !(trace->type == CELL_EMPTY ||
             (trace->type == CELL_INTEGER && trace->value.integer == 0));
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

// The cell of parameter `slot` of the call's fresh frame.
ValueCell* parameter_cell(int slot) {
    LocalFrame& frame = g_variables.frames[0];
    return make_local(frame.slots[slot], g_variables.local_lists[frame.list].names[slot]);
}

// A parameter's copy of a scalar argument. A temporary's own string is
// handed over: the temporary is released right after.
void copy_argument(ValueCell* target, StackEntry* arg) {
    ValueCell* source = arg->cell;
    if (!is_string_type(source->type)) {
        target->value = source->value;
        target->type = source->type;
        return;
    }
    if (!source->name && source == arg->base_cell && source->pool_slot != SLOT_STATIC &&
        !source->elements && string_is_owned(source->value.string)) {
        target->value.string = source->value.string;
        target->type = source->type;
        source->type = CELL_EMPTY;
        source->value.number = 0;
        return;
    }
    copy_value(target, source);
}

// Binds argument `arg` to parameter slot `slot` of frame 0; true when the
// parameter holds a copy of a variable's value (an array it becomes goes
// back to that variable).
bool bind_parameter(const UserFunction& function, int slot, StackEntry* arg) {
    ValueCell* cell = arg->cell;
    bool whole = arg->subscript_count == 0;
    bool whole_array = whole && cell->elements && is_whole_array(cell);
    bool array_parameter = function.array_flags && function.array_flags[slot];
    if (array_parameter || whole_array) {
        if (is_whole_variable(arg)) {
            set_local_reference(0, slot, cell);
            return false;
        }
        if (!cell->name && (whole_array || has_elements(cell))) {
            move_array(parameter_cell(slot), cell);
            return false;
        }
        // An element cannot stand for an array: the parameter gets its value.
        if (!is_variable_cell(cell)) report_error(4480);
    }
    copy_argument(parameter_cell(slot), arg);
    if (!whole || !is_variable_cell(cell)) return false;
    g_variables.frames[0].slots[slot].origin = cell;
    return true;
}

// Frame 0 at the end of a call: an array that a parameter made of a scalar
// variable goes back to that variable.
void return_parameter_arrays(int declared) {
    const LocalFrame& frame = g_variables.frames[0];
    int n = declared < frame.count ? declared : frame.count;
    for (int i = 0; i < n; ++i) {
        LocalSlot& slot = frame.slots[i];
        ValueCell* target = slot.origin;
        if (!target || slot.cell != &slot.own || !slot.own.elements) continue;
        if (!is_whole_array(&slot.own)) continue;
        drop_cell_regex(target);
        move_array(target, &slot.own);
        run_assignment_hook(target);
    }
}

void report_misaligned_frames(int depth) {
    char message[80];
    std::snprintf(message, sizeof message, "Internal Error - Misalignment Of Local List (%3d).",
                  depth);
    report_error(4490, message, 4);
}

// Takes the `count` arguments off the top of the stack once bound.
void release_bound_arguments(int count) {
    StackEntry** args = &g_fetch.stack[g_fetch.depth - count];
    g_fetch.depth -= count;
    for (int i = count - 1; i >= 0; --i) {
        StackEntry* arg = args[i];
        args[i] = nullptr;
        release_entry(arg);
    }
}

int declared_parameters(const UserFunction& function) {
    return function.varargs ? function.param_count - 2 : function.param_count;
}

}  // namespace

FunctionCall enter_function(const UserFunction& function, int count) {
    int declared = declared_parameters(function);
    FunctionCall call{&function, enter_call_frames(), g_interp.depth, false};
    // The nesting limit counts within one call; the native stack bounds the whole.
    g_interp.depth = 0;
    ++g_calls.depth;
    open_frame(function.local_list);
    if (count != declared) {
        if (count > declared && !function.varargs) report_error_with(4460, function.name);
        if (count < declared && cell_truth(builtin_cell(VAR_ARG_CHK)))
            report_error_with(4470, function.name);
    }
    StackEntry* const* args = &g_fetch.stack[g_fetch.depth - count];
    int bound = count < declared ? count : declared;
    for (int i = 0; i < bound; ++i) call.arrays_may_return |= bind_parameter(function, i, args[i]);
    if (function.varargs) bind_variable_arguments(declared, args, count);
    release_bound_arguments(count);
    return call;
}

StackEntry* leave_function(const FunctionCall& call) {
    StackEntry* result = g_interp.return_value ? g_interp.return_value : new_temp_entry();
    g_interp.return_value = nullptr;
    g_interp.return_set = false;
    if (g_variables.frame_depth != 1) {
        discard_entry(result);
        report_misaligned_frames(g_variables.frame_depth);
    }
    if (call.arrays_may_return) return_parameter_arrays(declared_parameters(*call.function));
    return_to_frames(call.caller_frames);
    --g_calls.depth;
    g_interp.depth = call.eval_depth;
    return result;
}

namespace {

// Evaluates the arguments of a call onto the stack. A user function takes
// no code arguments; a list that holds one goes the built-ins' way.
void evaluate_user_arguments() {
    for (;;) {
        if (current() == OP_CODE_ARG) {
            const std::uint8_t* unused[MAX_BUILTIN_ARGS];
            evaluate_arguments(unused);
            return;
        }
        evaluate_argument();
        if (current() != OP_COMMA) return;
        fetch();
    }
}

// Evaluates "( arguments )" at the current code onto the stack; returns
// their number.
int evaluate_call_arguments() {
    if (current() != OP_LPAREN) return 0;
    fetch();
    int base = g_fetch.depth;
    if (current() != OP_RPAREN) {
        bool saved = g_interp.no_implicit_match;
        g_interp.no_implicit_match = true;
        evaluate_user_arguments();
        g_interp.no_implicit_match = saved;
    }
    if (current() == OP_RPAREN)
        fetch();
    else if (g_interp.run_control == RUN_NONE)
        report_error(4450);
    return g_fetch.depth - base;
}

// The statements of a function body, as run_action runs an action; the
// body runs inside the action that called it, so nothing is reclaimed at
// its end.
void run_body(CodeBlock code) {
    if (!code) return;
    bool saved_pattern = g_interp.pattern;
    g_interp.pattern = false;
    position_at_block(code);
    fetch();
    while (current() != OP_END && !g_interp.return_set && g_interp.run_control == RUN_NONE) {
        if (current() == OP_RBRACE) {
            fetch();
            continue;
        }
        execute_statement();
    }
    g_interp.pattern = saved_pattern;
}

// The token reader's side of the caller, kept in the call's own storage.
struct CallerPosition {
    FetchPosition position;
    int32_t line;
    uint8_t utility;
};

CallerPosition leave_caller_position() {
    CallerPosition caller{save_position(), g_fetch.current_line, g_fetch.current_utility};
    g_fetch.current_operand = nullptr;
    return caller;
}

void return_to_caller_position(const CallerPosition& caller) {
    restore_position(caller.position);
    g_fetch.current_line = caller.line;
    g_fetch.current_utility = caller.utility;
}

}  // namespace

void trace_function_call(int number) {
    if (trace_may_select()) trace_text("function_u", g_program.functions[number].name);
}

void call_user_function(int number) {
    if (number < 0 || number >= static_cast<int>(g_program.functions.size())) {
        report_error(4440);
        push(new_temp_entry());
        return;
    }
    trace_function_call(number);
    call_user_function_with(number, evaluate_call_arguments());
}

void call_user_function_with(int number, int count) {
    const UserFunction& function = g_program.functions[number];
    if (g_interp.run_control != RUN_NONE) {
        release_arguments(count);
        skip_to_block_end();
        push(new_temp_entry());
        return;
    }
    if (native_stack_exhausted()) report_error(6070);

    CallerPosition caller = leave_caller_position();
    FunctionCall call = enter_function(function, count);
    run_body(function.body);
    StackEntry* result = leave_function(call);
    return_to_caller_position(caller);
    if (g_interp.run_control != RUN_NONE) skip_to_block_end();
    push(result);
}

// ---------------------------------------------------------------------------
// State around execute

InterpSnapshot capture_interp() {
    // The text of execute is compiled next, perhaps where freed code was.
    ++g_code_generation;
    InterpSnapshot s;
    s.position = save_position();
    s.line = g_fetch.current_line;
    s.utility = g_fetch.current_utility;
    s.stack_depth = g_fetch.depth;
    // The text is compiled as an action of its own, its `local` levels
    // counted from 0: it starts with no frames in sight, as a call does, so
    // its locals take new slots instead of the running frames' ones.
    s.frames = enter_call_frames();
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
