// The variable tables: global names and cells (the 56 built-in variables
// first), the local-name lists, and the frames of local variables stacked by
// depth. Indexes given to global_cell and local_cell are 0-based (as in the
// internal form); the lookups return 1-based positions so that 0 means "not found".
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/value_cell.h"

constexpr int MAX_VARIABLES = 500;
constexpr int BUILTIN_VARIABLE_COUNT = 56;
constexpr int MAX_LOCAL_LISTS = 500;
constexpr int MAX_FRAMES = 500;

// Indexes of the built-in variables.
enum BuiltinVariable : int {
    VAR_RLENGTH = 0,
    VAR_CLENGTH = 1,
    VAR_MLENGTH = 2,
    VAR_RSTART = 3,
    VAR_CSTART = 4,
    VAR_MSTART = 5,
    VAR_FALSE = 6,
    VAR_FILENAME = 7,
    VAR_FNR = 8,
    VAR_FS = 9,
    VAR_LONGEST_EXP = 10,
    VAR_NF = 11,
    VAR_NR = 12,
    VAR_OFMT = 13,
    VAR_OFS = 14,
    VAR_ORS = 15,
    VAR_RETAIN_FS = 16,
    VAR_RS = 17,
    VAR_TRANS_FROM = 18,
    VAR_TRANS_TO = 19,
    VAR_TRUE = 20,
    VAR_DEGREES = 21,
    VAR_ARG_CHK = 22,  // _arg_chk
    VAR_ARGC = 23,
    VAR_ARGI = 24,
    VAR_ARGV = 25,
    VAR_TRACE = 26,
    VAR_NG = 27,
    VAR_CYCLE_COUNT = 28,
    VAR_MAX_CYCLE = 29,
    VAR_ENVIRON = 30,
    VAR_ECHO_INPUT = 31,
    VAR_ORVEK_PATH = 32,  // Orvek_Path
    VAR_GREGORIAN = 33,   // Gregorian
    VAR_FILE_SORT = 34,
    VAR_SUBSEP = 35,
    VAR_MATCH_INDEX = 36,
    VAR_FILE_SEARCH = 37,
    VAR_FILE_SEARCH_PAT = 38,
    VAR_SPAN_RECORDS = 39,
    VAR_FILEDATE = 40,
    VAR_FILETIME = 41,
    VAR_FILESIZE = 42,
    VAR_FILEPATH = 43,
    VAR_FILEATTR = 44,
    VAR_FILEDATE_CREATE = 45,   // name table: FILECDATE
    VAR_FILETIME_CREATE = 46,   // name table: FILECTIME
    VAR_FILEDATE_LACCESS = 47,  // name table: FILEADATE
    VAR_FILETIME_LACCESS = 48,  // name table: FILEATIME
    VAR_CONVFMT = 49,
    VAR_RT = 50,
    VAR_RECLEN = 51,
    VAR_FIELDWIDTHS = 52,
    VAR_FIELDFILL = 53,
    VAR_IGNORECASE = 54,
    VAR_DELAY_INPUT_PARSE = 55,
};

// One local of a frame. Its cell lives in the slot itself, so opening a
// frame allocates nothing; an array passed by reference makes the slot
// refer to the caller's cell instead.
struct LocalSlot {
    ValueCell* cell;  // null until first use; &own, or the caller's cell
    // For a parameter given a variable by value: that variable, to which an
    // array the parameter becomes goes back at the end of the call.
    ValueCell* origin;
    ValueCell own;
};

// Slots come from chunks that never move: a cell's address stays valid
// while its frame is open, however deep calls nest after it.
struct SlotChunk {
    SlotChunk* next;
    std::size_t capacity;
    LocalSlot* slots;
};

// One frame of locals: its name list and its slots, contiguous on the slot
// stack (null for the compiler's name-only frames).
struct LocalFrame {
    int list;  // number of its local-name list
    int count;
    LocalSlot* slots;
    SlotChunk* chunk;  // the chunk that holds the slots
};

// A list of local names: parameters and locals of a function, or the names
// of one `local` declaration.
struct LocalNameList {
    const char** names;  // count names, then null
    int count;
    int capacity;
};

// Every frame of every call in progress, innermost last, over one stack of
// slots. A call starts its frames above its caller's; both stacks keep their
// storage for later calls, so calls and returns do no heap work once the
// deepest nesting has been reached.
struct FrameStack {
    LocalFrame* frames = nullptr;
    int capacity = 0;
    SlotChunk* chunk = nullptr;  // the chunk that holds the top of the slot stack
    std::size_t used = 0;        // its slots in use
};

