// The statement executor. Compound statement bodies are blocks of their own,
// run by a nested call; early exits are flags that every loop and block
// tests after each statement.
#include "interp/exec.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "interp/calls.h"
#include "interp/eval.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "io/fields.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
InterpState& g_interp = *new InterpState();

// exit_like_statement stores a statement's instruction code straight into run_control, with no
// mapping between them. If the two sets of numbers drifted apart, a tested run state would mean
// another statement.
static_assert(int(RUN_CYCLE) == int(OP_CYCLE) && int(RUN_ENDFILE) == int(OP_ENDFILE) &&
                  int(RUN_EXIT) == int(OP_EXIT) && int(RUN_NEXT) == int(OP_NEXT),
              "run-control codes are the statements' instruction codes");

namespace {

inline uint8_t current() {
    return g_fetch.current_code;
}

// True when control must leave more than the innermost loop or switch. Neither flag is cleared by
// loops here, so each level sees it and unwinds in turn.
inline bool leaving() {
    return g_interp.return_set || g_interp.run_control != RUN_NONE;
}

// Adds break and continue, which stop the current statement list but are cleared by the enclosing
// loop. A switch clears break only.
inline bool any_flag() {
    return g_interp.break_set || g_interp.continue_set || leaving();
}

void release_top(int count) {
    for (int i = 0; i < count; ++i) release_entry(pop());
}

// Evaluates "( list )" at the current code; leaves the value on the stack.
void evaluate_parenthesised_header() {
    if (current() == OP_LPAREN) fetch();
    evaluate_expression_list();
    if (current() == OP_RPAREN) fetch();
}

// TRACE as it stands at start-up selects nothing: the loops test it per
// iteration without a call.
inline bool trace_is_off() {
    const ValueCell* trace = builtin_cell(VAR_TRACE);
    return trace->type == CELL_EMPTY || (trace->type == CELL_INTEGER && trace->value.integer == 0);
}

// Takes the header's value off the stack and returns its truth. The trace has to come before the
// release because it prints the same cell.
bool pop_truth_traced(const char* keyword) {
    StackEntry* entry = pop();
    bool truth = cell_truth(entry->cell) != 0;
    if (!trace_is_off()) trace_statement(keyword, entry->cell);
    release_entry(entry);
    return truth;
}

// Continues reading at `position` (inside the current piece).
void continue_at(const uint8_t* position) {
    g_fetch.read_position = position;
    fetch();
}

// Called after a statement has set its own continuation point, which would otherwise undo the skip
// made deeper down.
void skip_if_leaving() {
    if (leaving()) skip_to_block_end();
}

// ---------------------------------------------------------------------------
// Statements

void compound_statement() {
    // Counts this block towards the evaluator's nesting limit for as long as the statement runs.
    NestingGuard guard;
    int frame_depth = g_variables.frame_depth;
    fetch();
    while (!any_flag() && current() != OP_END && current() != OP_RBRACE) execute_statement();
    // Closes the frames that local declarations opened inside these braces. The loop above ends
    // normally on break, continue and return too, so those exits also pass through here.
    if (g_variables.frame_depth > frame_depth) close_frames(frame_depth);
    if (current() == OP_RBRACE) fetch();
}

void if_statement() {
    // The block numbers lie directly behind the instruction code, so they must be read before
    // fetch moves on to the header.
    int then_block = read_operand_i32();
    int else_block = read_operand_i32();
    fetch();
    evaluate_parenthesised_header();
    if (pop_truth_traced("if")) {
        run_block(then_block, false);
    } else if (else_block) {
        // Block number 0 stands for a missing else branch, in which case nothing is run.
        run_block(else_block, false);
    }
}

void while_statement() {
    int body = read_operand_i32();
    if (leaving()) {
        skip_to_block_end();
        return;
    }
    // Saved before the first code of the header is fetched, so that each pass can restore it and
    // evaluate the condition afresh.
    FetchPosition condition = save_position();
    for (;;) {
        restore_position(condition);
        fetch();
        evaluate_parenthesised_header();
        // A false condition leaves the reader just past the header. A break ends at the same
        // place, because run_block restores the caller's position, so both exits continue with the
        // following statement.
        if (!pop_truth_traced("while")) break;
        run_block(body, false);
        // Cleared before the next pass, since a compound body runs no statement while any flag is
        // set.
        g_interp.continue_set = false;
        if (g_interp.break_set || leaving()) break;
    }
    g_interp.break_set = false;
    g_interp.continue_set = false;
    skip_if_leaving();
}

void do_statement() {
    int body = read_operand_i32();
    int32_t length = read_operand_i32();
    // The length counts from the end of both operands, so this address must be taken before the
    // next fetch. Adding the length gives the code behind the condition, wherever the loop
    // stopped.
    const uint8_t* after = g_fetch.read_position;
    fetch();  // OP_DO_WHILE
    FetchPosition condition = save_position();
    // Holds the value of the previous condition for the trace at the top of the next pass. The
    // first pass has none and is traced with an empty value.
    HeldEntry last(nullptr);
    for (;;) {
        trace_statement("do", last.entry ? last.entry->cell : nullptr);
        run_block(body, false);
        // A continue in the body still leads to the condition, because only break and the leaving
        // flags are tested next.
        g_interp.continue_set = false;
        if (g_interp.break_set || leaving()) {
            g_interp.break_set = false;
            break;
        }
        restore_position(condition);
        fetch();
        if (last.entry) release_entry(last.release());
        evaluate_parenthesised_header();
        last.entry = pop();
        if (!cell_truth(last.entry->cell)) break;
    }
    if (last.entry) release_entry(last.release());
    // Sets the position from the saved address, as a break leaves the loop without reading the
    // condition. When a return or run control is pending this moves back into the block, and the
    // next line skips to its end again.
    continue_at(after + length);
    skip_if_leaving();
}

// Runs one loop body; true when the loop must stop.
bool run_loop_body(int body) {
    run_block(body, false);
    g_interp.continue_set = false;
    if (g_interp.break_set) {
        g_interp.break_set = false;
        return true;
    }
    // Break has been consumed above, so only a return or run control is reported here, and its
    // flag stays set for the outer levels.
    return leaving();
}

void for_three_part(int body) {
    fetch();  // the first code of the initialisation
    if (current() != OP_SEMI) {
        evaluate_expression_list();
        release_top(1);
    }
    // The current code is now the first semicolon and the read position is at the condition. Each
    // pass returns here, then reads condition, body and increment in that order.
    FetchPosition condition = save_position();
    for (;;) {
        restore_position(condition);
        fetch();
        // An empty condition counts as true, so such a loop ends only through break, return or run
        // control.
        if (current() != OP_SEMI) {
            evaluate_expression_list();
            if (!pop_truth_traced("for")) break;
        }
        // A continue makes run_loop_body return false, so the increment below still runs. A break
        // skips it.
        if (run_loop_body(body)) break;
        // run_block has put the reader back on the second semicolon, so this fetch yields the
        // first code of the increment, or the closing parenthesis if there is none.
        fetch();
        if (current() != OP_RPAREN) {
            evaluate_expression_list();
            release_top(1);
        }
    }
}

// Leaves the loop variable, the array and its subscripts on the stack during the loop, as the body
// runs while their cells are in use. An array level that does not exist gives no element, and the
// body is never run.
void for_in_array(int body) {
    fetch();  // the loop variable
    evaluate_primary();
    ValueCell* variable = peek(0)->cell;
    if (current() == OP_IN) fetch();
    LookupResult array = evaluate_lookup();
    if (array.element) {
        // Ended also when the loop is abandoned by a recovering execute.
        struct Iteration {
            ArrayIterator it;
            ~Iteration() { array_iterator_end(&it); }
        } loop;
        array_iterator_begin(&loop.it, array.element, array.subscripts);
        ArrayKey key;
        while (array_iterator_next(&loop.it, &key)) {
            // The key overwrites the cell, so a string held from the previous pass or from before
            // the loop must be freed first.
            free_cell_string(variable);
            key_to_cell(key, variable);
            trace_statement("for", variable);
            if (run_loop_body(body)) break;
        }
    }
    // One entry for the variable, one for the array and one per subscript: a loop over a plain
    // array releases 2, over a[1] it releases 3.
    release_top(array.subscripts + 2);
}

void for_statement() {
    uint8_t kind = read_operand_u8();
    int body = read_operand_i32();
    int32_t length = read_operand_i32();
    const uint8_t* after = g_fetch.read_position;
    fetch();  // (
    if (kind == FOR_IN_ARRAY)
        for_in_array(body);
    else
        for_three_part(body);
    // Neither loop form ends at a fixed place in the header, so the position is set from the
    // length: behind the operands plus the header's code.
    continue_at(after + length);
    skip_if_leaving();
}

// Deleted array elements are freed once nothing can refer to them: at
// action nesting `nesting`, with the evaluation stack empty, and outside
// every user-function call (its caller, a pattern too, may hold an element).
void reclaim_unheld_elements(int nesting) {
    if (g_interp.action_nesting == nesting && g_fetch.depth == 0 && g_calls.depth == 0)
        reclaim_elements();
}

// Compares the switch value with a label value.
bool label_matches(ValueCell* value, StackEntry* label_entry) {
    ValueCell* label = label_entry->cell;
    bool whole = label_entry->subscript_count == 0 && is_whole_array(label);
    if (label->type == CELL_REGEX || whole) {
        char copy[CONVERSION_BUFFER_SIZE];
        const char* text = cell_text_kept(value, copy);
        return match_against(label, whole, text, builtin_cell(VAR_CSTART),
                             builtin_cell(VAR_CLENGTH), false) != 0;
    }
    switch (label->type) {
        case CELL_STRING: {
            const char* text = cell_to_string(value);
            if (cell_truth(builtin_cell(VAR_IGNORECASE)))
                return strcasecmp(text, label->value.string) == 0;
            return std::strcmp(text, label->value.string) == 0;
        }
        case CELL_CHAR:
            if (value->type == CELL_CHAR) return value->value.character == label->value.character;
            if (is_string_type(value->type))
                return value->value.string[0] == static_cast<char>(label->value.character) &&
                       value->value.string[0] != '\0' && value->value.string[1] == '\0';
            return false;
        case CELL_FLOAT_STRING:
        case CELL_DOUBLE:
            return cell_to_double(value) == cell_to_double(label);
        default:
            // A floating switch value against an integer label compares in
            // double precision, so 2.5 does not match case 2.
            if (value->type == CELL_FLOAT_STRING || value->type == CELL_DOUBLE)
                return cell_to_double(value) == static_cast<double>(cell_to_int(label));
            return cell_to_int(value) == cell_to_int(label);
    }
}

// Runs the body once to try the cases in order and, if a default label was reached, a second time
// to start from that default. This lets default stand before other cases. When the first pass
// ended with a break, the flag is still set and the second pass executes nothing.
void switch_body(int body) {
    SwitchState saved = g_interp.sw;
    StackEntry* original = pop();
    // The labels compare against a copy, so that a case body assigning to the switched variable
    // does not change the value under test.
    StackEntry* value = new_temp_entry();
    copy_value(value->cell, original->cell);
    release_entry(original);
    g_interp.sw = SwitchState{value, false, false, false};
    try {
        run_block(body, false);
        if (g_interp.sw.default_seen) {
            g_interp.sw.default_seen = false;
            g_interp.sw.matched = false;
            g_interp.sw.second_pass = true;
            run_block(body, false);
        }
    } catch (...) {
        // An error that unwinds through the body must not leave the outer switch with this one's
        // state, so the saved state is put back before the exception travels on.
        discard_entry(value);
        g_interp.sw = saved;
        throw;
    }
    release_entry(value);
    g_interp.sw = saved;
    skip_if_leaving();
    // Break belongs to this switch and ends here. continue_set is left alone, so that it reaches
    // the enclosing loop.
    g_interp.break_set = false;
}

// Decides whether the label's statements run, and moves past the label expression in each case. On
// the first pass a case runs if it matches or if an earlier match is still falling through. On the
// second pass only default can start execution, and the cases after it fall through.
void label_statement(uint8_t code) {
    int block = read_operand_i32();
    int32_t length = read_operand_i32();
    const uint8_t* end_header = g_fetch.read_position + length;
    // A reference to the live state. A switch nested in the label's block replaces it but restores
    // it before returning, so matched below is again this switch's own.
    SwitchState& sw = g_interp.sw;
    bool run = false;
    if (code == OP_DEFAULT) {
        sw.default_seen = true;
        if (sw.second_pass) sw.matched = true;
        run = sw.second_pass && sw.matched;
        continue_at(end_header);
    } else if (sw.matched) {
        // Falling through from an earlier match: the label expression is stepped over without
        // being evaluated.
        run = true;
        continue_at(end_header);
    } else if (sw.second_pass || !sw.value) {
        continue_at(end_header);
    } else {
        fetch();
        evaluate_expression_list();
        // The match is decided before the release, since the label's cell belongs to the entry on
        // top of the stack.
        sw.matched = label_matches(sw.value->cell, peek(0));
        release_entry(pop());
        run = sw.matched;
        continue_at(end_header);
    }
    // A label with block 0 has no statements, but matched stays set. With case 1 directly followed
    // by case 2, a value of 1 matches the first label and runs the statements of the second.
    if (run && block) {
        run_block(block, true);
        if (any_flag()) {
            // The block ended early, so later labels must not take this for a fall-through.
            sw.matched = false;
            skip_to_block_end();
        }
    }
}

void exit_like_statement(uint8_t code) {
    fetch();
    // Only exit takes an expression. Without one, the exit code stored earlier is kept.
    if (code == OP_EXIT && current() != OP_SEMI && current() != OP_END && current() != OP_RBRACE) {
        evaluate_expression_list();
        StackEntry* status = pop();
        g_interp.exit_code = cell_to_int(status->cell);
        release_entry(status);
    }
    // Set after the expression has been evaluated. From here on each enclosing loop and block sees
    // leaving() and stops.
    g_interp.run_control = code;
    skip_to_block_end();
}

void cycle_statement() {
    ValueCell* count = builtin_cell(VAR_CYCLE_COUNT);
    if (count->type != CELL_INTEGER) set_cell_integer(count, cell_to_int(count));
    // The addition is done unsigned because overflow of a signed integer is undefined in C++. The
    // count wraps instead.
    count->value.integer = static_cast<int32_t>(static_cast<uint32_t>(count->value.integer) + 1);
    // The count already includes this statement. With MAX_CYCLE 3 and a count starting at 0, the
    // first three give 1, 2 and 3 and cycle, while the fourth gives 4 and acts as next.
    bool as_next = cell_to_int(builtin_cell(VAR_MAX_CYCLE)) < count->value.integer;
    exit_like_statement(as_next ? OP_NEXT : OP_CYCLE);
}

void return_statement() {
    fetch();
    if (current() != OP_SEMI && current() != OP_END && current() != OP_RBRACE) {
        evaluate_expression_list();
        StackEntry* value = pop();
        // A named cell belongs to a variable, possibly a local whose frame is closed while the
        // block unwinds, so its value or whole array is copied into a temporary. An unnamed
        // temporary is handed over as it is.
        if (value->cell->name) {
            StackEntry* copy = new_temp_entry();
            if (value->subscript_count == 0 && is_whole_array(value->cell))
                copy_array(copy->cell, value->cell, nullptr);
            else
                copy_value(copy->cell, value->cell);
            release_entry(value);
            value = copy;
        }
        // A value left from an earlier return is released before it is replaced, as this pointer
        // is what keeps track of it.
        if (g_interp.return_value) release_entry(g_interp.return_value);
        g_interp.return_value = value;
    }
    g_interp.return_set = true;
    skip_to_block_end();
}

void local_statement() {
    int list = read_operand_i32();
    read_operand_i32();  // the slot count: the list knows its names
    // The frame must be open before the fetch below, because fetching a local operand looks up its
    // cell at once. The enclosing compound statement closes the frame.
    open_frame(list);
    fetch();
    evaluate_expression_list();
    release_top(1);
    skip_if_leaving();
}

void delete_statement() {
    fetch();
    LookupResult found = evaluate_lookup();
    if (found.subscripts == 0 || !found.element) report_error(4090);
    ValueCell* subscripts[MAX_ARRAY_LEVELS];
    int n = found.subscripts;
    // The subscripts are the top n entries, with the array beneath them. At depth 5 with n = 2
    // they are entries 3 and 4, and the array is entry 2. They stay on the stack until the
    // deletion has used their cells.
    for (int i = 0; i < n; ++i) subscripts[i] = g_fetch.stack[g_fetch.depth - n + i]->cell;
    if (delete_element(found.array, subscripts, n) == DELETE_MISSING) report_error(4090);
    release_top(n + 1);
}

void deletea_statement() {
    fetch();
    int global = -1;
    // Fetching a global has already moved the read position past its four-byte index, so the index
    // is read back from there. For a local, global stays -1 and passes the test for the hook
    // below.
    if (current() == OP_GLOBAL) global = read_i32(g_fetch.read_position - 4);
    evaluate_primary();
    if (peek(0)->subscript_count > 0) report_error(4095);
    StackEntry* entry = pop();
    ValueCell* cell = entry->cell;
    clear_array(cell);
    drop_cell_regex(cell);
    empty_cell(cell);
    // A user global is cleared in place (references held by callers stay
    // valid); built-in variables and locals tell the input layer.
    if (global < BUILTIN_VARIABLE_COUNT) run_assignment_hook(cell);
    release_entry(entry);
}

// Leaves its result on the stack. execute_statement drops whatever lies above the depth it noted
// on entry.
void expression_statement() {
    evaluate_expression_list();
}

}  // namespace

