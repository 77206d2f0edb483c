/*
 * Keeps the names and cells of global variables, the lists of local names, and the frames that
 * give locals their storage. Lookups turn a name into a 1-based position, and the cell accessors
 * take that position less one and create a user variable's or local's cell on first request.
 * Frames name their list by number and take contiguous slots from chunks that stay put, while the
 * frame array itself may move. init_values has to run before the built-in names and cells can be
 * used. Names belong to the tables and cells only borrow them, so a cell goes before its name is
 * freed.
 */
#include "values/variables.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/errors.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/values_state.h"

// Laid out when the program is loaded, not built at start-up: the pages of
// its tables are supplied as they are first used.
constinit VariableTables g_variables_object{};
// The object is constant-initialized and this reference is bound to it the same way, so code that
// runs during static initialization elsewhere can already use it.
VariableTables& g_variables = g_variables_object;

// The position of each name must equal its VAR_ index, because names, cells and builtin_cells are
// all filled by that number. For example, entry 45 is FILECDATE and VAR_FILEDATE_CREATE is 45.
const char* const kBuiltinVariableNames[BUILTIN_VARIABLE_COUNT] = {
    "RLENGTH",
    "CLENGTH",
    "MLENGTH",
    "RSTART",
    "CSTART",
    "MSTART",
    "FALSE",
    "FILENAME",
    "FNR",
    "FS",
    "LONGEST_EXP",
    "NF",
    "NR",
    "OFMT",
    "OFS",
    "ORS",
    "RETAIN_FS",
    "RS",
    "TRANS_FROM",
    "TRANS_TO",
    "TRUE",
    "DEGREES",
    "_arg_chk",
    "ARGC",
    "ARGI",
    "ARGV",
    "TRACE",
    "NG",
    "CYCLE_COUNT",
    "MAX_CYCLE",
    "ENVIRON",
    "ECHO_INPUT",
    "Orvek_Path",
    "Gregorian",
    "FILE_SORT",
    "SUBSEP",
    "MATCH_INDEX",
    "FILE_SEARCH",
    "FILE_SEARCH_PAT",
    "SPAN_RECORDS",
    "FILEDATE",
    "FILETIME",
    "FILESIZE",
    "FILEPATH",
    "FILEATTR",
    "FILECDATE",
    "FILECTIME",
    "FILEADATE",
    "FILEATIME",
    "CONVFMT",
    "RT",
    "RECLEN",
    "FIELDWIDTHS",
    "FIELDFILL",
    "IGNORECASE",
    "DELAY_INPUT_PARSE",
};

