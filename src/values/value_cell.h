// Value cells: the value of every variable, array element, field and
// temporary, the pools that temporaries come from, and every conversion of a
// value into another type. A value keeps the type it was given; each consumer
// asks for the type it needs through the conversions below.
//
// Files of src/values/: value_cell (this header: cells, pools and
// conversions, the way in), variables (global and local variable tables and
// frames), arrays (associative arrays and their keys), assign (assignment and
// copying), constants (string and regular-expression constant tables),
// lint_hooks (the run-time lint checks), values_state.h (the folder's state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct CompiledRegex;
struct ElementTable;

// Type tags. 2, 3 and 4 are the string types (the value is a string pointer).
enum CellType : std::uint8_t {
    CELL_EMPTY = 0,         // never assigned; reads as integer 0 and as ""
    CELL_REGEX = 1,         // value.regex_index: a regular-expression constant
    CELL_STRING = 2,        // value.string
    CELL_INT_STRING = 3,    // value.string; input text that reads as an integer
    CELL_FLOAT_STRING = 4,  // value.string; input text that reads as a floating number
    CELL_CHAR = 5,          // value.character
    CELL_INTEGER = 6,       // value.integer (32-bit, wrapping arithmetic)
    CELL_DOUBLE = 7,        // value.number
};

inline bool is_string_type(std::uint8_t type) {
    return type >= CELL_STRING && type <= CELL_FLOAT_STRING;
}

// Pool slot values other than 1..100.
constexpr std::uint8_t SLOT_HEAP = 0;      // allocated singly; freed on release
constexpr std::uint8_t SLOT_STATIC = 255;  // built-in variable, field cell: never freed
constexpr int CELL_POOL_SIZE = 100;

// The 8-byte value field, read according to the type tag.
union CellValue {
    std::int32_t integer;
    unsigned char character;
    char* string;  // text; the byte before it is the mark (0 owned, nonzero shared)
    std::int32_t regex_index;
    double number;
    CompiledRegex* regex;  // only as a convert_value result for target CELL_REGEX
};

struct ValueCell {
    std::uint8_t pool_slot;      // 1..100 pool slot, SLOT_HEAP or SLOT_STATIC
    std::uint8_t in_use;         // 1 while allocated
    std::uint8_t type;           // CellType
    std::uint8_t element_count;  // levels of the element table; 0 for a scalar
    std::uint8_t referenced;     // the program text refers to the cell
    // A variable's name (permanent string), or a descriptor whose first byte
    // is NAME_FIELD, NAME_WHOLE_MATCH or NAME_GROUP; null for a temporary.
    const char* name;
    ElementTable* elements;  // array structure (arrays.h); null for a scalar
    CompiledRegex* regex;    // cached compiled form; the cell holds one use of it
    CellValue value;
};

// First bytes of name descriptors that mark the cells of fields and matches.
constexpr char NAME_FIELD = 1;        // followed by the field number (int32, unaligned)
constexpr char NAME_WHOLE_MATCH = 2;  // the cell of $$0
constexpr char NAME_GROUP = 3;        // followed by one byte, the group tag

// String marks: the byte before the text.
constexpr char MARK_OWNED = 0;
constexpr char MARK_SHARED = 1;
inline bool string_is_owned(const char* text) {
    return text && text[-1] == MARK_OWNED;
}
// A permanent shared copy (mark byte 1) of text; never freed.
char* permanent_string(const char* text);
char* permanent_string_n(const char* text, std::size_t length);

// ---------------------------------------------------------------------------
// Allocation and release

