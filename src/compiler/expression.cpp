// The expression compiler: checks the grammar of expressions on the codes
// the scanner returns, keeps the kind of every parsed operand on the scan
// stack, and adds the offsets of &&, || and ?: and the length markers of
// deferred built-in arguments. The code is not reordered.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "compiler/compiler_internal.h"
#include "compiler/lint.h"
#include "interp/program.h"

// ---------------------------------------------------------------------------
// Scan stack

void scan_push(uint8_t kind) {
    CompilerState& s = g_compiler;
    // Valid slots run from 0 to SCAN_STACK_SIZE - 1, and scan_depth is both the entry count and
    // the next free slot, so a full stack must be reported before the store.
    if (s.scan_depth >= SCAN_STACK_SIZE) report_error(5060);
    s.scan_stack[s.scan_depth++] = kind;
}

uint8_t scan_pop() {
    CompilerState& s = g_compiler;
    if (s.scan_depth <= 0) report_error(5070);
    return s.scan_stack[--s.scan_depth];
}

uint8_t scan_top() {
    CompilerState& s = g_compiler;
    if (s.scan_depth <= 0) report_error(5070);
    return s.scan_stack[s.scan_depth - 1];
}

// Counts first and tests afterwards, so exactly MAX_NESTING levels are accepted. The limit bounds
// the compiler's own recursion, which follows the nesting of the source text.
void enter_nesting() {
    if (++g_compiler.nesting > MAX_NESTING) report_error(5060);
}