namespace {

// Initial state of one built-in variable.
struct BuiltinInit {
    // A VAR_ index, used directly as the position in builtin_cells.
    int index;
    std::uint8_t type;
    int integer;       // CELL_INTEGER, CELL_CHAR, CELL_REGEX
    const char* text;  // CELL_STRING
};

// Variables not listed start empty.
const BuiltinInit kBuiltinInit[] = {
    {VAR_RLENGTH, CELL_INTEGER, 0, nullptr},
    {VAR_CLENGTH, CELL_INTEGER, 0, nullptr},
    {VAR_MLENGTH, CELL_INTEGER, 0, nullptr},
    {VAR_RSTART, CELL_INTEGER, 0, nullptr},
    {VAR_CSTART, CELL_INTEGER, 0, nullptr},
    {VAR_MSTART, CELL_INTEGER, 0, nullptr},
    {VAR_FALSE, CELL_INTEGER, 0, nullptr},
    {VAR_FNR, CELL_INTEGER, 0, nullptr},
    {VAR_FS, CELL_REGEX, REGEX_DEFAULT_FS, nullptr},
    {VAR_LONGEST_EXP, CELL_INTEGER, 1, nullptr},
    {VAR_NF, CELL_INTEGER, 0, nullptr},
    {VAR_NR, CELL_INTEGER, 0, nullptr},
    {VAR_OFMT, CELL_STRING, 0, "%.6g"},
    {VAR_OFS, CELL_STRING, 0, " "},
    {VAR_ORS, CELL_STRING, 0, "\n"},
    {VAR_RETAIN_FS, CELL_INTEGER, 0, nullptr},
    {VAR_RS, CELL_REGEX, REGEX_NEWLINE, nullptr},
    {VAR_TRANS_FROM, CELL_STRING, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {VAR_TRANS_TO, CELL_STRING, 0, "abcdefghijklmnopqrstuvwxyz"},
    {VAR_TRUE, CELL_INTEGER, 1, nullptr},
    {VAR_DEGREES, CELL_INTEGER, 0, nullptr},
    {VAR_ARG_CHK, CELL_INTEGER, 0, nullptr},
    {VAR_ARGC, CELL_INTEGER, 0, nullptr},
    {VAR_ARGI, CELL_INTEGER, 1, nullptr},
    {VAR_TRACE, CELL_INTEGER, 0, nullptr},
    {VAR_NG, CELL_INTEGER, 0, nullptr},
    {VAR_CYCLE_COUNT, CELL_INTEGER, 1, nullptr},
    {VAR_MAX_CYCLE, CELL_INTEGER, 100, nullptr},
    {VAR_ECHO_INPUT, CELL_INTEGER, 0, nullptr},
    {VAR_ORVEK_PATH, CELL_INTEGER, 0, nullptr},
    {VAR_GREGORIAN, CELL_INTEGER, 1, nullptr},
    {VAR_SUBSEP, CELL_CHAR, ',', nullptr},
    {VAR_FILE_SEARCH, CELL_INTEGER, 0, nullptr},
    {VAR_SPAN_RECORDS, CELL_INTEGER, 0, nullptr},
    {VAR_FILEDATE, CELL_INTEGER, 0, nullptr},
    {VAR_FILETIME, CELL_INTEGER, 0, nullptr},
    {VAR_FILESIZE, CELL_INTEGER, 0, nullptr},
    {VAR_FILEPATH, CELL_INTEGER, 0, nullptr},
    {VAR_FILEATTR, CELL_INTEGER, 0, nullptr},
    {VAR_FILEDATE_CREATE, CELL_INTEGER, 0, nullptr},
    {VAR_FILETIME_CREATE, CELL_INTEGER, 0, nullptr},
    {VAR_FILEDATE_LACCESS, CELL_INTEGER, 0, nullptr},
    {VAR_FILETIME_LACCESS, CELL_INTEGER, 0, nullptr},
    {VAR_CONVFMT, CELL_STRING, 0, "%.6g"},
    {VAR_RECLEN, CELL_INTEGER, 0, nullptr},
    {VAR_FIELDFILL, CELL_CHAR, ' ', nullptr},
    {VAR_IGNORECASE, CELL_INTEGER, 0, nullptr},
    {VAR_DELAY_INPUT_PARSE, CELL_INTEGER, 0, nullptr},
};

// Marks the cell as static storage, outside the pool and the heap. The memset wipes any value, so
// this has to come before set_initial_value. The name is stored as a pointer and must outlive the
// cell.
void init_static_cell(ValueCell* cell, const char* name) {
    std::memset(cell, 0, sizeof(ValueCell));
    cell->pool_slot = SLOT_STATIC;
    cell->in_use = 1;
    cell->referenced = 1;
    cell->name = name;
}

// Writes the type and the one union member that goes with it; init.index is not read here, the
// caller picks the cell. A CELL_REGEX entry stores just the constant's index, without looking it
// up.
void set_initial_value(ValueCell* cell, const BuiltinInit& init) {
    cell->type = init.type;
    switch (init.type) {
        case CELL_INTEGER:
            cell->value.integer = init.integer;
            break;
        case CELL_CHAR:
            cell->value.character = static_cast<unsigned char>(init.integer);
            break;
        case CELL_REGEX:
            cell->value.regex_index = init.integer;
            break;
        case CELL_STRING:
            // The literal is turned into a permanent string first, since string cells point at
            // texts that carry a mark byte in front.
            cell->value.string = permanent_string(init.text);
            break;
        default:
            break;
    }
}

// Gives every built-in a name and a static cell, then fills in the values of those listed in
// kBuiltinInit. The cells pointers are set here, so global_cell never makes a heap cell for a
// built-in.
void init_builtin_variables() {
    for (int i = 0; i < BUILTIN_VARIABLE_COUNT; ++i) {
        const char* name = permanent_string(kBuiltinVariableNames[i]);
        init_static_cell(&g_variables.builtin_cells[i], name);
        g_variables.names[i] = name;
        g_variables.cells[i] = &g_variables.builtin_cells[i];
    }
    for (const BuiltinInit& init : kBuiltinInit)
        set_initial_value(&g_variables.builtin_cells[init.index], init);
    // User variables are appended from here on: the first one gets 0-based entry 56, which
    // add_variable returns as 57.
    g_variables.count = BUILTIN_VARIABLE_COUNT;

    init_static_cell(&g_variables.unix_rs, permanent_string("Unix_RS"));
    // The leading 0 only fills the index field. This cell stands outside the name and cell tables,
    // so no lookup by name finds it.
    set_initial_value(&g_variables.unix_rs, {0, CELL_REGEX, REGEX_NEWLINE, nullptr});
    init_static_cell(&g_variables.dos_rs, permanent_string("DOS_RS"));
    set_initial_value(&g_variables.dos_rs, {0, CELL_REGEX, REGEX_CRLF, nullptr});
}

// The cell borrows the name from the table of globals, so the name must not be freed while the
// cell still carries it.
ValueCell* new_variable_cell(const char* name) {
    ValueCell* cell = new_heap_cell();
    cell->name = name;
    cell->referenced = 1;
    return cell;
}

// Levels count from the running call's first frame, not from the bottom of the stack. Don't hold
// the returned reference across the opening of another frame, which may move the frame array.
LocalFrame& frame_at(int level) {
    if (level < 0 || level >= g_variables.frame_depth) report_error(4080);
    return g_variables.frames[level];
}

// Elements are cleared while the cell is still whole. The name is only detached here, as it
// belongs to the name table and drop_variables_from frees it afterwards.
void release_variable(ValueCell* cell) {
    if (cell->elements) clear_array(cell);
    cell->name = nullptr;
    release_cell(cell);
}

// ---------------------------------------------------------------------------
// The frame stack

// Slots of one chunk: a deep recursion takes a chunk per few thousand
// frames; a frame larger than this gets a chunk of its own size.
constexpr std::size_t CHUNK_SLOTS = 4096;
constexpr int FIRST_FRAME_CAPACITY = 64;

// The slots start out poisoned and without set contents: take_slots or open_frame clears cell and
// origin when a frame claims them, and make_local fills in own.
SlotChunk* new_chunk(std::size_t capacity, SlotChunk* next) {
    SlotChunk* chunk = static_cast<SlotChunk*>(xalloc(1, sizeof(SlotChunk)));
    chunk->next = next;
    chunk->capacity = capacity;
    chunk->slots = static_cast<LocalSlot*>(xalloc(capacity, sizeof(LocalSlot)));
    poison_slots(chunk->slots, capacity);
    return chunk;
}

void free_chunk(SlotChunk* chunk) {
    // Closed slots are still poisoned at this point, and the poison is lifted before the memory
    // goes back to the allocator.
    unpoison_slots(chunk->slots, chunk->capacity);
    std::free(chunk->slots);
    std::free(chunk);
}

// Moves the top of the slot stack to a chunk with room for `count` slots.
[[gnu::noinline]] void advance_chunk(std::size_t count) {
    FrameStack& stack = g_variables.stack;
    // A frame of 10 slots gets a chunk of 4096, one of 5000 slots a chunk of exactly 5000.
    std::size_t capacity = count > CHUNK_SLOTS ? count : CHUNK_SLOTS;
    if (!stack.chunk) {
        stack.chunk = new_chunk(capacity, nullptr);
        stack.used = 0;
        return;
    }
    // A chunk left over from deeper nesting is reused if it is large enough, which is what keeps
    // repeated calls free of heap work.
    SlotChunk* next = stack.chunk->next;
    if (!next || next->capacity < count) {
        // Chunks past the top hold nothing: one too small gives way.
        SlotChunk* after = next ? next->next : nullptr;
        if (next) free_chunk(next);
        // The replacement is linked to the chunk after the one freed, so the rest of the chain is
        // kept.
        next = new_chunk(capacity, after);
        stack.chunk->next = next;
    }
    stack.chunk = next;
    // The tail of the previous chunk stays idle, since a frame's slots must be contiguous. With
    // 4090 of 4096 slots used, a frame of 10 starts at slot 0 here and 6 slots are skipped.
    // close_frames later restores the old chunk and its used count from the closed frame's own
    // record.
    stack.used = 0;
}

// `count` contiguous empty slots at the top of the slot stack, in the
// stack's chunk.
inline LocalSlot* take_slots(std::size_t count) {
    FrameStack& stack = g_variables.stack;
    // A list with no names still makes sure that a chunk exists, so the frame gets a non-null
    // slots pointer and is not mistaken for a name-only frame.
    if (!stack.chunk || stack.used + count > stack.chunk->capacity) advance_chunk(count);
    LocalSlot* slots = stack.chunk->slots + stack.used;
    stack.used += count;
    unpoison_slots(slots, count);
    // A null cell marks a local not yet used. Slots are recycled, so pointers from an earlier
    // frame would otherwise look like live cells.
    for (std::size_t i = 0; i < count; ++i) {
        slots[i].cell = nullptr;
        slots[i].origin = nullptr;
    }
    return slots;
}

// Room for one more frame in the frame array (which may move: nothing
// keeps the address of a frame, only of its slots).
void grow_frame_array() {
    FrameStack& stack = g_variables.stack;
    // Capacity goes 64, 128, 256 and so on, counted over all calls in progress.
    int capacity = stack.capacity ? stack.capacity * 2 : FIRST_FRAME_CAPACITY;
    stack.frames = static_cast<LocalFrame*>(
        xrealloc(stack.frames, static_cast<std::size_t>(capacity) * sizeof(LocalFrame)));
    stack.capacity = capacity;
    // frames points into the array at the running call's first entry, so it has to be worked out
    // again from frame_base after a move.
    g_variables.frames = stack.frames + g_variables.frame_base;
}

}  // namespace

void init_values() {
    // A second call must not get past this point: it would wipe the pool and the current values of
    // the built-ins.
    if (g_values.initialized) return;
    g_values.initialized = true;
    std::memset(g_values.pool, 0, sizeof g_values.pool);
    // Pool slots are numbered from 1, as 0 means that no cell is free.
    g_values.next_free = 1;
    enter_startup_regexes();
    for (const char* name : {"attr", "wdate", "size", "wtime"}) intern_subscript(name);
    init_builtin_variables();
    install_variable_lookup();
}

// Utility text writes the four create and last-access variables in full;
// the name table holds them in their short form.
static const char* const kLongNames[] = {"FILEDATE_CREATE", "FILETIME_CREATE", "FILEDATE_LACCESS",
                                         "FILETIME_LACCESS"};

// Indexes 45 to 48 give the long form, so 47 yields FILEDATE_LACCESS. The caller passes an index
// from 0 to 55.
const char* builtin_variable_spelling(int index) {
    if (index >= VAR_FILEDATE_CREATE && index < VAR_FILEDATE_CREATE + 4)
        return kLongNames[index - VAR_FILEDATE_CREATE];
    return kBuiltinVariableNames[index];
}

// Searches the constant arrays rather than g_variables.names, so it needs no start-up and ignores
// compile_phase. Case matters. A long form maps by its place: FILETIME_CREATE is entry 1 and gives
// 46.
int find_builtin_variable(const char* name) {
    for (int i = 0; i < BUILTIN_VARIABLE_COUNT; ++i)
        if (std::strcmp(kBuiltinVariableNames[i], name) == 0) return i;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(kLongNames[i], name) == 0) return VAR_FILEDATE_CREATE + i;
    return -1;
}

