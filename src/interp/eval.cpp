// The expression evaluator. The code of an expression is its tokens in
// source order; this file parses them again with the compiler's ladder:
// levels 1-5 have a routine each, the binary levels 6-17 are parsed by
// precedence climbing (the same grouping as one routine per level, with fewer
// native frames per nesting), level 18 is evaluate_primary.
#include "interp/eval.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "interp/calls.h"
#include "interp/dispatch.h"
#include "interp/eval_ops.h"
#include "interp/exec.h"
#include "interp/exec_form.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "io/fields.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/lint_hooks.h"
#include "values/value_cell.h"
#include "values/variables.h"

// The evaluator's routines stay within this file, where the compiler can
// fold them into their callers; the execution form reaches the ones it
// shares through the eval_ops functions at the end.
namespace {

using eval_ops::bare_regex_rule_applies;

void token_assignment();
void token_expression_list();
void token_primary();
LookupResult token_lookup();
void postfix_apply(int op);
void assignment_apply(int op);
void push_group(StackEntry* index);
void unary_apply(int op, bool minus_constant);
void prefix_apply(int op);
void subscripts_apply(HeldEntry& held, int n);
void match_operands(int op, HeldEntry& held_left);
void membership_apply(StackEntry* key, const LookupResult& found);

inline uint8_t current() {
    return g_fetch.current_code;
}

// Pushes the operand made by the last fetch and reads on.
void push_current_operand() {
    StackEntry* entry = g_fetch.current_operand;
    g_fetch.current_operand = nullptr;
    push(entry);
    fetch();
}

// Room for `levels` more levels of nesting, with a margin of native stack:
// a short cut past those levels cannot then skip an overflow the long way
// would report.
inline bool nesting_room(int levels) {
    constexpr std::uintptr_t kFrameMargin = 4096;
    return g_interp.depth + levels <= EVAL_DEPTH_LIMIT &&
           reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) >=
               g_calls.stack_floor + kFrameMargin;
}

// An operand the fetch has made (a constant or a variable) that the next
// instruction ends: no subscript, operator or postfix follows, and no
// bare-regex rule applies, so the whole expression is that operand. The
// nesting it would have gone through must stay within bounds, or the long
// way reports the overflow as before.
inline bool lone_operand_ahead() {
    switch (g_fetch.current_code) {
        case OP_STRING:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_LOCAL:
        case OP_REGEX:
        case OP_GLOBAL:
            break;
        default:
            return false;
    }
    switch (*g_fetch.read_position) {
        case OP_COMMA:
        case OP_RPAREN:
        case OP_RBRACKET:
        case OP_SEMI:
            break;
        default:
            return false;
    }
    return !bare_regex_rule_applies() && nesting_room(2);
}

// Size of a constant or variable operand that can stand as the index of a
// field (`$3`, `$i`), 0 for any other code.
inline int field_index_size(uint8_t code) {
    switch (code) {
        case OP_INTEGER:
        case OP_GLOBAL:
            return 5;
        case OP_LOCAL:
            return 9;
        default:
            return 0;
    }
}

// At OP_FIELD: `$` of a lone constant or variable that a comma, closing
// parenthesis or bracket, or semicolon ends, so that the whole expression
// is that field and the levels above the primary have nothing to do. The
// nesting they would have gone through must stay within bounds. Returns the
// code that ends it, or 0.
inline uint8_t lone_field_end() {
    if (g_fetch.current_code != OP_FIELD) return 0;
    const uint8_t* p = g_fetch.read_position;
    int size = field_index_size(p[0]);
    if (size == 0) return 0;
    uint8_t end = p[size];
    switch (end) {
        case OP_COMMA:
        case OP_RPAREN:
        case OP_RBRACKET:
        case OP_SEMI:
            break;
        default:
            return 0;
    }
    return nesting_room(3) ? end : 0;
}

StackEntry* push_integer(int32_t value) {
    StackEntry* entry = new_temp_entry();
    set_cell_integer(entry->cell, value);
    push(entry);
    return entry;
}

inline bool entry_is_whole_array(const StackEntry* entry) {
    return entry->subscript_count == 0 && is_whole_array(entry->cell);
}

AssignSide side_of(const StackEntry* entry) {
    return AssignSide{entry->cell, entry->base_cell, entry->subscript_count};
}

// A temporary holding a copy of the entry's value (a whole array copied with
// its elements); the entry is released.
StackEntry* detach_copy(StackEntry* entry) {
    if (!entry->cell->name) return entry;
    StackEntry* copy = new_temp_entry();
    if (entry_is_whole_array(entry)) {
        assign_cells(0, side_of(copy), side_of(entry), true);
    } else {
        copy_value(copy->cell, entry->cell);
    }
    release_entry(entry);
    return copy;
}

// ---------------------------------------------------------------------------
// Arithmetic

// A value as make_numeric would leave it, read without changing the cell.
struct Numeric {
    uint8_t type;
    int32_t integer;
    double number;
    unsigned char character;
    const CellValue* raw;  // the original value for non-numeric texts
    const ValueCell* cell;
};