namespace {

// Ties one level of nesting to a scope, so early returns and exceptions also give the level back.
// Copying is deleted because a copy would leave twice for one entry.
struct Nesting {
    Nesting() { enter_nesting(); }
    ~Nesting() { leave_nesting(); }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

uint8_t tok() {
    return g_compiler.last_token;
}
// Pass true where an operand may start and false after a complete operand. In the second case a
// "/" must be read as division, not as the start of a regular expression.
uint8_t next(bool regex_allowed) {
    return next_token(regex_allowed);
}

// Pops both operands of a binary operator and pushes the result kind.
void binary_result(uint8_t kind) {
    scan_pop();
    scan_pop();
    scan_push(kind);
}

// A local of the function's own frame (a parameter) used as an array.
void mark_array_parameter(int32_t token_start) {
    CompilerState& s = g_compiler;
    if (!s.in_function || s.function < 0) return;
    const uint8_t* p = s.code + token_start;
    // The instruction is the code byte, a 4-byte frame number at p + 1 and a 4-byte position at p
    // + 5. Frame 0 is the function's own; other frames are left alone.
    if (p[0] != OP_LOCAL || read_i32(p + 1) != 0) return;
    UserFunction& f = g_program.functions[s.function];
    int32_t position = read_i32(p + 5);
    if (position >= 0 && position < f.param_count && f.array_flags) f.array_flags[position] = 1;
}

void compile_conditional();

// Levels 6 to 16 (left-associative binary operators), indexed from the
// loosest. Each level's operators; the concatenation and membership levels
// are handled apart.
enum Level {
    // The order of the enumerators is the precedence. compile_level reaches the next tighter level
    // by adding 1, so a new level has to be inserted at its proper place.
    LEVEL_BITOR,
    LEVEL_BITXOR,
    LEVEL_BITAND,
    LEVEL_IN,
    LEVEL_MATCH,
    LEVEL_EQUALITY,
    LEVEL_RELATIONAL,
    LEVEL_SHIFT,
    LEVEL_CONCAT,
    LEVEL_ADDITIVE,
    LEVEL_MULTIPLICATIVE,
    LEVEL_POWER,
};

bool level_has(Level level, uint8_t t) {
    switch (level) {
        case LEVEL_BITOR:
            return t == OP_BITOR;
        case LEVEL_BITXOR:
            return t == OP_BITXOR;
        case LEVEL_BITAND:
            return t == OP_BITAND;
        case LEVEL_MATCH:
            return t == OP_MATCH || t == OP_NOMATCH;
        case LEVEL_EQUALITY:
            return t == OP_EQ || t == OP_NE;
        case LEVEL_RELATIONAL:
            return t == OP_LT || t == OP_LE || t == OP_GT || t == OP_GE;
        case LEVEL_SHIFT:
            return t == OP_SHL || t == OP_SHR;
        case LEVEL_ADDITIVE:
            return t == OP_ADD || t == OP_SUB;
        case LEVEL_MULTIPLICATIVE:
            return t == OP_MUL || t == OP_DIV || t == OP_MOD;
        // LEVEL_IN, LEVEL_CONCAT and LEVEL_POWER end here, but compile_level passes them to their
        // own functions before it asks.
        default:
            return false;
    }
}

void compile_level(Level level);

void compile_power() {
    compile_unary();
    if (tok() == OP_POW) {
        // Every further power operator is one more recursive call, so a long chain has to count as
        // nesting too.
        Nesting guard;
        next(true);
        compile_power();  // right-associative
        binary_result(OP_INTEGER);
    }
}

void compile_membership() {
    compile_level(LEVEL_MATCH);
    while (tok() == OP_IN) {
        // Read the left kind now: compile_unary pushes the right operand on top of it. In "a in b
        // in c" the second round sees the OP_INTEGER result of the first.
        bool left_variable = is_variable_kind(scan_top());
        next(true);
        int32_t start = g_compiler.last_token_start;
        compile_unary();
        if (!is_variable_kind(scan_top())) report_error(5230);
        mark_array_parameter(start);
        g_compiler.in_seen = true;
        g_compiler.in_left_variable = left_variable;
        binary_result(OP_INTEGER);
    }
}

void compile_concatenation() {
    CompilerState& s = g_compiler;
    compile_level(LEVEL_ADDITIVE);
    bool after_getline = s.plain_getline_last;
    bool first = true;
    while (begins_operand(tok())) {
        if (g_lint.on) {
            // A constant text opening the next line continues on purpose.
            if (tok() != OP_CONCAT && tok() != OP_STRING && tok() != OP_CHAR && !s.pattern_mode &&
                token_starts_later_line())
                lint_line_run_on();
            s.complement_after_operand = tok() == OP_COMPL;
        }
        if (tok() == OP_CONCAT) next(true);
        compile_level(LEVEL_ADDITIVE);
        // "getline x < file" reads no file: it compares.
        if (g_lint.on && first && after_getline && is_variable_kind(scan_top()) && tok() == OP_LT)
            lint_getline_redirection();
        first = false;
        binary_result(OP_STRING);
    }
}

// Whether ">", ">>" or "|" stands where a print list would be redirected:
// directly in a print list without parentheses, or right after print(...).
bool after_print_list(uint8_t op) {
    const CompilerState& s = g_compiler;
    if (op != OP_GT && op != OP_SHR && op != OP_BITOR) return false;
    return s.print_list_depth == s.group_depth || s.print_call_last;
}

// Whether the current token is the built-in getline (number 7), as after
// "cmd |", where a command pipe was meant.
bool getline_token() {
    return tok() == OP_BUILTIN && read_i32(g_compiler.code + g_compiler.last_token_start + 1) == 7;
}

// Whether the operand just compiled after ">", ">>" or "|" in a print list
// names a file or command: it ends the statement and is a text made by
// concatenation or, after ">" or ">>", a variable ("print > out;").
bool names_output(uint8_t op, bool named) {
    if (tok() != OP_SEMI && tok() != OP_RBRACE) return false;
    return scan_top() == OP_STRING || (named && op != OP_BITOR);
}

void compile_level(Level level) {
    if (level == LEVEL_POWER) return compile_power();
    if (level == LEVEL_IN) return compile_membership();
    if (level == LEVEL_CONCAT) return compile_concatenation();
    Level tighter = Level(level + 1);
    compile_level(tighter);
    while (level_has(level, tok())) {
        uint8_t op = tok();
        bool redirection_like = g_lint.on && after_print_list(op);
        next(true);
        // A file name or command after it was meant as a redirection.
        if (redirection_like && tok() == OP_STRING) {
            lint_print_redirection(op);
            redirection_like = false;
        }
        if (g_lint.on && op == OP_BITOR && getline_token()) lint_getline_pipe();
        bool named = tok() == OP_GLOBAL || tok() == OP_LOCAL;
        LintPlace operand = redirection_like ? lint_place_here() : LintPlace{};
        compile_level(tighter);
        if (redirection_like && names_output(op, named)) lint_print_redirection(op, &operand);
        binary_result(OP_INTEGER);
    }
}

// The first operator of a chain of && (or ||) gets an offset field to the
// token after the whole chain; the chain is kept in one piece.
void compile_chain(uint8_t op, void (*operand)()) {
    CompilerState& s = g_compiler;
    operand();
    if (tok() != op) return;
    // The scanner has already written the operator's code, so the field lands directly behind it.
    // A single operand without an operator returned above and gets no field.
    int32_t field = s.write_pos;
    emit_i32(0);
    // The old value is kept because chains nest: an inner chain that simply cleared the flag would
    // let the outer one be split, and its field offset would no longer hold.
    bool hold = s.split_hold;
    s.split_hold = true;
    while (tok() == op) {
        next(true);
        operand();
        binary_result(OP_INTEGER);
    }
    // The distance counts from the field itself, not from the operator. With the field at 20 and
    // the following token at 47, 27 is stored.
    write_i32(s.code + field, s.last_token_start - field);
    s.split_hold = hold;
}

void compile_logical_and() {
    compile_chain(OP_AND, [] { compile_level(LEVEL_BITOR); });
}

void compile_logical_or() {
    compile_chain(OP_OR, compile_logical_and);
}

void compile_conditional() {
    CompilerState& s = g_compiler;
    compile_logical_or();
    if (tok() != OP_COND) return;
    Nesting guard;
    // Two 4-byte fields follow the operator: the way to the false branch, then the way past the
    // whole expression. Both count from the first field. With it at 10, code after the colon at 31
    // and the next token at 50, they hold 21 and 40.
    int32_t field = s.write_pos;
    emit_i32(0);
    emit_i32(0);
    bool hold = s.split_hold;
    s.split_hold = true;
    next(true);
    compile_assignment();
    scan_pop();
    if (tok() != OP_COLON) report_error(5220);
    int32_t false_branch = s.write_pos;
    next(true);
    // Recursing here makes ?: right-associative, so "a ? b : c ? d : e" takes the second
    // conditional as the false branch of the first.
    compile_conditional();
    scan_pop();
    write_i32(s.code + field, false_branch - field);
    write_i32(s.code + field + 4, s.last_token_start - field);
    s.split_hold = hold;
    // Both branch kinds are gone by now; this drops the kind of the condition, which stayed below
    // them.
    scan_pop();
    scan_push(OP_INTEGER);
}

// ---------------------------------------------------------------------------
// Built-in calls

// Compiles one argument; a deferred one gets OP_CODE_ARG and its length.
void compile_argument(bool deferred) {
    CompilerState& s = g_compiler;
    if (!deferred) {
        compile_assignment();
        return;
    }
    // The argument's first token is already in the buffer, so it is moved up by 5 bytes: one for
    // OP_CODE_ARG and four for the length. last_token_start moves with it, because compile_unary
    // reads its operand from there.
    ensure_room(5);
    int32_t start = s.last_token_start;
    std::memmove(s.code + start + 5, s.code + start, s.write_pos - start);
    s.code[start] = OP_CODE_ARG;
    write_i32(s.code + start + 1, 0);
    s.write_pos += 5;
    s.last_token_start += 5;
    int32_t field = start + 1;
    bool hold = s.split_hold;
    s.split_hold = true;
    compile_assignment();
    // The length includes its own 4 bytes: a field at 13 and a next token at 40 give 27.
    write_i32(s.code + field, s.last_token_start - field);
    s.split_hold = hold;
}

int compile_arguments(const BuiltinDescriptor& d) {
    int count = 0;
    for (;;) {
        // Bit k of the mask defers argument k, so a mask of 5 defers the first and the third. The
        // test against 32 keeps the shift within the width of the mask.
        compile_argument(count < 32 && (d.deferred & (1u << count)) != 0);
        ++count;
        if (tok() != OP_COMMA) break;
        next(true);
    }
    return count;
}

bool argument_is_variable(int count, int k) {
    const CompilerState& s = g_compiler;
    // The arguments are the topmost entries, so this works only until they are popped. With a
    // depth of 7 and 3 arguments, argument 0 is in slot 4.
    return is_variable_kind(s.scan_stack[s.scan_depth - count + k]);
}

void check_variable_arguments(int n, int count) {
    switch (n) {
        case 7:  // getline
            if (count == 1 && !argument_is_variable(count, 0)) report_error(5140);
            break;
        case 8:  // fgetline
            if (count == 2 && !argument_is_variable(count, 1)) report_error(5130);
            break;
        case 24:  // split
            if (!argument_is_variable(count, 1)) report_error(5150);
            break;
        case 36:  // justify
            if (!argument_is_variable(count, 0)) report_error(5170);
            break;
        case 43:  // rotate
            if (!argument_is_variable(count, 0)) report_error(5160);
            break;
        case 62:
        case 63:  // pd_sym, ud_sym
            if (count == 2 && !argument_is_variable(count, 1)) report_error(5180);
            break;
        default:
            break;
    }
}

// Reports an error whose table message holds "%s" for a function name.
void report_with_name(unsigned number, const char* name) {
    const ErrorEntry* entry = find_error(number);
    char message[256];
    // Without a table entry the message is just the name, with severity 5. Long messages are cut
    // to fit the buffer.
    std::snprintf(message, sizeof message, entry ? entry->message : "%s", name);
    report_error(number, message, entry ? entry->severity : 5);
}

void compile_builtin_call(int32_t n) {
    if (n <= 0 || n > 65) report_error(5190);
    const BuiltinDescriptor& d = kBuiltins[n];
    CompilerState& s = g_compiler;
    int count = 0;
    bool parenthesised = tok() == OP_LPAREN;
    if (parenthesised) {
        ++s.group_depth;
        next(true);
        if (tok() != OP_RPAREN) count = compile_arguments(d);
        if (tok() != OP_RPAREN) report_error(5080);
        --s.group_depth;
        next(false);
    } else {
        if (!d.no_parens) report_with_name(5090, d.name);
        if (n <= 3) {
            uint8_t t = tok();
            int saved = s.print_list_depth;
            if (n != 2) s.print_list_depth = s.group_depth;
            if (t != OP_SEMI && t != OP_END && t != OP_RBRACE) count = compile_arguments(d);
            s.print_list_depth = saved;
        }
    }
    bool allowed =
        d.counts == 0 ? count >= d.minimum : count < 32 && (d.counts & (1u << count)) != 0;
    if (d.counts == 0 && !allowed) {
        if (n == 2) report_error(5100);
        if (n == 4) report_error(5120);
        report_error(5110);
    }
    if (allowed) check_variable_arguments(n, count);
    for (int i = 0; i < count; ++i) scan_pop();
    if (!allowed) report_with_name(5200, d.name);
    s.print_call_last = (n == 1 || n == 3) && parenthesised;
    scan_push(d.variable_result ? OP_GLOBAL : OP_INTEGER);
}

// Subscripts after a variable: one expression list per bracket pair.
void compile_subscripts(int32_t operand_start) {
    CompilerState& s = g_compiler;
    if (!is_variable_kind(scan_top())) report_error(5270);
    mark_array_parameter(operand_start);
    int groups = 0;
    while (tok() == OP_LBRACKET) {
        ++s.group_depth;
        next(true);
        if (tok() == OP_RBRACKET) report_error(5280);
        compile_assignment();
        if (g_lint.on && tok() == OP_COMMA) lint_subscript_comma();
        compile_list_rest();
        scan_pop();
        if (tok() != OP_RBRACKET) report_error(5290);
        --s.group_depth;
        next(false);
        ++groups;
    }
    s.last_subscripts = groups;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

void compile_unary() {
    CompilerState& s = g_compiler;
    Nesting guard;
    uint8_t t = tok();
    int32_t start = s.last_token_start;
    s.last_subscripts = 0;
    bool complement_after_operand = s.complement_after_operand;
    s.complement_after_operand = false;
    s.plain_getline_last = false;
    s.print_call_last = false;
    switch (t) {
        case OP_GLOBAL:
            if (g_lint.on) {
                // A name directly before "(" is meant as a call.
                std::string name = s.name;
                SourcePosition name_end = s.token_end;
                LintPlace place = lint_place_here();
                next(false);
                if (tok() == OP_LPAREN && name_end.line == s.token_start.line &&
                    name_end.column == s.token_start.column)
                    lint_note_call_like(name.c_str(), place);
                scan_push(t);
                break;
            }
            [[fallthrough]];
        case OP_STRING:
        case OP_REGEX:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_LOCAL:
            scan_push(t);
            next(false);
            break;
        case OP_FIELD:
        case OP_GROUP_REF:
            next(false);
            compile_unary();
            scan_pop();
            scan_push(OP_GLOBAL);
            break;
        case OP_BUILTIN: {
            int32_t n = read_i32(s.code + start + 1);
            // print, fprint and printf take operands without parentheses, so
            // a "/" after them starts a regular expression.
            next(n >= 1 && n <= 3);
            bool parenthesised = tok() == OP_LPAREN;
            compile_builtin_call(n);
            if (n == 7 && !parenthesised && g_lint.on) {
                if (tok() == OP_LT) lint_getline_redirection();
                s.plain_getline_last = true;
            }
            break;
        }
        case OP_LPAREN:
            ++s.group_depth;
            next(true);
            if (tok() == OP_RPAREN) {
                scan_push(OP_INTEGER);
            } else {
                compile_expression_list();
                if (tok() != OP_RPAREN) report_error(5240);
            }
            --s.group_depth;
            next(false);
            break;
        case OP_COMPL:
            next(true);
            if (g_lint.on && (tok() == OP_REGEX || complement_after_operand))
                lint_complement(tok() == OP_REGEX);
            compile_unary();
            scan_pop();
            scan_push(OP_INTEGER);
            break;
        case OP_ADD:
        case OP_SUB:
        case OP_NOT:
            next(true);
            compile_unary();
            scan_pop();
            scan_push(OP_INTEGER);
            break;
        case OP_INCR:
        case OP_DECR:
            next(false);
            compile_unary();
            if (!is_variable_kind(scan_top())) report_error(5250);
            break;
        case OP_SEMI:
        case OP_END:
            return;
        default:
            report_error(5260);
    }
    if (tok() == OP_LBRACKET) compile_subscripts(start);
    if (tok() == OP_INCR || tok() == OP_DECR) {
        if (!is_variable_kind(scan_top())) report_error(5300);
        next(true);
    }
}

void compile_assignment() {
    CompilerState& s = g_compiler;
    Nesting guard;
    compile_conditional();
    if (tok() != OP_ASSIGN && tok() != OP_ASSIGN_OP) return;
    int declaring = s.declaring;
    s.declaring = 0;
    SourcePosition assignment_at = s.token_start;
    next(true);
    compile_assignment();
    s.declaring = declaring;
    scan_pop();
    if (!is_variable_kind(scan_top())) {
        s.caret_at = assignment_at;  // the "=" whose left side is no variable
        report_error(5210);
    }
}

// The expressions after the first of a list, each after its comma.
void compile_list_rest() {
    while (tok() == OP_COMMA) {
        next(true);
        scan_pop();
        compile_assignment();
    }
}

void compile_expression_list() {
    compile_assignment();
    compile_list_rest();
}
