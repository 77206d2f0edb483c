// The statement compiler: statement headers with their block numbers and
// lengths, bodies moved out of line into code blocks of their own, the
// context flags (loop, switch, case list, do-while, function) and the local
// frames of `local` statements.
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "compiler/compiler_internal.h"
#include "compiler/lint.h"
#include "interp/program.h"
#include "values/variables.h"

namespace {

uint8_t tok() {
    return g_compiler.last_token;
}
uint8_t next(bool regex_allowed) {
    return next_token(regex_allowed);
}

// Reserves `bytes` of operand space right after the current token.
int32_t reserve(int bytes) {
    // The field is returned as an offset. compile_code_block compiles a body in the same buffer
    // and then copies the outer bytes back to their old offsets, so a field reserved before a body
    // can still be patched after it.
    int32_t field = g_compiler.write_pos;
    for (int i = 0; i < bytes; ++i) emit_byte(0);
    return field;
}

void patch(int32_t at, int32_t value) {
    write_i32(g_compiler.code + at, value);
}

// Before a "}", or before a token that opens a later line, the ";" is missing
// at the end of the statement, not at that token (5540, or 5370 after a
// "do - while").
void missing_semicolon(unsigned number = 5540) {
    g_compiler.caret_at_previous_end = tok() == OP_RBRACE || token_starts_later_line();
    report_error(number);
}

// "NF++;" or "NF--;" alone: NF changes but the record is not rebuilt.
void check_nf_postfix(int32_t start) {
    const CompilerState& s = g_compiler;
    const uint8_t* code = s.code + start;
    if (tok() != OP_SEMI || s.last_token_start - start != 6) return;
    if (code[0] != OP_GLOBAL || read_i32(code + 1) != VAR_NF) return;
    if (code[5] == OP_INCR || code[5] == OP_DECR) lint_nf_postfix(code[5] == OP_INCR);
}

// Compiles an expression list and drops its kind.
void expression() {
    compile_expression_list();
    scan_pop();
}

// Holds off splitting for the duration of a header whose fields are patched.
struct SplitHold {
    bool saved;
    SplitHold() : saved(g_compiler.split_hold) { g_compiler.split_hold = true; }
    ~SplitHold() { g_compiler.split_hold = saved; }
    SplitHold(const SplitHold&) = delete;
    SplitHold& operator=(const SplitHold&) = delete;
};

void compile_if() {
    CompilerState& s = g_compiler;
    int32_t then_block = new_block_number();
    // Bytes 0-3 take the number of the then block and bytes 4-7 that of the else block, which stay
    // 0 when no `else` follows.
    int32_t field = reserve(8);
    patch(field, then_block);
    {
        SplitHold hold;
        if (next(true) != OP_LPAREN) report_error(5310);
        next(true);
        expression();
    }
    if (tok() != OP_RPAREN) report_error(5320);
    emit_byte(OP_END_HEADER);
    compile_code_block(then_block, false);
    if (tok() == OP_ELSE) {
        // The cut has to come before compile_code_block, which saves the outer code up to
        // write_pos and would carry the `else` token along.
        s.write_pos = s.last_token_start;  // `else` itself is not kept
        int32_t else_block = new_block_number();
        patch(field + 4, else_block);
        compile_code_block(else_block, false);
    }
}

void compile_while() {
    CompilerState& s = g_compiler;
    // A `while` that begins a statement can also arrive as OP_DO_WHILE, as in `do while (x) ...`.
    // Its opcode is already in the buffer, so it is overwritten in place.
    s.code[s.last_token_start] = OP_WHILE;
    bool in_loop = s.in_loop, do_waits = s.do_waits_while;
    s.in_loop = true;
    s.do_waits_while = false;
    int32_t body = new_block_number();
    patch(reserve(4), body);
    {
        SplitHold hold;
        if (next(true) != OP_LPAREN) report_error(4010);
        next(true);
        expression();
    }
    if (tok() != OP_RPAREN) report_error(5330);
    emit_byte(OP_END_HEADER);
    compile_code_block(body, false);
    s.in_loop = in_loop;
    s.do_waits_while = do_waits;
}

void compile_do() {
    CompilerState& s = g_compiler;
    bool in_loop = s.in_loop, do_waits = s.do_waits_while;
    s.in_loop = true;
    s.do_waits_while = true;
    int32_t body = new_block_number();
    int32_t field = reserve(8);
    patch(field, body);
    compile_code_block(body, false);
    s.do_waits_while = do_waits;
    if (tok() != OP_DO_WHILE) report_error(5340);
    {
        SplitHold hold;
        if (next(true) != OP_LPAREN) report_error(5350);
        next(true);
        expression();
        if (tok() != OP_RPAREN) report_error(5360);
        patch(field + 4, s.write_pos - (field + 8));
        next(true);
    }
    if (tok() != OP_SEMI) missing_semicolon(5370);
    s.in_loop = in_loop;
}

void compile_for() {
    CompilerState& s = g_compiler;
    bool in_loop = s.in_loop;
    s.in_loop = true;
    // Byte 0 tells the form, bytes 1-4 the body block and bytes 5-8 the length of the header
    // through its `)`. The form is changed once a `;` follows the first part.
    int32_t field = reserve(9);
    s.code[field] = FOR_IN_ARRAY;
    int32_t body = new_block_number();
    patch(field + 1, body);
    {
        SplitHold hold;
        if (next(true) != OP_LPAREN) report_error(5380);
        // Cleared right before the first part, so that the test for the `in` form does not see
        // what an earlier expression left.
        s.in_seen = false;
        s.in_left_variable = false;
        if (next(true) != OP_SEMI) expression();
        if (tok() == OP_SEMI) {
            s.code[field] = FOR_THREE_PART;
            if (next(true) != OP_SEMI) expression();
            if (tok() != OP_SEMI) report_error(5390);
            if (next(true) != OP_RPAREN) expression();
            if (tok() != OP_RPAREN) report_error(5400);
        } else if (tok() == OP_RPAREN && s.in_seen) {
            if (!s.in_left_variable) report_error(5410);
        } else {
            report_error(5420);
        }
        patch(field + 5, s.write_pos - (field + 9));
    }
    emit_byte(OP_END_HEADER);
    compile_code_block(body, false);
    s.in_loop = in_loop;
}

void compile_switch() {
    CompilerState& s = g_compiler;
    int32_t body = new_block_number();
    int32_t field = reserve(8);
    patch(field, body);
    {
        SplitHold hold;
        if (next(true) != OP_LPAREN) report_error(4020);
        next(true);
        expression();
    }
    if (tok() != OP_RPAREN) report_error(5470);
    patch(field + 4, s.write_pos - (field + 8));
    emit_byte(OP_END_HEADER);
    bool in_switch = s.in_switch, default_seen = s.default_seen, in_case = s.in_case_list,
         labels = s.case_labels_may_follow;
    // A switch inside a label body starts with its own default and its own label list. in_loop is
    // left alone, so `continue` is still accepted in a switch that stands in a loop.
    s.in_switch = true;
    s.default_seen = false;
    s.in_case_list = false;
    s.case_labels_may_follow = false;
    compile_code_block(body, false);
    s.in_switch = in_switch;
    s.default_seen = default_seen;
    s.in_case_list = in_case;
    s.case_labels_may_follow = labels;
}

// The labels of a switch body, each with its statements as a block.
void compile_labels() {
    CompilerState& s = g_compiler;
    bool in_case = s.in_case_list;
    s.in_case_list = true;
    do {
        bool is_default = tok() == OP_DEFAULT;
        int32_t field = reserve(8);
        if (is_default) {
            if (s.default_seen) report_error(5490);
            s.default_seen = true;
        }
        {
            SplitHold hold;
            next(true);
            if (!is_default) expression();
        }
        if (tok() != OP_COLON) report_error(5500);
        patch(field + 4, s.write_pos - (field + 8));
        emit_byte(OP_END_HEADER);
        // Number 0 lets compile_code_block take a number only if the label has statements: in
        // `case 1: case 2: x` the field of case 1 becomes 0. Further labels join this list only
        // where case_labels_may_follow is set, which compile_braces does inside a switch.
        patch(field, compile_code_block(0, true));
    } while (s.case_labels_may_follow && (tok() == OP_CASE || tok() == OP_DEFAULT));
    s.in_case_list = in_case;
}

void compile_local() {
    CompilerState& s = g_compiler;
    if (g_variables.local_list_count >= MAX_LOCAL_LISTS) report_error(5450);
    if (int(s.frames.size()) >= MAX_FRAMES) report_error(5450);
    int list = new_local_list();
    int32_t field = reserve(8);
    patch(field, list);
    int declaring = s.declaring, declaring_list = s.declaring_list,
        declaring_level = s.declaring_level, declared = s.declared_count;
    s.declaring = 1;
    s.declaring_list = list;
    // The index the new list gets when it is pushed at the end; until then the stack holds only
    // the surrounding frames.
    s.declaring_level = int(s.frames.size());
    s.declared_count = 0;
    {
        SplitHold hold;
        if (next(true) != OP_SEMI) expression();
        if (s.declared_count == 0) report_error(5460);
        patch(field + 4, local_list_size(list) + 1);
    }
    s.declaring = declaring;
    s.declaring_list = declaring_list;
    s.declaring_level = declaring_level;
    s.declared_count = declared;
    // The frame lasts until the enclosing compile_braces cuts the stack back to the depth it had
    // at its opening brace.
    s.frames.push_back(list);
}

void compile_braces(bool caller_takes_brace) {
    CompilerState& s = g_compiler;
    bool do_waits = s.do_waits_while, labels = s.case_labels_may_follow;
    size_t depth = s.frames.size();
    s.do_waits_while = false;
    s.case_labels_may_follow = s.in_switch;
    next(true);
    while (tok() != OP_RBRACE) {
        // Text run by `execute` ends without a closing brace.
        if (tok() == OP_END) report_error(5788);
        // A label inside nested braces of a label body starts a list of its own.
        if ((tok() == OP_CASE || tok() == OP_DEFAULT) && s.in_case_list)
            compile_labels();
        else
            compile_statement(false);
    }
    // The flags are restored before the token after the `}` is read: in `do { ... } while (c);`
    // that `while` has to be read under the flag of the do.
    s.do_waits_while = do_waits;
    s.case_labels_may_follow = labels;
    s.frames.resize(depth);
    if (!caller_takes_brace) next(true);
}

}  // namespace

