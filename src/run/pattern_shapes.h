// Patterns of three common shapes, run without the evaluator: a regular-
// expression constant standing alone (`/word/`); one comparison of a field
// with a constant index against a constant (`$3 == "x"`, `$2 > 100`, either
// way round); and a field matched against a constant (`$3 ~~ /^a/`,
// `$1 !~ "x"`). The shape is read off the pattern's code once; a run of the
// shape does what evaluating that code would do and nothing else: the same
// line for error reports, the same match against $0 with MSTART, MLENGTH and
// the last match set, the same field load, comparison and match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interp/internal_form.h"

enum PatternShapeKind : std::uint8_t {
    SHAPE_GENERAL = 0,    // anything else: the evaluator runs the pattern
    SHAPE_LONE_REGEX,     // [OP_LINE] OP_REGEX OP_END
    SHAPE_FIELD_COMPARE,  // [OP_LINE] OP_FIELD OP_INTEGER cmp constant OP_END, or mirrored
    SHAPE_FIELD_MATCH,    // [OP_LINE] OP_FIELD OP_INTEGER OP_MATCH/OP_NOMATCH constant OP_END
};

struct PatternShape {
    CodeBlock block = nullptr;  // the pattern this shape was read from
    std::uint8_t kind = SHAPE_GENERAL;
    bool has_line = false;      // the code begins with OP_LINE
    std::uint8_t utility = 0;   // its utility-file number
    std::int32_t line = 0;      // its line
    std::uint8_t compare = 0;   // OP_LT .. OP_NE, OP_MATCH or OP_NOMATCH
    bool field_first = false;   // the field is the left operand
    std::int32_t field = 0;     // field number, clamped to 0..1024
    std::uint8_t constant = 0;  // OP_REGEX, OP_STRING, OP_CHAR, OP_INTEGER or OP_DOUBLE
    std::int32_t index = 0;     // regex or string constant index; character; integer
    double number = 0.0;        // OP_DOUBLE
};

// The shapes of the main loop's patterns, each read when it first runs: two
// slots per rule, its start and its stop pattern.
struct PatternShapeState {
    std::vector<PatternShape> slots;
};
extern PatternShapeState& g_pattern_shapes;

// Reads the shape of `block` into `shape` (kind SHAPE_GENERAL when the code
// has none of the forms).
void read_pattern_shape(PatternShape* shape, CodeBlock block);

// The shape slot numbered `slot`, made when first asked for.
inline PatternShape& pattern_shape_slot(std::size_t slot) {
    std::vector<PatternShape>& slots = g_pattern_shapes.slots;
    if (slot >= slots.size()) slots.resize(slot + 1);
    return slots[slot];
}

// The truth of a pattern of a kind other than SHAPE_GENERAL for the current
// record.
int run_pattern_shape(const PatternShape& shape);
