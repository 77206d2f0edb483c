// Fields: the 4096-byte record buffer of $0, the table of up to 1024 field
// positions into it, splitting by FS or FIELDWIDTHS, loading fields into
// their cells on first use, rebuilding $0 when fields change, and the side
// effects of assigning the built-in variables that govern input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/file_entry.h"

struct ValueCell;
struct CompiledRegex;

// Marks the table out of date with the record ($0 changed).
void invalidate_fields();
// Splits $0 by FIELDWIDTHS when widths are set, otherwise by FS; NF receives
// the count, which is returned.
int split_record();
// Splits text[0, length) at matches of `expression` into table[1..] (table[0]
// = the whole text); at most `limit` fields. Returns the count.
int split_by_regex(const char* text, std::size_t length, FieldSpan* table,
                   CompiledRegex* expression, int limit);
// Splits by the widths in force; returns the count.
int split_by_widths(const char* text, std::size_t length, FieldSpan* table, int limit);
// The field count, splitting first when a split is pending.
int current_field_count();

// The cell of $k (k clamped to 0..1024), once the cells exist.
ValueCell* created_field_cell(int k);
// The cell of $k (k clamped to 0..1024).
inline ValueCell* field_cell(int k) {
    if (k < 0) k = 0;
    if (k > MAX_FIELDS) k = MAX_FIELDS;
    ValueCell* cell = g_io.field_cells[k];
    return cell ? cell : created_field_cell(k);
}
// Field number of a field cell, or -1 when the cell is not one.
int field_number(const ValueCell* cell);
// Fills $k's cell from the table on first use since the last split (the
// evaluator calls it whenever $k is read). k is clamped; negative reads $0.
void load_field(int k);
// The text of field k (for $n inside regular expressions); "" beyond NF.
const char* field_text(long k);

// A new record has been placed in the record buffer (length bytes): $0
// refers to it and is classified, the fields are invalidated and split at
// once unless DELAY_INPUT_PARSE.
void set_record(std::size_t length);
// The same for a record of the main loop: unless DELAY_INPUT_PARSE, the
// separator settings are taken now and the split itself waits for the first
// use of a field or NF, with the same result as a split made at once.
void set_main_record(std::size_t length);
// After the main loop's last record: a split still waiting is made, so that
// NF holds its count for whatever reads it next.
void finish_main_records();
// Assignment to $k (1 <= k <= 1024) with the text of the new value.
void assign_field(int k, const char* text, std::size_t length);
// Assignment to $0.
void assign_record(const char* text, std::size_t length);
// Assignment to $$0 (group 0) or a tagged sub-expression reference (tag =
// depth * 32 + index).
void assign_match_reference(int tag, const char* text, std::size_t length);

// The side effects of assigning a built-in variable or a field; called by
// every assignment path after the value has been stored.
void assignment_hook(ValueCell* variable);