// ---------------------------------------------------------------------------
// Lookup

VariableLookup find_local(const char* name) {
    // Only the running call's frames are searched, as frame_depth restarts at 0 for each call. An
    // inner local hides an outer one of the same name. The second name of the innermost of three
    // frames gives {2, 3}.
    for (int level = g_variables.frame_depth - 1; level >= 0; --level) {
        const LocalNameList& list = g_variables.local_lists[g_variables.frames[level].list];
        for (int i = 0; i < list.count; ++i)
            if (std::strcmp(list.names[i], name) == 0) return {i + 1, level + 1};
    }
    return {0, 0};
}

// start is 0-based and the result 1-based, so a match at entry 56 returns 57.
static int search_globals(const char* name, int start) {
    for (int i = start; i < g_variables.count; ++i) {
        const char* entry = g_variables.names[i];
        if (entry && std::strcmp(entry, name) == 0) return i + 1;
    }
    return 0;
}

int find_global(const char* name) {
    return search_globals(name, g_variables.compile_phase ? BUILTIN_VARIABLE_COUNT : 0);
}

VariableLookup find_variable(const char* name, const char** permanent_name) {
    VariableLookup local = find_local(name);
    if (local.index) {
        if (permanent_name) {
            // The name is reached through the frame's list number, which works for frames without
            // slots too.
            const LocalFrame& frame = g_variables.frames[local.level - 1];
            *permanent_name = g_variables.local_lists[frame.list].names[local.index - 1];
        }
        return local;
    }
    int index = find_global(name);
    if (index && permanent_name) *permanent_name = g_variables.names[index - 1];
    return {index, 0};
}