uint8_t compile_statement(bool caller_takes_brace) {
    CompilerState& s = g_compiler;
    enter_nesting();
    maybe_close_piece_before_token();
    int depth = s.scan_depth;
    bool needs_semicolon = true;
    switch (tok()) {
        case OP_LBRACE:
            compile_braces(caller_takes_brace);
            needs_semicolon = false;
            break;
        case OP_BREAK:
        case OP_CONTINUE:
            if (!s.in_loop && !(tok() == OP_BREAK && s.in_switch)) report_error(5430);
            next(true);
            break;
        case OP_CASE:
        case OP_DEFAULT:
            if (!s.in_switch) report_error(5480);
            if (!s.in_case_list) compile_labels();
            needs_semicolon = false;
            break;
        case OP_NEXT:
        case OP_ENDFILE:
        case OP_CYCLE:
            next(true);
            break;
        case OP_RETURN:
            if (!s.in_function) report_error(5440);
            [[fallthrough]];
        case OP_EXIT: {
            uint8_t t = next(true);
            if (t != OP_SEMI && t != OP_RBRACE && t != OP_END) expression();
            break;
        }
        case OP_DELETE:
            next(true);
            compile_unary();
            if (!is_variable_kind(scan_pop())) report_error(5510);
            break;
        case OP_DELETEA:
            next(true);
            compile_unary();
            if (s.last_subscripts > 0) report_error(5520);
            if (!is_variable_kind(scan_pop())) report_error(5530);
            break;
        case OP_DO:
            compile_do();
            break;
        case OP_FOR:
            compile_for();
            needs_semicolon = false;
            break;
        case OP_IF:
            compile_if();
            needs_semicolon = false;
            break;
        case OP_LOCAL_DECL:
            compile_local();
            break;
        case OP_SWITCH:
            compile_switch();
            needs_semicolon = false;
            break;
        case OP_WHILE:
        case OP_DO_WHILE:
            compile_while();
            needs_semicolon = false;
            break;
        case OP_SEMI:
        case OP_END:
            break;
        default: {
            int32_t start = s.last_token_start;
            expression();
            if (g_lint.on) check_nf_postfix(start);
            break;
        }
    }
    s.scan_depth = depth;
    if (needs_semicolon) {
        if (tok() == OP_SEMI)
            next(true);
        else if (!(tok() == OP_END && s.end_ends_statement))
            missing_semicolon();
    }
    leave_nesting();
    return tok();
}

