// Associative arrays. Any variable becomes an array when subscripted; an
// array may have any number of dimensions (a[i][j], up to 255) and keeps its
// elements in key order: integer keys ascending by signed 32-bit value, then
// string keys in byte order. The array variable's own cell is its first
// element (the smallest key path), so a used as a scalar reads that element;
// a[i], once elements a[i][j] exist, designates a[i][j0] with the smallest j0.
//
// Each level of each sub-array is a hash index for lookup, insertion and
// deletion; the key order is a sorted view of the level built when a
// traversal first needs it and kept up to date from then on (most arrays are
// filled and then traversed once). String keys are interned when stored:
// every stored key shares one permanent copy of its text; a lookup compares
// the text itself and interns nothing.
#pragma once

#include <cstdint>

#include "values/value_cell.h"

constexpr int MAX_ARRAY_LEVELS = 255;

enum KeyKind : std::uint8_t {
    KEY_NONE = 0,
    KEY_STRING = 1,
    KEY_INTEGER = 2,
};

struct ArrayKey {
    std::uint8_t kind;    // KeyKind
    std::int32_t number;  // KEY_INTEGER
    const char* text;     // KEY_STRING: an interned (permanent) string
};

struct ArrayRoot;

// A cell's place in its array: the array it belongs to and its key path
// (element_count keys, stored right after this header).
struct ElementTable {
    ArrayRoot* root;
    std::uint32_t capacity;
};
inline ArrayKey* element_keys(ElementTable* table) {
    return reinterpret_cast<ArrayKey*>(table + 1);
}
inline const ArrayKey* element_keys(const ElementTable* table) {
    return reinterpret_cast<const ArrayKey*>(table + 1);
}

// The key of a subscript value: a text (CELL_STRING, CELL_INT_STRING,
// CELL_FLOAT_STRING) gives an integer key when it is exactly the canonical
// decimal form of a 32-bit integer ("7", "-3"), otherwise a string key of
// the text ("01", "10.5", "2026-12-31"), so a["7"] is a[7]; CELL_REGEX gives
// a string key of its text; every other type gives the value converted to
// an integer (a[1.9] is a[1], 'A' is a[65], an empty value is a[0]).
// intern=false gives a string key that is looked up but not entered; its
// text is then null when no key with that text was ever stored.
ArrayKey make_key(const ValueCell* subscript, bool intern);
// set_key: the same as make_key with interning.
inline ArrayKey set_key(const ValueCell* subscript) {
    return make_key(subscript, true);
}
ArrayKey integer_key(std::int32_t number);
ArrayKey string_key(const char* text);  // interns text
// The permanent shared copy of text in the interned list, entered if new.
const char* intern_subscript(const char* text);
// <0, 0, >0 in the array order.
int compare_keys(const ArrayKey& a, const ArrayKey& b);
// Stores a key as a value: KEY_INTEGER as CELL_INTEGER, KEY_STRING as a
// CELL_STRING sharing the interned text.
void key_to_cell(const ArrayKey& key, ValueCell* cell);

// True when the cell has array structure (it is an array or an element).
inline bool has_elements(const ValueCell* cell) {
    return cell->elements != nullptr && cell->elements->root != nullptr;
}
// True when the cell is the variable of a non-empty array (its first element).
bool is_whole_array(const ValueCell* cell);

// Lookup without creation. cell is the array variable (level 1) or an element
// designated with level-1 subscripts (`k in a[i]` looks up k at level 2 under
// a[i]). Null when the element does not exist.
ValueCell* find_element(ValueCell* cell, ValueCell* const* subscripts, int n, int level);
ValueCell* find_element_keys(ValueCell* cell, const ArrayKey* keys, int n, int level);
// Finds or creates the element of n subscripts of the array variable cell.
// A new element is CELL_EMPTY; an existing scalar or shorter element on the
// path is extended and keeps its value. The array's cached compiled regex is
// dropped when an element is added.
ValueCell* create_element(ValueCell* cell, ValueCell* const* subscripts, int n);
ValueCell* create_element_keys(ValueCell* cell, const ArrayKey* keys, int n);