int add_variable(const char* name) {
    if (g_variables.count >= MAX_VARIABLES) {
        report_error(5850);
        return 0;
    }
    g_variables.names[g_variables.count] = table_string(name);
    // The cell waits for the first global_cell call, so a name that is only compiled costs no
    // cell.
    g_variables.cells[g_variables.count] = nullptr;
    return ++g_variables.count;
}

int variable_count() {
    return g_variables.count;
}

void free_variable_name(const char* name) {
    // The text is preceded by its mark byte, so the allocated block starts one byte before the
    // pointer.
    if (name) std::free(const_cast<char*>(name) - 1);
}

void drop_variables_from(int count) {
    // Built-ins are never dropped: their cells are static and must not go through
    // release_variable.
    if (count < BUILTIN_VARIABLE_COUNT) count = BUILTIN_VARIABLE_COUNT;
    while (g_variables.count > count) {
        int i = --g_variables.count;
        // The cell goes first because it still points at the name freed on the next line.
        if (g_variables.cells[i]) release_variable(g_variables.cells[i]);
        free_variable_name(g_variables.names[i]);
        g_variables.names[i] = nullptr;
        g_variables.cells[i] = nullptr;
    }
}

ValueCell* global_cell(int index) {
    if (index < 0 || index >= g_variables.count) report_error(4080);
    // A reference to the table entry, so that the new cell is stored there and later calls return
    // the same one.
    ValueCell*& cell = g_variables.cells[index];
    if (!cell) cell = new_variable_cell(g_variables.names[index]);
    return cell;
}