struct VariableTables {
    const char* names[MAX_VARIABLES];  // permanent strings
    ValueCell* cells[MAX_VARIABLES];   // null until first use (user variables)
    int count = 0;                     // BUILTIN_VARIABLE_COUNT at start-up

    LocalNameList local_lists[MAX_LOCAL_LISTS];
    int local_list_count = 0;

    // The frames of the running call: frame_base indexes the stack's frame
    // array, `frames` points at that entry (level 0), frame_depth counts them.
    LocalFrame* frames = nullptr;
    int frame_depth = 0;
    int frame_base = 0;
    FrameStack stack;

    // While set, find_global skips the built-in names (the scanner knows them).
    bool compile_phase = false;

    // The static cells of the built-in variables and the two internal
    // record-separator cells.
    ValueCell builtin_cells[BUILTIN_VARIABLE_COUNT];
    ValueCell unix_rs;  // regular-expression constant 1
    ValueCell dos_rs;   // regular-expression constant 2
};

extern VariableTables& g_variables;

// Names of the built-in variables as the name table holds them.
extern const char* const kBuiltinVariableNames[BUILTIN_VARIABLE_COUNT];

// Sets up every table of values: the built-in variables with their initial
// values, Unix_RS and DOS_RS, the constant tables with the six start-up
// expressions, the interned subscripts, the cell pool and the variable side
// of the regex engine's {name} lookup. Idempotent.
void init_values();

// The built-in variable of a name, 0-based, accepting also the long forms
// FILEDATE_CREATE, FILETIME_CREATE, FILEDATE_LACCESS, FILETIME_LACCESS; -1 if none.
int find_builtin_variable(const char* name);
// The spelling utility text uses for built-in variable `index`.
const char* builtin_variable_spelling(int index);

struct VariableLookup {
    int index;  // 1-based position in the list; 0 when the name is unknown
    int level;  // 1-based frame level of a local; 0 for a global
};
// Locals of the open frames, innermost first, then the globals. When found,
// *permanent_name (if given) receives the table's permanent copy of the name.
VariableLookup find_variable(const char* name, const char** permanent_name = nullptr);
// The local part: frames depth-1 down to 0; index is the 1-based position.
VariableLookup find_local(const char* name);
// 1-based index among the globals, 0 when unknown; starts at entry 56 while
// compile_phase is set.
int find_global(const char* name);
// Appends a permanent copy of name; returns the new count (the variable's
// 1-based index). The 501st name reports error 5850.
int add_variable(const char* name);
int variable_count();
// Forgets the globals from 0-based position `count` on (added by a text whose
// compilation was abandoned): their names and cells are freed.
void drop_variables_from(int count);
// Frees a name taken out of the table of globals.
void free_variable_name(const char* name);
// The cell of a global (0-based), created on the heap on first use.
ValueCell* global_cell(int index);
// The cell of a local at (frame level, position), both 0-based, created on first use.
// The inline part hands out a cell already made; local_cell_made_now checks
// the level and position, reports 4080 when they are out of range, and makes it.
ValueCell* local_cell_made_now(int level, int position);
inline ValueCell* local_cell(int level, int position) {
    if (static_cast<unsigned>(level) < static_cast<unsigned>(g_variables.frame_depth)) {
        const LocalFrame& frame = g_variables.frames[level];
        if (static_cast<unsigned>(position) < static_cast<unsigned>(frame.count) && frame.slots) {
            if (ValueCell* cell = frame.slots[position].cell) return cell;
        }
    }
    return local_cell_made_now(level, position);
}
// The cell of a local of the running call if it has been made, else null.
ValueCell* made_local_cell(int level, int position);
// Makes the slot's own cell, a cleared cell carrying the name. Its pool slot
// says heap, yet it is never released as a temporary: a local keeps its
// name while its frame is open, and closing the frame empties it.
inline ValueCell* make_local(LocalSlot& slot, const char* name) {
    ValueCell* cell = &slot.own;
    cell->pool_slot = SLOT_HEAP;
    cell->in_use = 1;
    cell->type = CELL_EMPTY;
    cell->element_count = 0;
    cell->referenced = 1;
    cell->name = name;
    cell->elements = nullptr;
    cell->regex = nullptr;
    cell->value.number = 0;
    slot.cell = cell;
    return cell;
}
// Convenience for the built-in variables.
inline ValueCell* builtin_cell(int index) {
    return &g_variables.builtin_cells[index];
}