enum DeleteResult : int {
    DELETE_MISSING = 0,  // no such element (the caller reports it)
    DELETE_DONE = 1,
    DELETE_FIRST = 2,  // the array variable's own cell changed; the assignment hook has run
};
// Removes the element of n subscripts (and everything below it: delete a[i]
// removes every a[i][j]). When the first element goes, the next one moves
// into the array variable's cell; when none is left the variable is an empty
// scalar again. Removed cells stay readable (empty) until reclaim_elements().
DeleteResult delete_element(ValueCell* cell, ValueCell* const* subscripts, int n);
DeleteResult delete_element_keys(ValueCell* cell, const ArrayKey* keys, int n);

// When the array variable holds exactly the one-level elements 1..m (what
// split leaves), removes those above count and returns true: the elements
// 1..count keep their storage for the caller to overwrite, and those it
// must add are created as usual. Otherwise (or for count < 1) nothing
// changes and the result is false.
bool keep_integer_list(ValueCell* cell, int count);
// Releases every element, frees the structure and leaves the cell CELL_EMPTY
// with element count 0 (the cell itself is kept; a temporary is released by
// its owner).
void clear_array(ValueCell* cell);
// Deep copy of source (an array variable): target (or a new temporary when
// null) receives the first element's value and new cells for all others,
// named `name`. Returns the target. target must not be an array.
ValueCell* copy_array(ValueCell* target, ValueCell* source, const char* name);
// Moves a temporary array's content (value, type, elements) into target,
// which keeps its name; every element takes the target's name; source is
// left empty. target must not be an array.
void move_array(ValueCell* target, ValueCell* source);
// Renames every element cell of the array to the cell's name.
void rename_elements(ValueCell* cell);

// Number of keys directly under the designated cell at level subscript_count+1.
int count_keys(ValueCell* cell, int subscript_count);
// Number of element cells (leaves) of an array variable.
int count_elements(ValueCell* cell);

// Visits every element cell in traversal order with its key path.
using ElementVisitor = void (*)(void* context, ValueCell* element, const ArrayKey* path, int depth);
void visit_elements(ValueCell* cell, ElementVisitor visitor, void* context);

// Traversal for `for (k in a)` and `for (k in a[i])` that tolerates any change
// of the array in the loop body: each step finds the next existing key after
// the last one given, so every key that still exists is visited once in
// order, deleted keys are skipped, and no released memory is touched.
struct ArrayIterator {
    ValueCell* owner;  // the array variable (stable for the loop)
    ArrayKey* prefix;  // the keys of the sub-array iterated
    int prefix_length;
    ArrayKey last;  // kind KEY_NONE before the first step
    // Where the step after `last` continues in the level's sorted view, while
    // the view keeps the identity view_id (0: find it again from `last`).
    std::uint64_t view_id;
    std::uint32_t position;
    // Whether `last` is the key looked up ahead for the next step (AHEAD_KEY),
    // there is none (AHEAD_END), or `last` is the key handed out (AHEAD_NONE).
    std::uint8_t ahead;
    const void* ahead_level;  // where the key looked up ahead was found
    std::uint32_t ahead_index;
};
enum IteratorAhead : std::uint8_t { AHEAD_NONE, AHEAD_KEY, AHEAD_END };
// cell and subscript_count as the loop's array operand designates them.
void array_iterator_begin(ArrayIterator* it, ValueCell* cell, int subscript_count);
// The next key, or false at the end.
bool array_iterator_next(ArrayIterator* it, ArrayKey* key);
void array_iterator_end(ArrayIterator* it);

// Operations over every element (the arithmetic is the evaluator's, through
// g_apply_operator in assign.h).
// apply_operator(op, element, scalar) for the cell and every element.
void apply_to_elements(ValueCell* cell, int op, ValueCell* scalar);
// For each target element whose key path exists in source, apply the
// operator with the source element; others are left alone. level is 1 for
// whole arrays.
void apply_elementwise(ValueCell* target, ValueCell* source, int level, int op);
// ++/-- (delta +1 or -1) for every element.
void increment_elements(ValueCell* cell, int delta);

// The array compiled as a list of expressions: each element's value as a
// string, numbered 1, 2, ... in traversal order, with the subscript table
// (components joined with SUBSEP). Null for an empty array or a list that does
// not compile.
CompiledRegex* compile_array_regex(ValueCell* cell);

// Frees the cells that deletions and clearing removed from arrays. Call only
// when no evaluation-stack entry or by-reference slot can still refer to an
// element (between top-level statements, records or actions).
void reclaim_elements();