ValueCell* local_cell_made_now(int level, int position) {
    LocalFrame& frame = frame_at(level);
    // Null slots mean a name-only frame, which has names but no cells to hand out.
    if (position < 0 || position >= frame.count || !frame.slots) report_error(4080);
    LocalSlot& slot = frame.slots[position];
    // This may be a caller's cell set by set_local_reference, and it is returned as it is.
    if (slot.cell) return slot.cell;
    return make_local(slot, g_variables.local_lists[frame.list].names[position]);
}

// Unlike local_cell, this neither creates a cell nor reports an error: a bad level or position, a
// name-only frame and an unused local all give null.
ValueCell* made_local_cell(int level, int position) {
    if (level < 0 || level >= g_variables.frame_depth) return nullptr;
    const LocalFrame& frame = g_variables.frames[level];
    if (position < 0 || position >= frame.count || !frame.slots) return nullptr;
    return frame.slots[position].cell;
}

// ---------------------------------------------------------------------------
// Local-name lists

int new_local_list() {
    if (g_variables.local_list_count >= MAX_LOCAL_LISTS) {
        report_error(5450);
        return 0;
    }
    int number = g_variables.local_list_count++;
    LocalNameList& list = g_variables.local_lists[number];
    list.capacity = 4;
    list.count = 0;
    // One pointer more than capacity leaves room for the closing null.
    list.names = static_cast<const char**>(xalloc(list.capacity + 1, sizeof(char*)));
    return number;
}