Numeric numeric_view(const ValueCell* cell) {
    Numeric n{cell->type, 0, 0.0, 0, &cell->value, cell};
    switch (cell->type) {
        case CELL_EMPTY:
            n.type = CELL_INTEGER;
            break;
        case CELL_REGEX:
        case CELL_STRING: {
            NumericReading r;
            read_numeric_text(cell_to_string(cell), &r);
            if (r.kind == 1 || r.kind == 2) {
                n.type = CELL_DOUBLE;
                n.number = r.number;
            } else if (r.kind != 0) {
                n.type = CELL_INTEGER;
                n.integer = r.integer;
            }
            break;
        }
        case CELL_INT_STRING: {
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            if (r.kind == 1 || r.kind == 2) {
                // A decimal beyond 32 bits keeps its value, as make_numeric does.
                n.type = CELL_DOUBLE;
                n.number = r.number;
            } else {
                n.type = CELL_INTEGER;
                n.integer = r.field_integer;
            }
            break;
        }
        case CELL_FLOAT_STRING: {
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            n.type = CELL_DOUBLE;
            n.number = r.number;
            break;
        }
        case CELL_CHAR:
            if (cell->value.character >= '0' && cell->value.character <= '9') {
                n.type = CELL_INTEGER;
                n.integer = cell->value.character - '0';
            } else {
                n.character = cell->value.character;
            }
            break;
        case CELL_INTEGER:
            n.integer = cell->value.integer;
            break;
        case CELL_DOUBLE:
            n.number = cell->value.number;
            break;
    }
    return n;
}

int32_t numeric_integer(const Numeric& n) {
    switch (n.type) {
        case CELL_INTEGER:
            return n.integer;
        case CELL_DOUBLE:
            return double_to_int32(n.number);
        case CELL_CHAR:
            return n.character;
        default:
            return 0;  // a text that is not a number
    }
}

double numeric_double(const Numeric& n) {
    switch (n.type) {
        case CELL_INTEGER:
            return n.integer;
        case CELL_DOUBLE:
            return n.number;
        case CELL_CHAR:
            return n.character;
        default:
            return 0.0;
    }
}

unsigned char numeric_char(const Numeric& n) {
    switch (n.type) {
        case CELL_CHAR:
            return n.character;
        case CELL_INTEGER:
            return static_cast<unsigned char>(n.integer);
        case CELL_DOUBLE:
            return static_cast<unsigned char>(double_to_int32(n.number));
        default:
            return cell_to_char(n.cell);
    }
}

// The result of an operation on numbers: an integer, or a double (the
// double operations, and an integer operation whose exact result leaves the
// 32-bit range).
struct NumberResult {
    bool integer;
    int32_t i;
    double d;
};

inline NumberResult integer_result(int32_t value) {
    return NumberResult{true, value, 0.0};
}

inline NumberResult double_result(double value) {
    return NumberResult{false, 0, value};
}

// An exact 64-bit value: an integer where it fits in 32 bits.
inline NumberResult wide_result(int64_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX)
        return integer_result(static_cast<int32_t>(value));
    return double_result(static_cast<double>(value));
}

// a ^ b for integers: exact by squaring while the value fits in 64 bits,
// else the double power; a fraction (a negative exponent) truncates toward
// zero. A power without a finite value (0 ^ -1) gives 0.
[[gnu::noinline]] NumberResult integer_power(int32_t a, int32_t b) {
    if (b >= 0) {
        int64_t result = 1;
        int64_t base = a;
        bool overflow = false;
        for (uint32_t e = static_cast<uint32_t>(b); e != 0 && !overflow;) {
            if (e & 1) overflow = __builtin_mul_overflow(result, base, &result);
            e >>= 1;
            if (e != 0 && !overflow) overflow = __builtin_mul_overflow(base, base, &base);
        }
        if (!overflow) return wide_result(result);
    }
    double t = std::trunc(std::pow(static_cast<double>(a), static_cast<double>(b)));
    if (t >= -2147483648.0 && t <= 2147483647.0) return integer_result(static_cast<int32_t>(t));
    if (std::isfinite(t)) return double_result(t);
    return integer_result(double_to_int32(t));
}

// The bit operators and shifts: 32-bit in, 32-bit out.
int32_t bit_operation(int op, int32_t a, int32_t b) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (op) {
        case OP_SHL:
            return ub > 31 ? 0 : static_cast<int32_t>(ua << ub);
        case OP_SHR:
            return ub > 31 ? 0 : static_cast<int32_t>(ua >> ub);
        case OP_BITAND:
            return a & b;
        case OP_BITXOR:
            return a ^ b;
        case OP_BITOR:
            return a | b;
        default:
            return a;
    }
}

// a op b for two integers. The sum, difference, product and power are
// exact: a result beyond 32 bits becomes the double of its value (and so
// does the one quotient that overflows, INT32_MIN / -1).
inline NumberResult integer_operation(int op, int32_t a, int32_t b) {
    int32_t r;
    switch (op) {
        case OP_MUL:
            if (!__builtin_mul_overflow(a, b, &r)) return integer_result(r);
            return double_result(static_cast<double>(static_cast<int64_t>(a) * b));
        case OP_ADD:
            if (!__builtin_add_overflow(a, b, &r)) return integer_result(r);
            return double_result(static_cast<double>(static_cast<int64_t>(a) + b));
        case OP_SUB:
            if (!__builtin_sub_overflow(a, b, &r)) return integer_result(r);
            return double_result(static_cast<double>(static_cast<int64_t>(a) - b));
        case OP_DIV:
            if (b == 0) report_error(4060);
            if (a == INT32_MIN && b == -1) return double_result(2147483648.0);
            return integer_result(integer_quotient(a, b));
        case OP_MOD:
            if (b == 0) report_error(4060);
            if (b == -1) return integer_result(0);
            return integer_result(a % b);
        case OP_POW:
            return integer_power(a, b);
        default:
            return integer_result(bit_operation(op, a, b));
    }
}

double double_operation(int op, double a, double b) {
    switch (op) {
        case OP_MUL:
            return a * b;
        case OP_DIV:
            return a / b;
        case OP_ADD:
            return a + b;
        case OP_SUB:
            return a - b;
        case OP_MOD:
            return std::fmod(a, b);
        case OP_POW:
            return std::pow(a, b);
        default:
            // A value beyond 32 bits takes part with its low 32 bits.
            return bit_operation(op, double_to_int32(a), double_to_int32(b));
    }
}