// Local-name lists (filled by the compiler and the internal-form loader).
int new_local_list();                            // 0-based number of a new empty list
int add_local_name(int list, const char* name);  // 0-based position of the new name
int local_list_size(int list);
int local_list_count();
// Forgets the local-name lists from number `count` on, freeing their names.
void drop_local_lists_from(int count);

// Frames at run time. Opening and closing them happens once per call and
// per `local` statement, so the common case is inline.

// Closed slots are poisoned in the sanitizer build, so that a reference
// kept past its frame's end is reported where it is used.
#if defined(__SANITIZE_ADDRESS__)
void poison_slots(LocalSlot* slots, std::size_t count);
void unpoison_slots(LocalSlot* slots, std::size_t count);
#else
inline void poison_slots(LocalSlot*, std::size_t) {}
inline void unpoison_slots(LocalSlot*, std::size_t) {}
#endif

// open_frame when the frame array or the slot chunk has no room, or the
// list or depth is out of range (reported).
void open_frame_slow(int list);
// A `local` statement or a function call: frame `frame_depth` gets the list's
// names and empty slots; the depth grows by one.
inline void open_frame(int list) {
    VariableTables& v = g_variables;
    FrameStack& stack = v.stack;
    if (static_cast<unsigned>(list) >= static_cast<unsigned>(v.local_list_count) ||
        v.frame_depth >= MAX_FRAMES || v.frame_base + v.frame_depth >= stack.capacity ||
        !stack.chunk)
        return open_frame_slow(list);
    int count = v.local_lists[list].count;
    SlotChunk* chunk = stack.chunk;
    if (stack.used + static_cast<std::size_t>(count) > chunk->capacity)
        return open_frame_slow(list);
    LocalSlot* slots = chunk->slots + stack.used;
    stack.used += static_cast<std::size_t>(count);
    unpoison_slots(slots, static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        slots[i].cell = nullptr;
        slots[i].origin = nullptr;
    }
    v.frames[v.frame_depth++] = LocalFrame{list, count, slots, chunk};
}

// Empties a local's own cell (arrays with all their elements, which wait
// for reclaim_elements: a stack entry may still designate one).
void clear_local_value(ValueCell* cell);
inline void clear_local(LocalSlot& slot) {
    ValueCell* cell = &slot.own;
    if (cell->elements || cell->regex || is_string_type(cell->type)) clear_local_value(cell);
    cell->in_use = 0;
    slot.cell = nullptr;
}

// Closes frames from the innermost down to depth `depth`: each local cell
// (not by-reference) is cleared, arrays with all their elements.
inline void close_frames(int depth) {
    VariableTables& v = g_variables;
    while (v.frame_depth > depth && v.frame_depth > 0) {
        const LocalFrame& frame = v.frames[--v.frame_depth];
        LocalSlot* slots = frame.slots;
        if (!slots) continue;
        for (int i = 0; i < frame.count; ++i)
            if (slots[i].cell == &slots[i].own) clear_local(slots[i]);
        poison_slots(slots, static_cast<std::size_t>(frame.count));
        v.stack.chunk = frame.chunk;
        v.stack.used = static_cast<std::size_t>(slots - frame.chunk->slots);
    }
}
// The slot of a local refers to a caller's cell (arrays passed by reference).
void set_local_reference(int level, int position, ValueCell* cell);
bool local_is_reference(int level, int position);

// The frames a call starts from: where the caller's frames begin and how
// many it has open.
struct FrameMark {
    int base;
    int depth;
};
inline FrameMark frame_mark() {
    return FrameMark{g_variables.frame_base, g_variables.frame_depth};
}
// A user-function call: the caller's frames stay where they are, out of
// sight, and the call starts with none above them.
inline FrameMark enter_call_frames() {
    FrameMark caller = frame_mark();
    g_variables.frame_base += g_variables.frame_depth;
    g_variables.frames += g_variables.frame_depth;
    g_variables.frame_depth = 0;
    return caller;
}
// Closes every frame opened since `mark` was taken, the calls' in between
// too, innermost first, and makes the frames of `mark` the running ones.
inline void return_to_frames(FrameMark mark) {
    VariableTables& v = g_variables;
    // Seen from the bottom of the stack, the frames opened since the mark
    // are the last ones, whichever calls they belong to.
    v.frame_depth += v.frame_base;
    v.frame_base = 0;
    v.frames = v.stack.frames;
    close_frames(mark.base + mark.depth);
    v.frame_base = mark.base;
    v.frame_depth = mark.depth;
    v.frames = v.stack.frames + mark.base;
}

// Compile-time scoping: the compiler may push and pop name lists without cells.
void push_frame_names(int list);
void pop_frame_names();
