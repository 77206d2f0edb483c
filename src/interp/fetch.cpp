// The operand fetch, the evaluation stack and the pool of stack entries.
#include "interp/fetch.h"

#include <cstdlib>

#include "base/errors.h"
#include "interp/program.h"
#include "io/fields.h"
#include "io/file_entry.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
FetchState& g_fetch = *new FetchState();

namespace {

const char* report_action_file() {
    return utility_file_name(g_fetch.current_utility);
}
long report_action_line() {
    return g_fetch.current_line;
}

void number_pool() {
    for (int i = 0; i < ENTRY_POOL_SIZE; ++i) {
        StackEntry& e = g_fetch.pool[i];
        e = StackEntry{};
        e.pool_slot = uint8_t(i + 1);
        e.next_free = i + 1 < ENTRY_POOL_SIZE ? &g_fetch.pool[i + 1] : nullptr;
    }
    g_fetch.next_free = &g_fetch.pool[0];
}

// Wraps a cell in a new entry and makes it the current operand.
inline void make_operand(ValueCell* cell) {
    StackEntry* entry = new_entry();
    entry->cell = cell;
    entry->base_cell = cell;
    g_fetch.current_operand = entry;
}

}  // namespace

void init_fetch() {
    if (!g_fetch.initialised) {
        number_pool();
        g_fetch.initialised = true;
    }
    g_errors.action_file = report_action_file;
    g_errors.action_line = report_action_line;
}

namespace {

// The cell of a new temporary operand (the current operand).
inline ValueCell* temp_operand() {
    StackEntry* entry = new_temp_entry();
    g_fetch.current_operand = entry;
    return entry->cell;
}

// A global that does not exist yet, or an index out of range (reported).
[[gnu::noinline]] ValueCell* first_global_use(int32_t index) {
    return global_cell(index);
}

}  // namespace

namespace {

// The operand cases, each in a routine of its own that the dispatch below
// reaches by a tail call: the dispatch then saves no registers for the
// calls some operands make. `p` is just past the code.
[[gnu::noinline]] uint8_t fetch_none(const uint8_t* p) {
    g_fetch.read_position = p;
    temp_operand();
    return OP_NONE;
}

[[gnu::noinline]] uint8_t fetch_string(const uint8_t* p) {
    g_fetch.read_position = p + 4;
    ValueCell* cell = temp_operand();
    cell->type = CELL_STRING;
    cell->value.string = string_constant_text(read_i32(p));
    return OP_STRING;
}

[[gnu::noinline]] uint8_t fetch_regex(const uint8_t* p) {
    g_fetch.read_position = p + 4;
    ValueCell* cell = temp_operand();
    cell->type = CELL_REGEX;
    cell->value.regex_index = read_i32(p);
    return OP_REGEX;
}

[[gnu::noinline]] uint8_t fetch_char(const uint8_t* p) {
    g_fetch.read_position = p + 1;
    ValueCell* cell = temp_operand();
    cell->type = CELL_CHAR;
    cell->value.character = p[0];
    return OP_CHAR;
}

[[gnu::noinline]] uint8_t fetch_integer(const uint8_t* p) {
    g_fetch.read_position = p + 4;
    ValueCell* cell = temp_operand();
    cell->type = CELL_INTEGER;
    cell->value.integer = read_i32(p);
    return OP_INTEGER;
}

[[gnu::noinline]] uint8_t fetch_double(const uint8_t* p) {
    g_fetch.read_position = p + 8;
    ValueCell* cell = temp_operand();
    cell->type = CELL_DOUBLE;
    cell->value.number = read_f64(p);
    return OP_DOUBLE;
}

[[gnu::noinline]] uint8_t fetch_global(const uint8_t* p) {
    int32_t index = read_i32(p);
    g_fetch.read_position = p + 4;
    // A delayed split happens now.
    if (index == VAR_NF && g_io.split_pending) current_field_count();
    ValueCell* cell = static_cast<uint32_t>(index) < static_cast<uint32_t>(g_variables.count)
                          ? g_variables.cells[index]
                          : nullptr;
    if (!cell) cell = first_global_use(index);
    cell->referenced = 1;
    make_operand(cell);
    return OP_GLOBAL;
}

[[gnu::noinline]] uint8_t fetch_local(const uint8_t* p) {
    ValueCell* cell = local_cell(read_i32(p), read_i32(p + 4));
    g_fetch.read_position = p + 8;
    cell->referenced = 1;
    make_operand(cell);
    return OP_LOCAL;
}

}  // namespace