int32_t compile_code_block(int32_t number, bool label_body) {
    CompilerState& s = g_compiler;
    BlockState saved;
    // The body is compiled in the same buffer from offset 0, so the outer bytes are copied out
    // first. The swap likewise sets the outer pieces aside while the body collects its own.
    saved.code.assign(s.code, s.code + s.write_pos);
    saved.pieces.swap(s.pieces);
    saved.last_token_start = s.last_token_start;
    bool hold = s.split_hold;
    s.split_hold = false;
    s.write_pos = 0;
    s.last_token_start = 0;
    s.token_prefix_start = 0;

    next(true);
    // The end of text run by `execute` ends a statement, so it would pass
    // for an empty body where one is still due (inside a label body, or right
    // after the head of if, while, for or do): the text is cut short.
    bool cut_short_ends = s.end_ends_statement;
    if (label_body) {
        while (tok() != OP_RBRACE && tok() != OP_CASE && tok() != OP_DEFAULT) {
            if (cut_short_ends && tok() == OP_END) report_error(5788);
            compile_statement(false);
        }
    } else {
        if (cut_short_ends && tok() == OP_END) report_error(5788);
        compile_statement(false);
    }

    // The token after the statement, with the line marks just before it,
    // belongs to the surrounding code.
    int32_t prefix = s.token_prefix_start;
    std::vector<uint8_t> token(s.code + prefix, s.code + s.write_pos);
    int32_t token_offset = s.last_token_start - prefix;
    // A prefix of 0 alone does not prove the body empty, since earlier statements may already have
    // been split off into pieces. Only label bodies may end up without a block.
    bool empty = label_body && s.pieces.empty() && prefix == 0;
    if (!empty) {
        if (number == 0) number = new_block_number();
        // Must run before the outer pieces and bytes are put back below, because the body still
        // lies in the shared buffer.
        store_code_block(number, make_block_from_buffer(prefix));
    } else {
        number = 0;
    }
    s.pieces.swap(saved.pieces);
    std::memcpy(s.code, saved.code.data(), saved.code.size());
    s.write_pos = int32_t(saved.code.size());
    s.token_prefix_start = s.write_pos;
    s.last_token_start = s.write_pos + token_offset;
    ensure_room(int(token.size()));
    if (!token.empty()) std::memcpy(s.code + s.write_pos, token.data(), token.size());
    s.write_pos += int32_t(token.size());
    s.split_hold = hold;
    return number;
}
