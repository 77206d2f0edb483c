// The operand fetch and the evaluation stack. The fetch reads the internal
// form one instruction at a time with one instruction of look-ahead (the
// current code); operands it reads become stack entries handed over in the
// current operand (function numbers of OP_BUILTIN and OP_CALL are kept as
// a plain number instead, as no stack entry is ever made of them). Line marks and piece ends are
// consumed here, so the rest of the interpreter never sees OP_LINE or OP_NEXT_PIECE.
#pragma once

#include <cstdint>

#include "interp/internal_form.h"
#include "values/value_cell.h"

struct ValueCell;

constexpr int EVAL_STACK_SIZE = 500;
constexpr int ENTRY_POOL_SIZE = 100;
// Released temporaries kept with their cleared cells for the next
// temporary: constants and results come and go once per operator.
constexpr int SPARE_TEMP_LIMIT = 16;

// pool_slot values: 1..100 pool entries, 0 heap, 255 caller-owned storage.
constexpr uint8_t ENTRY_HEAP = 0;
constexpr uint8_t ENTRY_STATIC = 255;

struct StackEntry {
    uint8_t pool_slot = 0;
    uint8_t in_use = 0;
    uint8_t subscript_count = 0;      // n > 0: an element reached through n subscripts
    int32_t pending_postfix = 0;      // 0, OP_INCR or OP_DECR, applied at release
    ValueCell* cell = nullptr;        // the value designated
    ValueCell* base_cell = nullptr;   // the cell the entry was made for
    StackEntry* next_free = nullptr;  // pool chain
};

// Where the fetch reads; saved and restored around nested blocks and calls.
struct FetchPosition {
    const uint8_t* read_position;
    const CodePiece* block_start;
    const CodePiece* current_piece;
    uint8_t current_code;
    StackEntry* current_operand;
    int32_t current_number;
};

struct FetchState {
    const uint8_t* read_position = nullptr;
    const CodePiece* block_start = nullptr;  // first piece of the block being read
    const CodePiece* current_piece = nullptr;
    uint8_t current_code = OP_END;
    StackEntry* current_operand = nullptr;  // made by the last operand fetch, not pushed
    int32_t current_number = 0;             // function number of the last OP_BUILTIN/OP_CALL
    int32_t current_line = 0;               // from the last OP_LINE (0 while compiling)
    uint8_t current_utility = 0;            // utility-file number for error reports

    StackEntry* stack[EVAL_STACK_SIZE] = {};
    int depth = 0;

    StackEntry pool[ENTRY_POOL_SIZE];
    StackEntry* next_free = nullptr;
    bool initialised = false;

    // Pool entries whose cell is an empty temporary of their own, chained
    // by next_free; taken by new_temp_entry before the pool.
    StackEntry* spare_temps = nullptr;
    int spare_count = 0;
};

extern FetchState& g_fetch;

// Numbers the entry pool and installs the error-report hooks for the
// action file and line (idempotent).
void init_fetch();

// Reads the next instruction and returns the current code (see above).
// Codes past OP_END carry no operand and are read inline; the rest (operands,
// line marks, piece ends, the end) go through fetch_operand.
uint8_t fetch_operand();
inline uint8_t fetch() {
    const uint8_t* p = g_fetch.read_position;
    uint8_t code = *p;
    if (code <= OP_END) return fetch_operand();
    g_fetch.current_code = code;
    g_fetch.read_position = p + 1;
    return code;
}

// Positions the read position at the first byte of a block (or of plain
// one-piece code); the next fetch reads its first instruction.
void position_at_block(CodeBlock block);
// Positions the read position at `code`, an address inside one of the pieces
// of the block being read (a code argument may lie in an earlier piece than
// the call that hands it over).
void position_at_code(const uint8_t* code);
FetchPosition save_position();
void restore_position(const FetchPosition& position);

// Inline operands of statement headers and offsets, read at the read
// position and stepped over (the fetch reads only operand instructions).
int32_t read_operand_i32();
uint8_t read_operand_u8();

// Evaluation stack. push reports 6070 "Stack Overflow" at 500 entries; pop
// reports 4530 "Stack Underflow" on an empty stack and returns null. These
// run several times per operand, so the common case is inline.
void report_stack_overflow();
StackEntry* report_stack_underflow();

inline void push(StackEntry* entry) {
    if (g_fetch.depth >= EVAL_STACK_SIZE) {
        report_stack_overflow();
        return;
    }
    g_fetch.stack[g_fetch.depth++] = entry;
}

inline StackEntry* pop() {
    if (g_fetch.depth <= 0) return report_stack_underflow();
    StackEntry* entry = g_fetch.stack[--g_fetch.depth];
    g_fetch.stack[g_fetch.depth] = nullptr;
    return entry;
}

// The entry n places below the top (0 = top), or null.
inline StackEntry* peek(int n) {
    if (n < 0 || n >= g_fetch.depth) return nullptr;
    return g_fetch.stack[g_fetch.depth - 1 - n];
}

// An entry from the heap, for when the pool is exhausted or not yet numbered.
StackEntry* new_spare_entry();

// A cleared entry from the pool (or the heap when the pool is exhausted).
inline StackEntry* new_entry() {
    StackEntry* entry = g_fetch.next_free;
    if (!entry) return new_spare_entry();
    g_fetch.next_free = entry->next_free;
    entry->in_use = 1;
    entry->subscript_count = 0;
    entry->pending_postfix = 0;
    entry->cell = nullptr;
    entry->base_cell = nullptr;
    entry->next_free = nullptr;
    return entry;
}

// An entry whose cell and base cell are a new temporary cell.
StackEntry* new_fresh_temp_entry();
inline StackEntry* new_temp_entry() {
    StackEntry* entry = g_fetch.spare_temps;
    if (!entry) return new_fresh_temp_entry();
    g_fetch.spare_temps = entry->next_free;
    --g_fetch.spare_count;
    entry->next_free = nullptr;
    entry->in_use = 1;
    return entry;
}
// Finishes with an entry: applies a pending postfix operator to a named
// cell, or releases a temporary cell (kept with a spare entry where it can
// be); then frees the entry.
void release_entry_fully(StackEntry* entry);
// A pool entry for a named cell with no pending postfix, the most common
// release, goes straight back to the pool.
inline void release_entry(StackEntry* entry) {
    if (entry && entry->cell && entry->cell->name && !entry->pending_postfix &&
        entry->pool_slot != ENTRY_HEAP && entry->pool_slot != ENTRY_STATIC) {
        entry->in_use = 0;
        entry->cell = nullptr;
        entry->base_cell = nullptr;
        entry->next_free = g_fetch.next_free;
        g_fetch.next_free = entry;
        return;
    }
    release_entry_fully(entry);
}
// Returns the entry itself to its pool (heap entries are freed, static
// entries are left alone).
void free_entry(StackEntry* entry);