// A cleared cell (no name, CELL_EMPTY, value 0, in use) from the pool of 100,
// or from the heap when every slot is taken.
ValueCell* new_temp_cell();
// A cleared cell always from the heap (array elements, locals, run-time variables).
ValueCell* new_heap_cell();
// For a cell without a name only: frees an owned string, drops the regex,
// releases an array's elements, then returns the cell to its pool or frees
// it. Named and static cells are left alone.
void release_cell(ValueCell* cell);
// For a string type with an owned string: frees it and leaves CELL_EMPTY
// with value 0. Otherwise nothing.
void free_cell_string(ValueCell* cell);
// Gives up the cell's use of its cached compiled regex (released at zero
// uses) and clears the field.
void drop_cell_regex(ValueCell* cell);
// Frees an owned string and sets the cell to CELL_EMPTY (value 0); the
// element table and cached regex are not touched.
void empty_cell(ValueCell* cell);

// Setters that free the old owned string first.
void set_cell_integer(ValueCell* cell, std::int32_t value);
void set_cell_double(ValueCell* cell, double value);
void set_cell_char(ValueCell* cell, unsigned char value);
void set_cell_regex(ValueCell* cell, std::int32_t regex_index);
// set_cell_integer and set_cell_char for the values the record loop stores
// per record: a cell that holds no string is set in place, without a call.
inline void store_integer(ValueCell* cell, std::int32_t value) {
    if (is_string_type(cell->type)) {
        set_cell_integer(cell, value);
        return;
    }
    cell->value.number = 0;
    cell->type = CELL_INTEGER;
    cell->value.integer = value;
}
inline void store_char(ValueCell* cell, unsigned char value) {
    if (is_string_type(cell->type)) {
        set_cell_char(cell, value);
        return;
    }
    cell->value.number = 0;
    cell->type = CELL_CHAR;
    cell->value.character = value;
}
// Takes the string as it is (an owned string from xstrdup becomes the cell's).
void set_cell_string(ValueCell* cell, char* text, std::uint8_t type = CELL_STRING);
// Stores an owned copy of text.
void set_cell_string_copy(ValueCell* cell, const char* text, std::uint8_t type = CELL_STRING);
void set_cell_string_copy_n(ValueCell* cell, const char* text, std::size_t length,
                            std::uint8_t type = CELL_STRING);
// An owned copy of length bytes of text (mark byte 0, freed by xfree_string
// or by the cell that takes it), reusing the block of a string freed before.
char* owned_text_copy(const char* text, std::size_t length);
// Sets CELL_STRING, CELL_INT_STRING or CELL_FLOAT_STRING by how the cell's
// string reads (classify_number); the rule for input fields and records.
void classify_cell_string(ValueCell* cell);

// ---------------------------------------------------------------------------
// Conversions

// The cell's value as target CELL_INTEGER, CELL_DOUBLE, CELL_CHAR, CELL_STRING
// or CELL_REGEX (result .regex). CELL_EMPTY means integer; CELL_INT_STRING and
// CELL_FLOAT_STRING mean string. For CELL_REGEX a cell that owns an array is
// compiled as an array of expressions (use cell_regex to say otherwise).
CellValue convert_value(ValueCell* cell, std::uint8_t target);
std::int32_t cell_to_int(const ValueCell* cell);
double cell_to_double(const ValueCell* cell);
unsigned char cell_to_char(const ValueCell* cell);
// The string itself for string types, the constant's text for CELL_REGEX,
// otherwise text in the shared conversion buffer (valid until the next conversion).
const char* cell_to_string(const ValueCell* cell);
// As cell_to_string, but CELL_DOUBLE always with "%.6g" (for CONVFMT and OFMT themselves).
const char* value_text(const ValueCell* cell);
// The text from which the value is compiled as a regular expression; sets
// *is_constant when the value is a regular-expression constant. Numbers get
// a backslash before their first "." and first "+" so they match literally.
const char* regex_text(const ValueCell* cell, bool* is_constant);
// The compiled form of a value. whole_array: the cell is an array used
// without subscripts (compiled as an array of expressions and cached in the
// cell). *temporary is set when the caller owns the result and must release
// it after its one operation (a string compiled at run time). Reports 4030
// when the text does not compile.
CompiledRegex* cell_regex(ValueCell* cell, bool whole_array, bool* temporary);