// ---------------------------------------------------------------------------

int execute_statement() {
    int depth = g_fetch.depth;
    uint8_t code = current();
    switch (code) {
        case OP_SEMI:
        case OP_END:
            break;
        case OP_LBRACE:
            compound_statement();
            break;
        case OP_IF:
            if_statement();
            break;
        case OP_WHILE:
            while_statement();
            break;
        case OP_DO:
            do_statement();
            break;
        case OP_FOR:
            for_statement();
            break;
        case OP_SWITCH: {
            int body = read_operand_i32();
            int32_t length = read_operand_i32();
            (void)length;
            fetch();
            evaluate_parenthesised_header();
            trace_statement("switch", peek(0) ? peek(0)->cell : nullptr);
            switch_body(body);
            break;
        }
        case OP_CASE:
        case OP_DEFAULT:
            label_statement(code);
            break;
        case OP_BREAK:
            fetch();
            g_interp.break_set = true;
            break;
        case OP_CONTINUE:
            fetch();
            g_interp.continue_set = true;
            break;
        case OP_NEXT:
        case OP_ENDFILE:
        case OP_EXIT:
            exit_like_statement(code);
            break;
        case OP_CYCLE:
            cycle_statement();
            break;
        case OP_RETURN:
            return_statement();
            break;
        case OP_LOCAL_DECL:
            local_statement();
            break;
        case OP_DELETE:
            delete_statement();
            break;
        case OP_DELETEA:
            deletea_statement();
            break;
        default:
            expression_statement();
            break;
    }
    if (g_fetch.depth > depth) release_top(g_fetch.depth - depth);
    // After a statement of an outermost action nothing refers to an array
    // element: arrays are settled and deleted elements freed.
    reclaim_unheld_elements(1);
    if (current() == OP_SEMI || current() == OP_END_HEADER) fetch();
    return current();
}