unsigned char char_operation(int op, unsigned a, unsigned b) {
    switch (op) {
        case OP_MUL:
            return static_cast<unsigned char>(a * b);
        case OP_ADD:
            return static_cast<unsigned char>(a + b);
        case OP_SUB:
            return static_cast<unsigned char>(a - b);
        case OP_DIV:
            if (b == 0) report_error(4060);
            return static_cast<unsigned char>(a / b);
        case OP_MOD:
            if (b == 0) report_error(4060);
            return static_cast<unsigned char>(a % b);
        case OP_SHL:
            return b > 7 ? 0 : static_cast<unsigned char>(a << b);
        case OP_SHR:
            return b > 7 ? 0 : static_cast<unsigned char>(a >> b);
        case OP_BITAND:
            return static_cast<unsigned char>(a & b);
        case OP_BITXOR:
            return static_cast<unsigned char>(a ^ b);
        case OP_BITOR:
            return static_cast<unsigned char>(a | b);
        case OP_POW:
            return static_cast<unsigned char>(double_to_int32(std::pow(a, b)));
        default:
            return static_cast<unsigned char>(a);
    }
}

// Stores a result into a cell whose old string, if any, is already freed.
inline void store_result(ValueCell* cell, const NumberResult& r) {
    if (r.integer) {
        cell->type = CELL_INTEGER;
        cell->value.number = 0;
        cell->value.integer = r.i;
    } else {
        cell->type = CELL_DOUBLE;
        cell->value.number = r.d;
    }
}

void arithmetic(int op, ValueCell* target, const ValueCell* source) {
    if (target->type == CELL_INTEGER && source->type == CELL_INTEGER) {
        NumberResult r = integer_operation(op, target->value.integer, source->value.integer);
        if (target->regex) drop_cell_regex(target);
        store_result(target, r);
        return;
    }
    Numeric a = numeric_view(target);
    Numeric b = numeric_view(source);
    uint8_t type = a.type > b.type ? a.type : b.type;
    if (target->regex) drop_cell_regex(target);
    if (type == CELL_DOUBLE) {
        set_cell_double(target, double_operation(op, numeric_double(a), numeric_double(b)));
    } else if (type == CELL_CHAR) {
        set_cell_char(target, char_operation(op, numeric_char(a), numeric_char(b)));
    } else {
        NumberResult r = integer_operation(op, numeric_integer(a), numeric_integer(b));
        free_cell_string(target);
        store_result(target, r);
    }
}

// A new owned string of `length` characters (the mark byte before it is 0).
char* new_owned_string(std::size_t length) {
    char* block = static_cast<char*>(xalloc(length + 2, 1));
    block[0] = MARK_OWNED;
    return block + 1;
}

void concatenate(ValueCell* target, const ValueCell* source) {
    const char* left = cell_to_string(target);
    std::size_t left_length = std::strlen(left);
    char* text;
    if (target->type == CELL_STRING && string_is_owned(target->value.string)) {
        // The target's own text: grow it in place.
        const char* right = cell_to_string(source);
        std::size_t right_length = std::strlen(right);
        char* block =
            static_cast<char*>(xrealloc(target->value.string - 1, left_length + right_length + 2));
        text = block + 1;
        std::memcpy(text + left_length, right, right_length + 1);
        target->value.string = text;
        if (target->regex) drop_cell_regex(target);
        return;
    }
    // The left text may live in the conversion buffer: copy it before the
    // right operand is converted.
    char left_copy[CONVERSION_BUFFER_SIZE];
    bool buffered = target->type >= CELL_CHAR || target->type == CELL_EMPTY;
    if (buffered) {
        std::memcpy(left_copy, left, left_length + 1);
        left = left_copy;
    }
    const char* right = cell_to_string(source);
    std::size_t right_length = std::strlen(right);
    text = new_owned_string(left_length + right_length);
    std::memcpy(text, left, left_length);
    std::memcpy(text + left_length, right, right_length + 1);
    if (target->regex) drop_cell_regex(target);
    set_cell_string(target, text, CELL_STRING);
}

// "abcdef" >> 2 is "cdefab"; "abcdef" << 2 is "efabcd".
void rotate_string(int op, ValueCell* target, const ValueCell* source) {
    const char* text = cell_to_string(target);
    std::size_t length = std::strlen(text);
    if (length == 0) return;
    std::size_t n = static_cast<uint32_t>(cell_to_int(source)) % length;
    if (n == 0) return;
    std::size_t first = op == OP_SHR ? n : length - n;
    char* rotated = new_owned_string(length);
    std::memcpy(rotated, text + first, length - first);
    std::memcpy(rotated + (length - first), text, first);
    rotated[length] = '\0';
    if (target->regex) drop_cell_regex(target);
    set_cell_string(target, rotated, CELL_STRING);
}

// ---------------------------------------------------------------------------
// Matching

ValueCell* var(int index) {
    return builtin_cell(index);
}

// The switches are usually plain integers (or never set).
bool truth_of(int index) {
    const ValueCell* cell = builtin_cell(index);
    if (cell->type == CELL_EMPTY) return false;
    if (cell->type == CELL_INTEGER) return cell->value.integer != 0;
    return cell_truth(cell) != 0;
}

int match_compiled(CompiledRegex* regex, const char* text, bool groups, MatchResult* result) {
    MatchResult* found = match_string(regex, truth_of(VAR_LONGEST_EXP), groups, text, text,
                                      truth_of(VAR_IGNORECASE), result);
    return found != nullptr;
}

// The text of the record $0.
const char* record_text() {
    return cell_to_string(field_cell(0));
}

// A regular-expression value standing alone in a pattern: matched against
// $0. `code` is the instruction the primary began with.
bool is_bare_regex(const StackEntry* entry, uint8_t code) {
    const ValueCell* cell = entry->cell;
    if (entry->subscript_count > 0) return cell->type == CELL_REGEX;
    if (code == OP_REGEX) return true;
    if (code != OP_GLOBAL) return false;
    return cell->type == CELL_REGEX || is_whole_array(cell);
}