uint8_t fetch_operand() {
    FetchState& f = g_fetch;
    for (;;) {
        const uint8_t* p = f.read_position;
        uint8_t code = *p++;
        f.current_code = code;
        switch (code) {
            case OP_LINE:
                f.current_line = read_i32(p);
                f.current_utility = p[4];
                f.read_position = p + 5;
                continue;
            case OP_NEXT_PIECE:
                ++f.current_piece;
                f.read_position = f.current_piece->code;
                continue;
            case OP_END:
                f.read_position = p - 1;  // every further fetch returns OP_END again
                return code;
            case OP_NONE:
                return fetch_none(p);
            case OP_STRING:
                return fetch_string(p);
            case OP_REGEX:
                return fetch_regex(p);
            case OP_CHAR:
                return fetch_char(p);
            case OP_BUILTIN:
            case OP_CALL:
                f.current_number = read_i32(p);
                f.read_position = p + 4;
                return code;
            case OP_INTEGER:
                return fetch_integer(p);
            case OP_DOUBLE:
                return fetch_double(p);
            case OP_GLOBAL:
                return fetch_global(p);
            case OP_LOCAL:
                return fetch_local(p);
            default:
                f.read_position = p;
                return code;
        }
    }
}

void position_at_block(CodeBlock block) {
    g_fetch.block_start = block;
    g_fetch.current_piece = block;
    g_fetch.read_position = block->code;
}

void position_at_code(const uint8_t* code) {
    const CodePiece* piece = g_fetch.block_start;
    while (piece && piece->length != 0 &&
           !(code >= piece->code && code < piece->code + piece->length))
        ++piece;
    if (!piece || piece->length == 0) report_error(4080);
    g_fetch.current_piece = piece;
    g_fetch.read_position = code;
}

FetchPosition save_position() {
    return FetchPosition{g_fetch.read_position, g_fetch.block_start,     g_fetch.current_piece,
                         g_fetch.current_code,  g_fetch.current_operand, g_fetch.current_number};
}

void restore_position(const FetchPosition& position) {
    g_fetch.read_position = position.read_position;
    g_fetch.block_start = position.block_start;
    g_fetch.current_piece = position.current_piece;
    g_fetch.current_code = position.current_code;
    g_fetch.current_operand = position.current_operand;
    g_fetch.current_number = position.current_number;
}

int32_t read_operand_i32() {
    int32_t value = read_i32(g_fetch.read_position);
    g_fetch.read_position += 4;
    return value;
}

uint8_t read_operand_u8() {
    return *g_fetch.read_position++;
}

void report_stack_overflow() {
    report_error(6070);
}

StackEntry* report_stack_underflow() {
    report_error(4530);
    return nullptr;
}

StackEntry* new_spare_entry() {
    if (!g_fetch.initialised) {
        init_fetch();
        return new_entry();
    }
    StackEntry* entry = static_cast<StackEntry*>(xalloc(1, sizeof(StackEntry)));
    entry->pool_slot = ENTRY_HEAP;
    entry->in_use = 1;
    return entry;
}

StackEntry* new_fresh_temp_entry() {
    StackEntry* entry = new_entry();
    ValueCell* cell = new_temp_cell();
    entry->cell = cell;
    entry->base_cell = cell;
    return entry;
}

void free_entry(StackEntry* entry) {
    if (!entry || entry->pool_slot == ENTRY_STATIC) return;
    entry->in_use = 0;
    entry->cell = nullptr;
    entry->base_cell = nullptr;
    if (entry->pool_slot == ENTRY_HEAP) {
        std::free(entry);
        return;
    }
    entry->next_free = g_fetch.next_free;
    g_fetch.next_free = entry;
}

namespace {

// A temporary that a spare entry can keep: a scalar of the evaluator's own
// with nothing attached but perhaps an owned string.
inline bool keeps_as_spare(const StackEntry* entry, const ValueCell* cell) {
    return cell == entry->base_cell && !cell->name && !cell->elements && !cell->regex &&
           cell->pool_slot != SLOT_STATIC && entry->pool_slot != ENTRY_HEAP &&
           entry->pool_slot != ENTRY_STATIC && g_fetch.spare_count < SPARE_TEMP_LIMIT;
}

// Clears the cell as new_temp_cell would hand it out and chains the entry
// on the spare list.
inline void keep_spare(StackEntry* entry, ValueCell* cell) {
    if (is_string_type(cell->type)) free_cell_string(cell);
    cell->type = CELL_EMPTY;
    cell->element_count = 0;
    cell->referenced = 0;
    cell->value.number = 0;
    entry->in_use = 0;
    entry->subscript_count = 0;
    entry->pending_postfix = 0;
    entry->next_free = g_fetch.spare_temps;
    g_fetch.spare_temps = entry;
    ++g_fetch.spare_count;
}

}  // namespace

void release_entry_fully(StackEntry* entry) {
    if (!entry) return;
    ValueCell* cell = entry->cell;
    if (cell && keeps_as_spare(entry, cell)) {
        keep_spare(entry, cell);
        return;
    }
    if (cell && cell->name) {
        if (entry->pending_postfix) {
            int delta = entry->pending_postfix == OP_INCR ? 1 : -1;
            entry->pending_postfix = 0;
            // A whole array: every element of every level; the variable's
            // own cell is its first element and is visited with them.
            if (entry->subscript_count == 0 && is_whole_array(cell))
                increment_elements(cell, delta);
            else
                increment(cell, delta);
        }
    } else if (cell) {
        release_cell(cell);
    }
    free_entry(entry);
}
