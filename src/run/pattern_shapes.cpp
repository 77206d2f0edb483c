#include "run/pattern_shapes.h"

#include <cstring>

#include "interp/eval.h"
#include "interp/fetch.h"
#include "io/fields.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: the slots stay reachable until the process ends.
PatternShapeState& g_pattern_shapes = *new PatternShapeState();

namespace {

bool is_comparison(std::uint8_t code) {
    switch (code) {
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
        case OP_EQ:
        case OP_NE:
            return true;
        default:
            return false;
    }
}

// A constant operand at p (before end): its code and value go into the
// shape; returns the position after it, or null. A regular-expression
// constant counts only where it is the operand of a match: anywhere else in
// a pattern it would be matched against $0 itself.
const std::uint8_t* read_constant(PatternShape* shape, const std::uint8_t* p,
                                  const std::uint8_t* end, bool regex_allowed) {
    if (p >= end) return nullptr;
    std::uint8_t code = *p;
    int size = instruction_size(code);
    if (p + size > end) return nullptr;
    switch (code) {
        case OP_REGEX:
            if (!regex_allowed) return nullptr;
            shape->index = read_i32(p + 1);
            break;
        case OP_STRING:
        case OP_INTEGER:
            shape->index = read_i32(p + 1);
            break;
        case OP_CHAR:
            shape->index = p[1];
            break;
        case OP_DOUBLE:
            shape->number = read_f64(p + 1);
            break;
        default:
            return nullptr;
    }
    shape->constant = code;
    return p + size;
}

// `$` of an integer constant at p: the field number goes into the shape,
// clamped as a field reference clamps it.
const std::uint8_t* read_field(PatternShape* shape, const std::uint8_t* p,
                               const std::uint8_t* end) {
    if (end - p < 6 || p[0] != OP_FIELD || p[1] != OP_INTEGER) return nullptr;
    std::int32_t n = read_i32(p + 2);
    shape->field = n < 0 ? 0 : (n > 1024 ? 1024 : n);
    return p + 6;
}

bool read_field_compare(PatternShape* shape, const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* q = read_field(shape, p, end);
    shape->field_first = q != nullptr;
    if (!q) q = read_constant(shape, p, end, false);
    if (!q || q >= end || !is_comparison(*q)) return false;
    shape->compare = *q++;
    q = shape->field_first ? read_constant(shape, q, end, false) : read_field(shape, q, end);
    return q && q < end && *q == OP_END;
}

// `$n ~~ constant` or `$n !~ constant`. The constant on the left would be a
// bare regular expression or a text to search in: not this shape.
bool read_field_match(PatternShape* shape, const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* q = read_field(shape, p, end);
    if (!q || q >= end || (*q != OP_MATCH && *q != OP_NOMATCH)) return false;
    shape->compare = *q++;
    shape->field_first = true;
    q = read_constant(shape, q, end, true);
    return q && q < end && *q == OP_END;
}

// The constant as an operand fetch makes it.
void make_constant(const PatternShape& shape, ValueCell* cell) {
    std::memset(cell, 0, sizeof *cell);
    cell->pool_slot = SLOT_STATIC;
    cell->in_use = 1;
    switch (shape.constant) {
        case OP_REGEX:
            cell->type = CELL_REGEX;
            cell->value.regex_index = shape.index;
            break;
        case OP_STRING:
            cell->type = CELL_STRING;
            cell->value.string = string_constant_text(shape.index);
            break;
        case OP_CHAR:
            cell->type = CELL_CHAR;
            cell->value.character = static_cast<unsigned char>(shape.index);
            break;
        case OP_INTEGER:
            cell->type = CELL_INTEGER;
            cell->value.integer = shape.index;
            break;
        case OP_DOUBLE:
            cell->type = CELL_DOUBLE;
            cell->value.number = shape.number;
            break;
    }
}

// The comparison operator's own order: two plain numbers directly,
// anything else by compare_values.
bool plain_number(const ValueCell* cell) {
    return (cell->type == CELL_INTEGER || cell->type == CELL_DOUBLE) && !cell->elements;
}

double plain_double(const ValueCell* cell) {
    return cell->type == CELL_INTEGER ? cell->value.integer : cell->value.number;
}

template <typename T>
int order_of(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_operands(std::uint8_t op, const ValueCell* left, const ValueCell* right) {
    int c;
    if (plain_number(left) && plain_number(right))
        c = left->type == CELL_INTEGER && right->type == CELL_INTEGER
                ? order_of(left->value.integer, right->value.integer)
                : order_of(plain_double(left), plain_double(right));
    else
        c = compare_values(left, right, op == OP_EQ || op == OP_NE);
    switch (op) {
        case OP_LT:
            return c < 0;
        case OP_LE:
            return c <= 0;
        case OP_GT:
            return c > 0;
        case OP_GE:
            return c >= 0;
        case OP_EQ:
            return c == 0;
        default:
            return c != 0;
    }
}

int run_field_compare(const PatternShape& shape) {
    ValueCell constant;
    make_constant(shape, &constant);
    load_field(shape.field);
    ValueCell* field = field_cell(shape.field);
    return shape.field_first ? compare_operands(shape.compare, field, &constant)
                             : compare_operands(shape.compare, &constant, field);
}

// As the match operator does it: MSTART and MLENGTH are set, the last match
// is left alone; a field text that is a conversion is copied first, since
// compiling a text pattern may convert again.
int run_field_match(const PatternShape& shape) {
    ValueCell pattern;
    make_constant(shape, &pattern);
    load_field(shape.field);
    const ValueCell* field = field_cell(shape.field);
    char copy[CONVERSION_BUFFER_SIZE];
    const char* text = cell_text_kept(field, copy);
    int matched = match_against(&pattern, false, text, builtin_cell(VAR_MSTART),
                                builtin_cell(VAR_MLENGTH), false);
    return shape.compare == OP_NOMATCH ? !matched : matched;
}

int run_lone_regex(const PatternShape& shape) {
    ValueCell regex;
    make_constant(shape, &regex);
    return match_against(&regex, false, cell_to_string(field_cell(0)), builtin_cell(VAR_MSTART),
                         builtin_cell(VAR_MLENGTH), true);
}

}  // namespace

void read_pattern_shape(PatternShape* shape, CodeBlock block) {
    *shape = PatternShape{};
    shape->block = block;
    // One piece, read as the fetch reads it: a line mark first, then the
    // expression up to OP_END.
    if (!block || !block[0].code || block[0].length <= 0 || block[1].length != 0) return;
    const std::uint8_t* p = block[0].code;
    const std::uint8_t* end = p + block[0].length;
    if (*p == OP_LINE) {
        if (end - p < instruction_size(OP_LINE)) return;
        shape->has_line = true;
        shape->line = read_i32(p + 1);
        shape->utility = p[5];
        p += instruction_size(OP_LINE);
    }
    if (end - p >= 6 && p[0] == OP_REGEX && p[5] == OP_END) {
        shape->index = read_i32(p + 1);
        shape->constant = OP_REGEX;
        shape->kind = SHAPE_LONE_REGEX;
        return;
    }
    if (read_field_compare(shape, p, end)) {
        shape->kind = SHAPE_FIELD_COMPARE;
        return;
    }
    if (read_field_match(shape, p, end)) {
        shape->kind = SHAPE_FIELD_MATCH;
        return;
    }
    PatternShape general;
    general.block = block;
    *shape = general;
}

int run_pattern_shape(const PatternShape& shape) {
    // The line mark the evaluation would have read: an error reported from
    // here (a regular expression that does not compile) names this line.
    if (shape.has_line) {
        g_fetch.current_line = shape.line;
        g_fetch.current_utility = shape.utility;
    }
    switch (shape.kind) {
        case SHAPE_LONE_REGEX:
            return run_lone_regex(shape);
        case SHAPE_FIELD_MATCH:
            return run_field_match(shape);
        default:
            return run_field_compare(shape);
    }
}
