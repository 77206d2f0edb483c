// Calls of the built-in functions through the one dispatch table.
#include "interp/dispatch.h"

#include <cstdio>

#include "base/errors.h"
#include "interp/builtin_descriptors.h"
#include "interp/calls.h"
#include "interp/eval.h"
#include "interp/exec.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "values/value_cell.h"
#include "values/variables.h"

const char* builtin_name(int number) {
    if (number < 1 || number > BUILTIN_COUNT) return "?";
    return kBuiltinTable[number - 1].name;
}

void release_arguments(int count) {
    for (int i = 0; i < count; ++i) release_entry(pop());
}

namespace {

// evaluate_arguments that also records in `deferred` bit i for each code
// argument at position i (below 64), so that the call is checked against its
// descriptor without another pass.
int evaluate_arguments_noting(const std::uint8_t** code_args, std::uint64_t* deferred) {
    int count = 0;
    std::uint64_t mask = 0;
    for (;;) {
        if (g_fetch.current_code == OP_CODE_ARG) {
            const uint8_t* field = g_fetch.read_position;
            int32_t length = read_operand_i32();
            // 4440 ends the call (the run, or a recovering execute); the slot
            // is written only where it exists.
            if (count >= MAX_BUILTIN_ARGS) report_error(4440);
            if (count < MAX_BUILTIN_ARGS) code_args[count] = g_fetch.read_position;
            if (count < 64) mask |= std::uint64_t{1} << count;
            g_fetch.read_position = field + length;
            fetch();
        } else {
            if (count < MAX_BUILTIN_ARGS) code_args[count] = nullptr;
            evaluate_argument();
        }
        ++count;
        if (g_fetch.current_code != OP_COMMA) break;
        fetch();
    }
    *deferred = mask;
    return count;
}

}  // namespace

int evaluate_arguments(const std::uint8_t** code_args) {
    std::uint64_t deferred = 0;
    return evaluate_arguments_noting(code_args, &deferred);
}

bool ends_statement(uint8_t code) {
    switch (code) {
        case OP_SEMI:
        case OP_END:
        case OP_RBRACE:
        case OP_END_HEADER:
        case OP_RPAREN:
        case OP_RBRACKET:
        case OP_COLON:
        case OP_COMMA:
            return true;
        default:
            return false;
    }
}

// Compiled calls always fit their descriptor; loaded code is checked here
// too, so that no handler ever looks for an argument that is not there.
// `deferred` has bit i set for a code argument at position i: it must match
// the descriptor's bits for the positions written (none beyond 32).
static inline bool call_fits_descriptor(int number, int count, std::uint64_t deferred) {
    const BuiltinDescriptor& d = kBuiltins[number];
    if (!builtin_count_allowed(d, count)) return false;
    std::uint64_t written = count >= 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << count) - 1;
    return deferred == (d.deferred & written);
}

void call_builtin(int number) {
    // Left unfilled: evaluate_arguments writes every slot below the count it
    // returns, and handlers read no slot at or above their arg_count.
    const std::uint8_t* code_args[MAX_BUILTIN_ARGS];
    bool parentheses = false;
    if (g_fetch.current_code == OP_LPAREN) {
        parentheses = true;
        fetch();
    }
    int count = 0;
    std::uint64_t deferred = 0;
    bool saved = g_interp.no_implicit_match;
    g_interp.no_implicit_match = true;
    if (parentheses ? g_fetch.current_code != OP_RPAREN
                    : (number <= BI_PRINTF && !ends_statement(g_fetch.current_code)))
        count = evaluate_arguments_noting(code_args, &deferred);
    g_interp.no_implicit_match = saved;
    if (parentheses) {
        if (g_fetch.current_code == OP_RPAREN)
            fetch();
        else if (g_interp.run_control == RUN_NONE)
            report_error(4140);
    }
    call_builtin_with(number, count, code_args, deferred);
}

void call_builtin_with(int number, int count, const std::uint8_t* const* code_args,
                       std::uint64_t deferred) {
    if (number < 1 || number > BUILTIN_COUNT || !call_fits_descriptor(number, count, deferred)) {
        report_error(4440);
        push(new_temp_entry());
        return;
    }
    HeldEntry held(new_temp_entry());
    StackEntry* result = held.entry;
    const ValueCell* trace = builtin_cell(VAR_TRACE);
    if (trace->type != CELL_EMPTY && !(trace->type == CELL_INTEGER && trace->value.integer == 0))
        trace_text("function_b", builtin_name(number));
    if (g_interp.run_control == RUN_NONE) {
        ValueCell* cell = kBuiltinTable[number - 1].handler(number, count, code_args, result->cell);
        if (cell && cell != result->cell) {
            release_cell(result->cell);
            result->cell = result->base_cell = cell;
        }
    }
    push(held.release());
}