int add_local_name(int number, const char* name) {
    if (number < 0 || number >= g_variables.local_list_count) report_error(4080);
    LocalNameList& list = g_variables.local_lists[number];
    if (list.count >= list.capacity) {
        // The fifth name takes capacity from 4 to 8 and the block to 9 pointers. The list may
        // move, but the name texts stay where they are.
        list.capacity *= 2;
        list.names = static_cast<const char**>(
            xrealloc(list.names, (static_cast<std::size_t>(list.capacity) + 1) * sizeof(char*)));
    }
    list.names[list.count] = table_string(name);
    list.names[++list.count] = nullptr;
    return list.count - 1;
}

int local_list_count() {
    return g_variables.local_list_count;
}

// Frames refer to lists by number and local cells borrow these names, so no open frame may still
// use a list dropped here.
void drop_local_lists_from(int count) {
    if (count < 0) count = 0;
    while (g_variables.local_list_count > count) {
        LocalNameList& list = g_variables.local_lists[--g_variables.local_list_count];
        for (int i = 0; i < list.count; ++i) free_variable_name(list.names[i]);
        std::free(list.names);
        list = LocalNameList{nullptr, 0, 0};
    }
}

int local_list_size(int number) {
    if (number < 0 || number >= g_variables.local_list_count) return 0;
    return g_variables.local_lists[number].count;
}

// ---------------------------------------------------------------------------
// Frames

static void push_frame(int list, bool with_cells) {
    VariableTables& v = g_variables;
    // As unsigned, a negative number becomes very large, so one comparison rejects both ends of
    // the range.
    if (static_cast<unsigned>(list) >= static_cast<unsigned>(v.local_list_count))
        report_error(4080);
    // The limit applies to the frames of one call, since frame_depth starts again at 0 in each
    // call.
    if (v.frame_depth >= MAX_FRAMES) report_error(5580);
    // Room is checked against the whole stack: with frame_base 60 and depth 4, a capacity of 64 is
    // full and grows to 128.
    if (v.frame_base + v.frame_depth >= v.stack.capacity) grow_frame_array();
    int count = v.local_lists[list].count;
    LocalSlot* slots = with_cells ? take_slots(static_cast<std::size_t>(count)) : nullptr;
    // The chunk is read only after take_slots, which may have moved to another one. count is fixed
    // here, so a name added to the list later gets no slot in this frame, though find_local does
    // find it.
    v.frames[v.frame_depth++] = LocalFrame{list, count, slots, v.stack.chunk};
}

void open_frame_slow(int list) {
    push_frame(list, true);
}

// Releases what the value holds but leaves the cell's name alone. After clear_local the slot
// counts as unused, and make_local sets the fields afresh on its next use.
void clear_local_value(ValueCell* cell) {
    if (cell->elements) clear_array(cell);
    free_cell_string(cell);
    drop_cell_regex(cell);
}

#if defined(__SANITIZE_ADDRESS__)
void poison_slots(LocalSlot* slots, std::size_t count) {
    ASAN_POISON_MEMORY_REGION(slots, count * sizeof(LocalSlot));
}
void unpoison_slots(LocalSlot* slots, std::size_t count) {
    ASAN_UNPOISON_MEMORY_REGION(slots, count * sizeof(LocalSlot));
}
#endif

void set_local_reference(int level, int position, ValueCell* cell) {
    LocalFrame& frame = frame_at(level);
    if (position < 0 || position >= frame.count || !frame.slots) report_error(4080);
    LocalSlot& slot = frame.slots[position];
    // Only the slot's own cell is emptied. A cell referred to earlier belongs to a caller and is
    // simply let go, just as close_frames skips it.
    if (slot.cell == &slot.own) clear_local(slot);
    slot.cell = cell;
}

// A local not used yet is not a reference, nor is a position out of range; a bad level is still
// reported by frame_at.
bool local_is_reference(int level, int position) {
    const LocalFrame& frame = frame_at(level);
    if (position < 0 || position >= frame.count || !frame.slots) return false;
    const LocalSlot& slot = frame.slots[position];
    return slot.cell && slot.cell != &slot.own;
}

void push_frame_names(int list) {
    push_frame(list, false);
}

void pop_frame_names() {
    // A name-only frame has no slots, so close_frames just lowers the depth and leaves the slot
    // stack as it was. With no frame open, nothing happens.
    if (g_variables.frame_depth > 0) close_frames(g_variables.frame_depth - 1);
}