void run_block(int block, bool all) {
    CodeBlock code = code_block(block);
    if (!code) return;
    NestingGuard guard;
    FetchPosition saved = save_position();
    // The nested block starts without the caller's operand. restore_position brings it back, as it
    // is part of the saved position.
    g_fetch.current_operand = nullptr;
    position_at_block(code);
    fetch();
    if (!all) {
        // A loop or if body is a single statement, and a braced one counts as one. Label blocks
        // hold a plain list and are run with all set.
        execute_statement();
    } else {
        while (current() != OP_END && current() != OP_RBRACE && !any_flag()) execute_statement();
    }
    restore_position(saved);
    // Must follow the restore: the skip then applies to the caller's block, which carries a return
    // or run control outwards one block at a time.
    skip_if_leaving();
}

void skip_to_block_end() {
    // The pieces of a block lie in a row and end with one of length 0. With lengths 40, 25 and 0,
    // the search stops at the second piece and the read position becomes its byte 24, the OP_END.
    const CodePiece* piece = g_fetch.current_piece;
    if (!piece) return;
    while (piece->length != 0 && piece[1].length != 0) ++piece;
    if (piece->length == 0 || piece->code[piece->length - 1] != OP_END) {
        report_error(4080);
        return;
    }
    g_fetch.current_piece = piece;
    g_fetch.read_position = piece->code + piece->length - 1;
    // A compound statement that sees this code fetches once, gets OP_END, and so ends the lists
    // around it as well.
    g_fetch.current_code = OP_RBRACE;
}