void bare_regex_match() {
    StackEntry* entry = pop();
    bool whole = entry_is_whole_array(entry);
    int matched =
        match_against(entry->cell, whole, record_text(), var(VAR_MSTART), var(VAR_MLENGTH), true);
    release_entry(entry);
    push_integer(matched);
}

// ---------------------------------------------------------------------------
// Primaries

void evaluate_parenthesised() {
    fetch();
    if (current() == OP_RPAREN) {
        push(new_temp_entry());
        fetch();
        return;
    }
    token_expression_list();
    if (current() == OP_RPAREN) fetch();
}

// Reads the function number carried by an OP_BUILTIN or OP_CALL operand.
int take_function_number() {
    int number = g_fetch.current_number;
    fetch();
    return number;
}

// The operand just fetched is the whole primary: no subscript or postfix
// follows (the next code is read inline, so no line mark or piece end hides
// one) and the bare-regex rule cannot apply.
inline bool operand_is_whole_primary() {
    uint8_t next = *g_fetch.read_position;
    if ((next <= OP_END && next != OP_SEMI) || next == OP_LBRACKET || next == OP_INCR ||
        next == OP_DECR)
        return false;
    return !bare_regex_rule_applies();
}

// The index operand of `$` just fetched is the whole primary.
inline bool lone_field_index() {
    switch (g_fetch.current_code) {
        case OP_INTEGER:
        case OP_GLOBAL:
        case OP_LOCAL:
            break;
        default:
            return false;
    }
    return operand_is_whole_primary() && g_fetch.depth < EVAL_STACK_SIZE && nesting_room(1);
}

void push_field(StackEntry* index) {
    int32_t n = cell_to_int(index->cell);
    release_entry(index);
    if (n < 0) n = 0;
    if (n > 1024) n = 1024;
    load_field(n);
    StackEntry* entry = new_entry();
    entry->cell = entry->base_cell = field_cell(n);
    push(entry);
}

void field_reference() {
    fetch();
    StackEntry* index;
    if (lone_field_index()) {
        index = g_fetch.current_operand;
        g_fetch.current_operand = nullptr;
        fetch();  // an inline code: nothing can be reported here
    } else {
        token_primary();
        index = pop();
    }
    push_field(index);
}

ValueCell* group_cell(int tag) {
    if (tag == 0) {
        if (!g_interp.whole_match_cell) {
            static const char name[2] = {NAME_WHOLE_MATCH, 0};
            ValueCell* cell = new_heap_cell();
            cell->name = name;
            cell->referenced = 1;
            g_interp.whole_match_cell = cell;
        }
        return g_interp.whole_match_cell;
    }
    if (!g_interp.group_cells[tag]) {
        static char names[LAST_MATCH_GROUPS][3];
        names[tag][0] = NAME_GROUP;
        names[tag][1] = static_cast<char>(tag);
        ValueCell* cell = new_heap_cell();
        cell->name = names[tag];
        cell->referenced = 1;
        g_interp.group_cells[tag] = cell;
    }
    return g_interp.group_cells[tag];
}

void group_reference() {
    fetch();
    token_primary();
    push_group(pop());
}

void push_group(StackEntry* index) {
    int tag = group_tag(index->cell) & 0xFF;
    release_entry(index);
    ValueCell* cell = group_cell(tag);
    drop_cell_regex(cell);
    empty_cell(cell);
    const GroupPosition* group = last_match_group(tag >> 5, tag & 31);
    if (group) set_cell_string_copy_n(cell, group->base + group->offset, group->length);
    StackEntry* entry = new_entry();
    entry->cell = entry->base_cell = cell;
    push(entry);
}

// Applies a unary +, - or ~ to one scalar cell that the evaluator owns.
void unary_on_cell(int op, ValueCell* cell) {
    if (op == OP_COMPL) {
        switch (cell->type) {
            case CELL_EMPTY:
                return;
            case CELL_STRING:
            case CELL_REGEX: {
                const char* text = cell_to_string(cell);
                std::size_t length = std::strlen(text);
                char* out = new_owned_string(length);
                for (std::size_t i = 0; i < length; ++i)
                    out[i] = static_cast<char>(~static_cast<unsigned char>(text[i]));
                out[length] = '\0';
                drop_cell_regex(cell);
                set_cell_string(cell, out, CELL_STRING);
                return;
            }
            case CELL_CHAR:
                set_cell_char(cell, static_cast<unsigned char>(~cell->value.character));
                return;
            default:
                set_cell_integer(cell, ~cell_to_int(cell));
                return;
        }
    }
    drop_cell_regex(cell);
    int type = make_numeric(cell);
    if (type != CELL_INTEGER && type != CELL_DOUBLE) {
        set_cell_integer(cell, 0);
        type = CELL_INTEGER;
    }
    if (op == OP_SUB) {
        if (type != CELL_INTEGER)
            cell->value.number = -cell->value.number;
        else if (cell->value.integer != INT32_MIN)
            cell->value.integer = -cell->value.integer;
        else
            set_cell_double(cell, 2147483648.0);
    }
}

void unary_visitor(void* context, ValueCell* element, const ArrayKey*, int) {
    unary_on_cell(*static_cast<int*>(context), element);
}

void unary_operator(int op) {
    fetch();
    // The constant 2147483648 holds the 32-bit pattern of -2147483648; a
    // minus written before it makes the text -2147483648, that integer.
    bool minus_constant = op == OP_SUB && current() == OP_INTEGER;
    token_primary();
    unary_apply(op, minus_constant);
}