// Converts in place to CELL_INTEGER or CELL_DOUBLE where the value allows;
// returns the new type tag, or 0 when the cell was not made numeric.
int make_numeric(ValueCell* cell);
// 0 or 1.
int cell_truth(const ValueCell* cell);

// Formats value with the text of format_variable (CONVFMT or OFMT): a last
// character of "feEgG" formats the double, "idouxX" the double truncated to a
// 32-bit integer, anything else uses "%.6g". A format with more than one
// conversion or with "*" also uses "%.6g". The result lives in the shared
// conversion buffer and is cut at CONVERSION_BUFFER_SIZE - 1 characters.
const char* format_double(double value, const ValueCell* format_variable);
constexpr std::size_t CONVERSION_BUFFER_SIZE = 52;

// As cell_to_string, for a use during which another conversion may run (a
// pattern compiled from a text converts again): a text in the shared
// conversion buffer is copied into `copy` first.
inline const char* cell_text_kept(const ValueCell* cell, char (&copy)[CONVERSION_BUFFER_SIZE]) {
    const char* text = cell_to_string(cell);
    if (cell->type < CELL_CHAR && cell->type != CELL_EMPTY) return text;
    std::strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    return copy;
}

// Number classification of the start of text: 0 none (or empty text),
// 1 decimal point, 2 exponent only, 8 octal, 10 decimal, 16 hexadecimal.
// Leading blanks/tabs and a sign are accepted.
int classify_number(const char* text);
// Like classify_number, also giving the characters covered (sign included,
// blanks excluded) from *number_start.
struct NumberForm {
    int kind;
    const char* number_start;
    std::size_t length;
    bool d_exponent;  // the exponent letter is "D" or "d"
};
NumberForm scan_number(const char* text);
// Integer reading of text in the given base as a 32-bit signed long:
// saturates at the 32-bit limits and sets *overflow when it does.
std::int32_t read_integer(const char* text, int base, bool* overflow);
// The unsigned 32-bit reading (saturates at 4294967295), as a bit pattern.
std::int32_t read_unsigned(const char* text, int base);
// The reading of a text by its classification: 0 for no number; floating
// forms by the double reading ("D" exponents as "E"); integer forms in their base.
double text_to_double(const char* text);
std::int32_t text_to_int(const char* text);
// A number's text read in one pass. It replaces classify_number followed by
// text_to_double, text_to_int or read_integer/read_unsigned: each field holds
// what that two-step reading gives, so a numeric use of a field scans its
// text once.
struct NumericReading {
    int kind;              // classify_number(text)
    double number;         // text_to_double(text)
    std::int32_t integer;  // text_to_int(text)
    // The reading of an input text that classifies as an integer
    // (CELL_INT_STRING): as `integer`, except that a reading saturated at
    // INT32_MAX is read unsigned in the same base (4294967295 gives -1).
    std::int32_t field_integer;
};
// Fills *out; true when the text starts with a number (kind != 0).
bool read_numeric_text(const char* text, NumericReading* out);
// Truncates toward zero to 64 bits and keeps the low 32 (NaN and values out
// of the 64-bit range give 0).
std::int32_t double_to_int32(double value);

// The integer that printf's %d and %i write for a value: its 32-bit
// conversion, except that a floating value (a double, a text read as a
// floating number) whose integer part lies outside the 32-bit range gives
// that integer part in full, clamped to the 64-bit limits.
std::int64_t cell_to_wide_int(const ValueCell* cell);

// Comparison of two values: <0, 0 or >0. for_equality selects the rule of
// == and != for two regular-expression values (equal only when they are the
// same constant, unless IGNORECASE). A floating operand against an integer
// one compares in double precision.
int compare_values(const ValueCell* left, const ValueCell* right, bool for_equality);

// The group a $$ reference names, packed as depth * 32 + index (0 = the whole match).
int group_tag(const ValueCell* cell);