void run_action(int block) {
    run_action(code_block(block));
}

void run_action(CodeBlock code) {
    if (!code) return;
    init_interp();
    bool saved_pattern = g_interp.pattern;
    g_interp.pattern = false;
    ++g_interp.action_nesting;
    position_at_block(code);
    fetch();
    while (current() != OP_END && !leaving()) {
        if (current() == OP_RBRACE) {
            fetch();
            continue;
        }
        execute_statement();
    }
    --g_interp.action_nesting;
    g_interp.pattern = saved_pattern;
    reclaim_unheld_elements(0);
}

int evaluate_pattern(int block) {
    return evaluate_pattern(code_block(block));
}

int evaluate_pattern(CodeBlock code) {
    if (!code) return 0;
    init_interp();
    // Unlike run_action, this keeps the caller's position and operand and puts them back before
    // returning.
    FetchPosition saved = save_position();
    g_fetch.current_operand = nullptr;
    bool saved_pattern = g_interp.pattern;
    g_interp.pattern = true;
    position_at_block(code);
    fetch();
    evaluate_assignment();
    StackEntry* entry = pop();
    int truth = entry ? cell_truth(entry->cell) : 0;
    if (entry) release_entry(entry);
    g_interp.pattern = saved_pattern;
    restore_position(saved);
    return truth;
}