void unary_apply(int op, bool minus_constant) {
    if (minus_constant && peek(0)->cell->type == CELL_INTEGER &&
        peek(0)->cell->value.integer == INT32_MIN && !peek(0)->cell->name)
        return;
    StackEntry* entry = detach_copy(pop());
    if (is_whole_array(entry->cell)) {
        visit_elements(entry->cell, unary_visitor, &op);
    } else {
        unary_on_cell(op, entry->cell);
    }
    push(entry);
}

void prefix_increment(int op) {
    fetch();
    token_primary();
    prefix_apply(op);
}

void prefix_apply(int op) {
    HeldEntry held(pop());
    StackEntry* entry = held.entry;
    int delta = op == OP_INCR ? 1 : -1;
    if (entry_is_whole_array(entry)) {
        increment_elements(entry->cell, delta);
    } else {
        increment(entry->cell, delta);
    }
    run_assignment_hook(entry->cell);
    push(held.release());
}

// Evaluates the bracket pairs at the current code onto the stack; returns
// their number.
int evaluate_bracket_pairs() {
    int n = 0;
    while (current() == OP_LBRACKET) {
        fetch();
        if (lone_operand_ahead() && g_fetch.read_position[0] == OP_RBRACKET)
            push_current_operand();
        else if (lone_field_end() == OP_RBRACKET)
            field_reference();
        else
            token_expression_list();
        ++n;
        if (current() == OP_RBRACKET) fetch();
    }
    if (n > MAX_ARRAY_LEVELS) report_error(4040);
    return n;
}

// The element of the n subscripts on top of the stack (kept out of the
// recursive routines so that their frames stay small).
[[gnu::noinline]] ValueCell* resolve_element(ValueCell* array, int n, bool create) {
    ValueCell* subscripts[MAX_ARRAY_LEVELS];
    for (int i = 0; i < n; ++i) subscripts[i] = g_fetch.stack[g_fetch.depth - n + i]->cell;
    if (create) return create_element(array, subscripts, n);
    return find_element(array, subscripts, n, 1);
}

void evaluate_subscripts() {
    HeldEntry held(pop());
    int n = evaluate_bracket_pairs();
    subscripts_apply(held, n);
}

void subscripts_apply(HeldEntry& held, int n) {
    ValueCell* element = resolve_element(held.entry->cell, n, true);
    for (int i = 0; i < n; ++i) release_entry(pop());
    StackEntry* array = held.release();
    array->cell = element;
    array->subscript_count = static_cast<uint8_t>(n);
    push(array);
}

// ---------------------------------------------------------------------------
// Binary levels 6-17

constexpr int LEVEL_NONE = 0;
constexpr int LEVEL_CONCAT = 14;

[[gnu::always_inline]] inline int binary_level(uint8_t code) {
    switch (code) {
        case OP_BITOR:
            return 6;
        case OP_BITXOR:
            return 7;
        case OP_BITAND:
            return 8;
        case OP_IN:
            return 9;
        case OP_MATCH:
        case OP_NOMATCH:
            return 10;
        case OP_EQ:
        case OP_NE:
            return 11;
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
            return 12;
        case OP_SHL:
        case OP_SHR:
            return 13;
        case OP_ADD:
        case OP_SUB:
            return 15;
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
            return 16;
        case OP_POW:
            return 17;
        default:
            return begins_operand(code) ? LEVEL_CONCAT : LEVEL_NONE;
    }
}

void evaluate_binary(int min_level);

// An integer or double that is no array: the operators' common case.
inline bool is_plain_number(const ValueCell* cell) {
    return (cell->type == CELL_INTEGER || cell->type == CELL_DOUBLE) && !cell->elements;
}

inline double plain_double(const ValueCell* cell) {
    return cell->type == CELL_INTEGER ? cell->value.integer : cell->value.number;
}

// A temporary of the evaluator's own that may take a numeric result in
// place of a new one.
inline bool is_reusable_temp(const StackEntry* entry) {
    const ValueCell* cell = entry->cell;
    return !cell->name && cell == entry->base_cell && !cell->regex && !cell->elements &&
           cell->pool_slot != SLOT_STATIC;
}

// a op b for two plain numbers, as arithmetic() computes it.
inline NumberResult plain_operation(int op, const ValueCell* a, const ValueCell* b) {
    if (a->type == CELL_INTEGER && b->type == CELL_INTEGER)
        return integer_operation(op, a->value.integer, b->value.integer);
    return double_result(double_operation(op, plain_double(a), plain_double(b)));
}

// left op right for two plain numbers, with arithmetic()'s result, into a
// temporary without copying the left value first. False when the operands
// need the general way (a pending postfix on a named left operand is applied
// before the right value is read).
[[gnu::always_inline]] inline bool numeric_operator(int op, HeldEntry& held_left,
                                                    HeldEntry& held_right) {
    StackEntry* left = held_left.entry;
    StackEntry* right = held_right.entry;
    ValueCell* a = left->cell;
    ValueCell* b = right->cell;
    if (op == OP_CONCAT || !is_plain_number(a) || !is_plain_number(b)) return false;
    if (a->name && left->pending_postfix) return false;
    NumberResult r = plain_operation(op, a, b);
    if (!a->name) {
        if (a->regex) drop_cell_regex(a);
        store_result(a, r);
        release_entry(held_right.release());
        push(held_left.release());
        return true;
    }
    release_entry(held_left.release());
    if (is_reusable_temp(right)) {
        store_result(b, r);
        push(held_right.release());
        return true;
    }
    StackEntry* result = new_temp_entry();
    store_result(result->cell, r);
    release_entry(held_right.release());
    push(result);
    return true;
}