int match_group(CompiledRegex* regex) {
    const char* text = cell_to_string(field_cell(0));
    MatchResult result;
    // A null regex counts as no match, so the last match is cleared and NG becomes 0.
    MatchResult* found =
        regex ? match_string(regex, cell_truth(builtin_cell(VAR_LONGEST_EXP)) != 0, true, text,
                             text, cell_truth(builtin_cell(VAR_IGNORECASE)) != 0, &result)
              : nullptr;
    set_last_match(text, found);
    int number = found ? static_cast<int>(found->accept_value) : 0;
    set_cell_integer(builtin_cell(VAR_NG), number);
    return number;
}

// ---------------------------------------------------------------------------
// Statement trace

namespace {

// A number or character in TRACE selects all keywords or none, by being non-zero. A string must
// equal the keyword exactly, so "while" traces while statements alone, and a regex selects the
// keywords it matches.
bool trace_selects(const char* keyword) {
    ValueCell* trace = builtin_cell(VAR_TRACE);
    switch (trace->type) {
        case CELL_EMPTY:
            return false;
        case CELL_INTEGER:
            return trace->value.integer != 0;
        case CELL_CHAR:
            return trace->value.character != 0;
        case CELL_INT_STRING:
            return cell_to_int(trace) != 0;
        case CELL_FLOAT_STRING:
        case CELL_DOUBLE:
            return cell_to_double(trace) != 0.0;
        case CELL_STRING:
            return std::strcmp(trace->value.string, keyword) == 0;
        case CELL_REGEX: {
            bool temporary = false;
            CompiledRegex* regex = cell_regex(trace, false, &temporary);
            MatchResult result;
            bool found =
                regex &&
                match_string(regex, cell_truth(builtin_cell(VAR_LONGEST_EXP)) != 0, false, keyword,
                             keyword, cell_truth(builtin_cell(VAR_IGNORECASE)) != 0, &result);
            // A regex that cell_regex reports as temporary is released here, after the match has
            // used it.
            if (temporary && regex) release_regex(regex);
            return found;
        }
        default:
            return false;
    }
}

void write_trace(const char* keyword, const char* value) {
    // Pending program output is flushed first, so that the trace on stderr appears after the
    // output that preceded it.
    if (g_errors.flush_output) g_errors.flush_output();
    std::fprintf(stderr, "Stmt Trace: %s\nStmt Value: %s\n", keyword, value ? value : "");
    std::fprintf(stderr, "Action File: %s\n", g_errors.action_file ? g_errors.action_file() : "");
    long line = g_errors.action_line ? g_errors.action_line() : 0;
    if (line != 0) std::fprintf(stderr, "Action File Line: %ld\n", line);
    const char* scanning = g_errors.scanning_file ? g_errors.scanning_file() : nullptr;
    if (scanning) std::fprintf(stderr, "Scanning File: %s\n", scanning);
    unsigned long records = g_errors.record_count ? g_errors.record_count() : 0;
    if (records != 0) std::fprintf(stderr, "Record: %lu\n", records);
    std::fflush(stderr);
}

}  // namespace

void trace_statement(const char* keyword, ValueCell* value) {
    ValueCell* trace = builtin_cell(VAR_TRACE);
    if (trace->type == CELL_EMPTY || (trace->type == CELL_INTEGER && trace->value.integer == 0))
        return;
    if (!trace_selects(keyword)) return;
    // The value is converted to text only once the keyword is known to be selected, which spares
    // the work for untraced statements.
    write_trace(keyword, value ? cell_to_string(value) : "");
}

void trace_text(const char* keyword, const char* value) {
    ValueCell* trace = builtin_cell(VAR_TRACE);
    if (trace->type == CELL_EMPTY || (trace->type == CELL_INTEGER && trace->value.integer == 0))
        return;
    if (!trace_selects(keyword)) return;
    write_trace(keyword, value);
}

void reset_interp() {
    g_interp.run_control = RUN_NONE;
    g_interp.break_set = g_interp.continue_set = g_interp.return_set = false;
    // The value of a return that no call has taken is released before the pointer is cleared.
    if (g_interp.return_value) release_entry(g_interp.return_value);
    g_interp.return_value = nullptr;
    g_interp.pattern = g_interp.no_implicit_match = false;
    g_interp.exit_code = 0;
    g_interp.depth = 0;
    g_interp.sw = SwitchState{};
    clear_last_match();
}