// Left entry popped, right operand evaluated: left := left op right.
[[gnu::always_inline]] inline void arithmetic_operator(int op, HeldEntry& held_left) {
    HeldEntry held_right(pop());
    if (numeric_operator(op, held_left, held_right)) return;
    StackEntry* left = held_left.entry;
    StackEntry* right = held_right.entry;
    bool arrays = entry_is_whole_array(left) || entry_is_whole_array(right);
    if (left->cell->name) {
        HeldEntry target(new_temp_entry());
        if (arrays)
            assign_cells(0, side_of(target.entry), side_of(left), true);
        else
            copy_value(target.entry->cell, left->cell);
        release_entry(held_left.release());
        held_left.entry = target.release();
    }
    StackEntry* target = held_left.entry;
    if (arrays) {
        assign_cells(op, side_of(target), side_of(right), true);
    } else {
        apply_operator(op, target->cell, right->cell);
    }
    release_entry(held_right.release());
    push(held_left.release());
}

template <typename T>
int order_of(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// compare_values for two plain numbers: integers as integers, any double
// in double precision.
inline int compare_plain(const ValueCell* a, const ValueCell* b) {
    if (a->type == CELL_INTEGER && b->type == CELL_INTEGER)
        return order_of(a->value.integer, b->value.integer);
    return order_of(plain_double(a), plain_double(b));
}

[[gnu::always_inline]] inline void comparison_operator(int op, HeldEntry& held_left) {
    HeldEntry held_right(pop());
    StackEntry* left = held_left.entry;
    StackEntry* right = held_right.entry;
    bool plain = is_plain_number(left->cell) && is_plain_number(right->cell);
    int c = plain ? compare_plain(left->cell, right->cell)
                  : compare_values(left->cell, right->cell, op == OP_EQ || op == OP_NE);
    bool result = false;
    switch (op) {
        case OP_LT:
            result = c < 0;
            break;
        case OP_LE:
            result = c <= 0;
            break;
        case OP_GT:
            result = c > 0;
            break;
        case OP_GE:
            result = c >= 0;
            break;
        case OP_EQ:
            result = c == 0;
            break;
        case OP_NE:
            result = c != 0;
            break;
    }
    // The result takes the place of a numeric temporary operand.
    if (plain && is_reusable_temp(right)) {
        release_entry(held_left.release());
        store_result(right->cell, integer_result(result));
        push(held_right.release());
        return;
    }
    if (plain && is_reusable_temp(left)) {
        release_entry(held_right.release());
        store_result(left->cell, integer_result(result));
        push(held_left.release());
        return;
    }
    release_entry(held_left.release());
    release_entry(held_right.release());
    push_integer(result);
}

void match_operator(int op, HeldEntry& held_left) {
    bool saved = g_interp.no_implicit_match;
    g_interp.no_implicit_match = true;
    evaluate_binary(11);
    g_interp.no_implicit_match = saved;
    match_operands(op, held_left);
}

void match_operands(int op, HeldEntry& held_left) {
    HeldEntry held_right(pop());
    StackEntry* left = held_left.entry;
    StackEntry* right = held_right.entry;
    // The left text may live in the conversion buffer; the pattern's
    // compilation may convert again, so keep a copy of short buffered texts.
    char copy[CONVERSION_BUFFER_SIZE];
    const char* text = cell_text_kept(left->cell, copy);
    int matched = match_against(right->cell, entry_is_whole_array(right), text, var(VAR_MSTART),
                                var(VAR_MLENGTH), false);
    release_entry(held_left.release());
    release_entry(held_right.release());
    push_integer(op == OP_NOMATCH ? !matched : matched);
}

void membership_operator(StackEntry* key) {
    push(key);
    membership_apply(key, token_lookup());
}

void membership_apply(StackEntry* key, const LookupResult& found) {
    bool member = false;
    ValueCell* within = found.subscripts > 0 ? found.element : found.array;
    if (within) {
        ValueCell* k = key->cell;
        member = find_element(within, &k, 1, found.subscripts + 1) != nullptr;
    }
    for (int i = 0; i <= found.subscripts + 1; ++i) release_entry(pop());
    push_integer(member);
}

// A constant or variable the fetch has made that is the whole primary: no
// subscript or postfix follows (the next code is read inline, so no line
// mark or piece end hides one) and the bare-regex rule cannot apply. It is
// pushed as evaluate_primary would push it.
inline bool plain_operand_ahead() {
    switch (g_fetch.current_code) {
        case OP_STRING:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_LOCAL:
        case OP_GLOBAL:
            break;
        default:
            return false;
    }
    return operand_is_whole_primary() && nesting_room(1);
}

// The right operand of an operator: evaluate_binary(min_level), or the
// operand alone when what follows it binds less tightly (that call would
// return at once).
inline void evaluate_right_operand(int min_level) {
    if (plain_operand_ahead()) {
        int next_level = binary_level(*g_fetch.read_position);
        if (next_level == LEVEL_NONE || next_level < min_level) {
            push_current_operand();
            return;
        }
    }
    evaluate_binary(min_level);
}

void evaluate_binary(int min_level) {
    if (plain_operand_ahead())
        push_current_operand();
    else
        token_primary();
    for (;;) {
        uint8_t op = current();
        int level = binary_level(op);
        if (level == LEVEL_NONE || level < min_level) return;
        if (level == LEVEL_CONCAT) {
            if (op == OP_CONCAT) fetch();
            op = OP_CONCAT;
        } else {
            fetch();
        }
        HeldEntry left(pop());
        switch (level) {
            case 9:
                membership_operator(left.release());
                continue;
            case 10:
                match_operator(op, left);
                continue;
            case 17:
                evaluate_right_operand(17);  // right-associative
                break;
            default:
                evaluate_right_operand(level + 1);
                break;
        }
        if (level == 11 || level == 12)
            comparison_operator(op, left);
        else
            arithmetic_operator(op, left);
    }
}

// ---------------------------------------------------------------------------
// Levels 5 to 2

// The target of a short-circuit offset: the offset counts from its own first byte.
const uint8_t* read_offset_target() {
    const uint8_t* field = g_fetch.read_position;
    return field + read_operand_i32();
}

void continue_at(const uint8_t* position) {
    g_fetch.read_position = position;
    fetch();
}

bool pop_truth() {
    StackEntry* entry = pop();
    bool truth = cell_truth(entry->cell) != 0;
    release_entry(entry);
    return truth;
}

void evaluate_and();

// The rest of an && chain whose first operand is on the stack.
void and_tail() {
    const uint8_t* target = read_offset_target();
    bool result = pop_truth();
    while (current() == OP_AND) {
        if (!result) {
            continue_at(target);
            break;
        }
        fetch();
        evaluate_binary(6);
        result = pop_truth();
    }
    push_integer(result);
}

void evaluate_and() {
    evaluate_binary(6);
    if (current() == OP_AND) and_tail();
}

// The rest of an || chain whose first operand is on the stack.
void or_tail() {
    const uint8_t* target = read_offset_target();
    bool result = pop_truth();
    while (current() == OP_OR) {
        if (result) {
            continue_at(target);
            break;
        }
        fetch();
        evaluate_and();
        result = pop_truth();
    }
    push_integer(result);
}

// The branches of a conditional whose condition is on the stack.
void conditional_tail() {
    const uint8_t* field = g_fetch.read_position;
    int32_t false_offset = read_operand_i32();
    int32_t end_offset = read_operand_i32();
    bool condition = pop_truth();
    if (condition) {
        fetch();
        token_assignment();
        continue_at(field + end_offset);
    } else {
        continue_at(field + false_offset);
        token_assignment();
    }
}

// Levels 5 to 3 in one frame: the binary levels, then whichever of the
// &&, || and ?: tails follows (each begins where the one before ends).
void evaluate_conditional() {
    evaluate_binary(6);
    if (current() == OP_AND) and_tail();
    if (current() == OP_OR) or_tail();
    if (current() == OP_COND) conditional_tail();
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

void apply_operator(int op, ValueCell* target, ValueCell* source) {
    switch (op) {
        case 0:
            copy_value(target, source);
            return;
        case OP_CONCAT:
            concatenate(target, source);
            return;
        case OP_SHL:
        case OP_SHR:
            if (target->type == CELL_STRING || target->type == CELL_REGEX) {
                rotate_string(op, target, source);
                return;
            }
            break;
        default:
            break;
    }
    arithmetic(op, target, source);
}

int match_against(ValueCell* pattern, bool whole_array, const char* text, ValueCell* start,
                  ValueCell* length, bool record_last) {
    bool temporary = false;
    CompiledRegex* regex = cell_regex(pattern, whole_array, &temporary);
    ValueCell* match_index = var(VAR_MATCH_INDEX);
    if (whole_array) empty_cell(match_index);
    MatchResult result;
    int matched = regex ? match_compiled(regex, text, record_last, &result) : 0;
    if (matched) {
        set_cell_integer(start, static_cast<int32_t>(result.offset + 1));
        set_cell_integer(length, static_cast<int32_t>(result.length));
        if (whole_array) {
            const char* subscript = regex_subscript(regex, result.accept_value);
            set_cell_string_copy(match_index, subscript ? subscript : "");
        }
    } else {
        set_cell_integer(start, 0);
        set_cell_integer(length, 0);
        if (whole_array) set_cell_integer(match_index, 0);
    }
    if (record_last) set_last_match(text, matched ? &result : nullptr);
    if (temporary && regex) release_regex(regex);
    return matched;
}

namespace {

void token_primary() {
    NestingGuard guard;
    uint8_t code = current();
    switch (code) {
        case OP_STRING:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_LOCAL:
        case OP_REGEX:
        case OP_NONE:
        case OP_GLOBAL:
            push_current_operand();
            break;
        case OP_BUILTIN:
            call_builtin(take_function_number());
            break;
        case OP_CALL:
            call_user_function(take_function_number());
            break;
        case OP_LPAREN:
            evaluate_parenthesised();
            break;
        case OP_FIELD:
            field_reference();
            break;
        case OP_GROUP_REF:
            group_reference();
            break;
        case OP_ADD:
        case OP_SUB:
        case OP_COMPL:
            unary_operator(code);
            break;
        case OP_NOT: {
            fetch();
            token_primary();
            push_integer(!pop_truth());
            break;
        }
        case OP_INCR:
        case OP_DECR:
            prefix_increment(code);
            break;
        default:
            report_error(4070);
            push(new_temp_entry());
            return;
    }
    if (current() == OP_LBRACKET) evaluate_subscripts();
    if (bare_regex_rule_applies() && g_fetch.depth > 0 &&
        (code == OP_REGEX || code == OP_GLOBAL || code == OP_LOCAL)) {
        if (is_bare_regex(peek(0), code)) bare_regex_match();
    }
    if (current() == OP_INCR || current() == OP_DECR) {
        postfix_apply(current());
        fetch();
    }
}

void postfix_apply(int op) {
    StackEntry* entry = peek(0);
    if (!entry->cell->name) report_error(4050);
    entry->pending_postfix = op;
}

LookupResult token_lookup() {
    LookupResult found{nullptr, nullptr, 0};
    uint8_t code = current();
    if (code == OP_GLOBAL || code == OP_LOCAL) {
        push_current_operand();
    } else {
        token_primary();
    }
    found.array = peek(0)->cell;
    int n = evaluate_bracket_pairs();
    found.subscripts = n;
    found.element = n > 0 ? resolve_element(found.array, n, false) : found.array;
    return found;
}

}  // namespace

void evaluate_primary() {
    if (!run_exec_form(EXEC_PRIMARY)) token_primary();
}

LookupResult evaluate_lookup() {
    LookupResult found;
    if (run_exec_lookup(&found)) return found;
    return token_lookup();
}

namespace {

// `=` of a temporary's own string onto a named scalar: the text is handed
// over instead of copied and freed (the result of substr, a concatenation
// ...). Anything else returns false and goes the general way.
bool hand_over_string(StackEntry* target, StackEntry* source) {
    ValueCell* to = target->cell;
    ValueCell* from = source->cell;
    if (!to->name || from->name || from->pool_slot == SLOT_STATIC || from->elements ||
        !is_string_type(from->type) || !string_is_owned(from->value.string))
        return false;
    if (entry_is_whole_array(target)) return false;
    drop_cell_regex(target->base_cell ? target->base_cell : to);
    free_cell_string(to);
    to->value.string = from->value.string;
    to->type = from->type;
    from->type = CELL_EMPTY;
    from->value.number = 0;
    run_assignment_hook(to);
    return true;
}

}  // namespace

namespace {

// assign_cells for a plain number onto a named scalar variable that holds a
// plain number (compound operators) or anything but an array (`=`): the
// same steps without the array cases. False for anything else.
bool assign_plain_number(int op, StackEntry* target, StackEntry* source) {
    ValueCell* to = target->cell;
    ValueCell* from = source->cell;
    if (!to->name || to->elements || target->subscript_count != 0 || to != target->base_cell ||
        !is_plain_number(from))
        return false;
    if (op != 0 && (op == OP_CONCAT || !is_plain_number(to))) return false;
    if (to->regex) drop_cell_regex(to);
    if (op == 0) {
        if (to != from) {
            if (is_string_type(to->type)) free_cell_string(to);
            to->value = from->value;
            to->type = from->type;
        }
    } else {
        store_result(to, plain_operation(op, to, from));
    }
    run_assignment_hook(to);
    return true;
}

void token_assignment() {
    NestingGuard guard;
    evaluate_conditional();
    uint8_t code = current();
    if (code != OP_ASSIGN && code != OP_ASSIGN_OP) return;
    int op = 0;
    if (code == OP_ASSIGN_OP) op = fetch();
    fetch();
    if (lone_operand_ahead())
        push_current_operand();
    else if (lone_field_end())
        field_reference();
    else
        token_assignment();
    assignment_apply(op);
}

void assignment_apply(int op) {
    // Both stay on the stack until the assignment is done, so that an
    // abandoned assignment leaves nothing behind.
    StackEntry* target = peek(1);
    StackEntry* source = peek(0);
    if (!assign_plain_number(op, target, source) && (op != 0 || !hand_over_string(target, source)))
        assign_cells(op, side_of(target), side_of(source), false);
    release_entry(pop());
}

void token_expression_list() {
    token_assignment();
    while (current() == OP_COMMA) {
        release_entry(pop());
        fetch();
        token_assignment();
    }
}

}  // namespace

void evaluate_assignment() {
    if (!run_exec_form(EXEC_ASSIGNMENT)) token_assignment();
}

void evaluate_expression_list() {
    if (!run_exec_form(EXEC_LIST)) token_expression_list();
}

void evaluate_argument() {
    if (lone_operand_ahead())
        push_current_operand();
    else if (lone_field_end())
        field_reference();
    else
        token_assignment();
}

void evaluate_argument_list() {
    evaluate_argument();
    while (current() == OP_COMMA) {
        release_entry(pop());
        fetch();
        evaluate_argument();
    }
}

void evaluate_code_argument(const std::uint8_t* code) {
    FetchPosition saved = save_position();
    bool saved_flag = g_interp.no_implicit_match;
    g_interp.no_implicit_match = true;
    g_fetch.current_operand = nullptr;
    position_at_code(code);
    fetch();
    evaluate_assignment();
    g_interp.no_implicit_match = saved_flag;
    restore_position(saved);
}

void init_interp() {
    g_apply_operator = apply_operator;
    // The first run of utility code happens on the thread that runs the
    // utility, near the top of its stack.
    note_native_stack();
}

namespace {
// The value layer reaches the evaluator's arithmetic through a pointer.
const bool g_operators_installed = (g_apply_operator = apply_operator, true);
}  // namespace

// ---------------------------------------------------------------------------
// The routines the execution form shares

namespace eval_ops {

void token_assignment() {
    ::token_assignment();
}
void token_expression_list() {
    ::token_expression_list();
}
int binary_level(uint8_t code) {
    return ::binary_level(code);
}
StackEntry* push_integer(int32_t value) {
    return ::push_integer(value);
}
bool pop_truth() {
    return ::pop_truth();
}
void arithmetic_operator(int op, HeldEntry& held_left) {
    ::arithmetic_operator(op, held_left);
}
void comparison_operator(int op, HeldEntry& held_left) {
    ::comparison_operator(op, held_left);
}
void match_operands(int op, HeldEntry& held_left) {
    ::match_operands(op, held_left);
}
void membership_apply(StackEntry* key, const LookupResult& found) {
    ::membership_apply(key, found);
}
ValueCell* resolve_element(ValueCell* array, int n, bool create) {
    return ::resolve_element(array, n, create);
}
void push_field(StackEntry* index) {
    ::push_field(index);
}
void push_group(StackEntry* index) {
    ::push_group(index);
}
void unary_apply(int op, bool minus_constant) {
    ::unary_apply(op, minus_constant);
}
void prefix_apply(int op) {
    ::prefix_apply(op);
}
void postfix_apply(int op) {
    ::postfix_apply(op);
}
void subscripts_apply(HeldEntry& held, int n) {
    ::subscripts_apply(held, n);
}
bool is_bare_regex(const StackEntry* entry, uint8_t code) {
    return ::is_bare_regex(entry, code);
}
void bare_regex_match() {
    ::bare_regex_match();
}
void assignment_apply(int op) {
    ::assignment_apply(op);
}

}  // namespace eval_ops
