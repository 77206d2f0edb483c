#include "values/arrays.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "regex/compiled_regex.h"
#include "values/assign.h"
#include "values/lint_hooks.h"
#include "values/values_state.h"
#include "values/variables.h"

// An array is a tree of levels. Every key path ends in an element cell (a
// leaf); a[i] with deeper elements below designates the first leaf under i.
// The array variable's own cell is always the first leaf, so that reading the
// variable as a scalar reads the first element.
//
// A level keeps its entries in a vector, found through an open-addressing
// hash index (small levels are scanned instead). Each level also tracks its
// smallest key, which is all that creation and deletion need of the order.
// The full order is a sorted view of entry indexes built on the first
// traversal; later insertions go to a small ordered side set that is merged
// in when it grows, and deleted entries stay in the view as dead marks until
// they are compacted away, so a traversal that changes the array stays cheap.

namespace {

constexpr std::uint32_t NO_ENTRY = 0xffffffffu;
// Levels with at most this many entries are scanned, not hashed.
constexpr std::size_t SCAN_LIMIT = 8;

struct ArrayLevel;

struct Slot {
    ValueCell* leaf;  // an element, or
    ArrayLevel* sub;  // the next level of a sub-array
};

enum EntryState : std::uint8_t {
    ENTRY_FREE = 0,
    ENTRY_LIVE = 1,
    ENTRY_DEAD = 2,  // deleted, still marking its place in the sorted view
};

// The first 16 bytes of a string key, zero-padded, or an integer key's value
// in words[0]: most keys are found and ordered without reading their text.
struct KeyWords {
    std::uint64_t words[2];
};

// Half a cache line, so that a lookup touches one line of the entries. The
// interned text of a string key lives in the level's parallel `texts`,
// needed only for keys of 16 bytes or more and for the order.
struct alignas(32) Entry {
    KeyWords key;
    std::uint32_t hash;  // of the key; the next free entry for a free one
    std::uint8_t kind;   // KeyKind
    std::uint8_t state;
    std::uint8_t in_extra;  // in the view's side set rather than its order
    std::uint8_t is_sub;    // target is a sub-level, not an element
    union {
        ValueCell* leaf;
        ArrayLevel* sub;
    } target;
};
static_assert(sizeof(Entry) == 32, "two entries per cache line");

Slot entry_slot(const Entry& entry) {
    if (entry.is_sub) return Slot{nullptr, entry.target.sub};
    return Slot{entry.target.leaf, nullptr};
}
void set_entry_slot(Entry& entry, Slot slot) {
    entry.is_sub = slot.leaf == nullptr && slot.sub != nullptr;
    if (entry.is_sub)
        entry.target.sub = slot.sub;
    else
        entry.target.leaf = slot.leaf;
}
ValueCell* entry_leaf(const Entry& entry) {
    return entry.is_sub ? nullptr : entry.target.leaf;
}
ArrayLevel* entry_sub(const Entry& entry) {
    return entry.is_sub ? entry.target.sub : nullptr;
}

// A key being looked up or stored: its text need not be interned.
struct Probe {
    ArrayKey key;
    KeyWords words;
    std::uint32_t hash;
    std::size_t length;  // of a string key's text
};

struct ExtraLess {
    using is_transparent = void;  // upper_bound by a key that is not an entry
    const ArrayLevel* level;
    bool operator()(std::uint32_t a, std::uint32_t b) const;
    bool operator()(const ArrayKey& a, std::uint32_t b) const;
};

struct OrderView {
    std::vector<std::uint32_t> order;          // entry indexes in key order, dead ones included
    std::uint32_t start = 0;                   // order[0..start) are all dead
    std::uint32_t dead = 0;                    // dead entries in order
    std::set<std::uint32_t, ExtraLess> extra;  // inserted since order was built
    std::uint64_t id;                          // renewed whenever positions in order change
    explicit OrderView(const ArrayLevel* level)
        : extra(ExtraLess{level}), id(++g_values.array_view_serial) {}
};

struct Bucket {
    std::uint32_t hash;
    std::uint32_t entry;  // entry index + 1; 0 for a free bucket
};

struct ArrayLevel {
    std::vector<Entry> entries;
    std::vector<const char*> texts;  // the interned text of each string entry
    std::vector<Bucket> buckets;     // empty while the level is scanned
    std::uint32_t live = 0;
    std::uint32_t first = NO_ENTRY;  // the smallest live key
    std::uint32_t free_head = NO_ENTRY;
    OrderView* view = nullptr;  // built on demand

    ArrayLevel() = default;
    ArrayLevel(const ArrayLevel&) = delete;
    ArrayLevel& operator=(const ArrayLevel&) = delete;
    ~ArrayLevel() { delete view; }
};

// The key of an entry as the rest of the subsystem sees it.
ArrayKey entry_key(const ArrayLevel* level, std::uint32_t index) {
    const Entry& entry = level->entries[index];
    if (entry.kind == KEY_INTEGER)
        return ArrayKey{KEY_INTEGER, static_cast<std::int32_t>(entry.key.words[0]), nullptr};
    return ArrayKey{entry.kind, 0, level->texts[index]};
}

bool ExtraLess::operator()(std::uint32_t a, std::uint32_t b) const {
    return compare_keys(entry_key(level, a), entry_key(level, b)) < 0;
}
bool ExtraLess::operator()(const ArrayKey& a, std::uint32_t b) const {
    return compare_keys(a, entry_key(level, b)) < 0;
}

// Permanent name for the elements of a temporary array, so that they still
// count as variables.
const char* element_name_placeholder() {
    static const char* name = permanent_string("");
    return name;
}

}  // namespace

// The array variable's own cell holds the first element, so that the
// variable read as a plain value reads it. Element cells never move while
// a statement runs (an operand or assignment target taken earlier stays
// valid): when a smaller key arrives, or the element held by the variable
// is deleted, the variable keeps what it holds until the array is settled
// between statements, and only then takes the new first element.
struct ArrayRoot {
    ValueCell* owner;  // the array variable
    ArrayLevel top;
    bool owner_placed = true;  // the owner is a leaf (else its element was deleted)
    bool unsettled = false;    // the owner is not the first leaf; listed in g_unsettled
};

static std::vector<ArrayRoot*> g_unsettled;

static void mark_unsettled(ArrayRoot* root) {
    if (root->unsettled) return;
    root->unsettled = true;
    g_unsettled.push_back(root);
}

static void delete_root(ArrayRoot* root) {
    if (root->unsettled) {
        auto at = std::find(g_unsettled.begin(), g_unsettled.end(), root);
        *at = g_unsettled.back();
        g_unsettled.pop_back();
    }
    delete root;
}

// ---------------------------------------------------------------------------
// Hashing

static std::uint32_t finish_hash(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

static std::uint64_t mix_word(std::uint64_t h, std::uint64_t word) {
    h ^= word * 0x87c37b91114253d5ULL;
    h = (h << 27) | (h >> 37);
    return h * 5 + 0x52dce729;
}

// Eight bytes at a time: subscripts are mostly short words. *words gets
// the first 16 bytes, zero-padded.
static std::uint32_t hash_text(const char* text, std::size_t* length, KeyWords* words) {
    std::size_t n = std::strlen(text);
    *length = n;
    *words = KeyWords{{0, 0}};
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    const char* p = text;
    for (int i = 0; n > 0; ++i) {
        std::size_t take = n < 8 ? n : 8;
        std::uint64_t word = 0;
        std::memcpy(&word, p, take);
        if (i < 2) words->words[i] = word;
        h = mix_word(h, word);
        n -= take;
        p += take;
    }
    return finish_hash(h);
}

static std::uint32_t hash_text(const char* text, std::size_t* length) {
    KeyWords words;
    return hash_text(text, length, &words);
}

static std::uint32_t hash_integer(std::int32_t number) {
    return finish_hash(static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) ^
                       0x2545f4914f6cdd1dULL);
}

// The length of a text whose first 16 bytes are words, without reading it
// unless it is 16 bytes or longer.
static std::size_t length_of_words(const char* text, const KeyWords& words) {
    const char* bytes = reinterpret_cast<const char*>(words.words);
    for (std::size_t i = 0; i < 16; ++i)
        if (bytes[i] == '\0') return i;
    return std::strlen(text);
}

static Probe probe_of_key(const ArrayKey& key) {
    Probe probe{key, KeyWords{{0, 0}}, 0, 0};
    const ValuesState::KeyHint& hint = g_values.key_hint;
    if (key.kind == KEY_STRING && key.text == hint.text) {
        probe.words = KeyWords{{hint.words[0], hint.words[1]}};
        probe.hash = hint.hash;
        probe.length = length_of_words(key.text, probe.words);
    } else if (key.kind == KEY_STRING) {
        probe.hash = hash_text(key.text, &probe.length, &probe.words);
    } else {
        probe.words.words[0] = static_cast<std::uint32_t>(key.number);
        probe.hash = hash_integer(key.number);
    }
    return probe;
}

// The 32-bit integer whose canonical decimal form text is exactly: an
// optional minus, no leading zero (nor "-0"), no sign or blank otherwise.
static bool canonical_integer_text(const char* text, std::int32_t* number) {
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    if (p[0] == '0' && p[1] == '\0' && !negative) {
        *number = 0;
        return true;
    }
    if (*p < '1' || *p > '9') return false;
    std::int64_t value = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 10) return false;
        value = value * 10 + (*p - '0');
    }
    if (*p != '\0') return false;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *number = static_cast<std::int32_t>(value);
    return true;
}

// The key a subscript value gives, its text not interned. A text is an
// integer key exactly when it is the canonical form of one, so that "7" and
// 7 are one element while distinct texts ("2026-12-31", "10.5", "01") never
// share a key.
static ArrayKey subscript_key(const ValueCell* subscript) {
    if (g_lint_hooks.character_key && subscript->type == CELL_CHAR) [[unlikely]]
        g_lint_hooks.character_key(subscript->value.character);
    switch (subscript->type) {
        case CELL_REGEX:
            return ArrayKey{KEY_STRING, 0, cell_to_string(subscript)};
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING: {
            const char* text = cell_to_string(subscript);
            std::int32_t number;
            if (canonical_integer_text(text, &number))
                return ArrayKey{KEY_INTEGER, number, nullptr};
            return ArrayKey{KEY_STRING, 0, text};
        }
        default:
            return ArrayKey{KEY_INTEGER, cell_to_int(subscript), nullptr};
    }
}

static Probe probe_of_value(const ValueCell* subscript) {
    return probe_of_key(subscript_key(subscript));
}

// ---------------------------------------------------------------------------
// Interned subscripts

static constexpr std::size_t INTERN_CHUNK_SIZE = 64 * 1024;
// Chunk numbers fit in 15 bits of a handle; past that every copy has a
// block of its own.
static constexpr std::size_t MAX_INTERN_CHUNKS = 0x8000;

static const char* interned_text(const InternTable& table, std::uint32_t handle) {
    if (handle & INTERN_LARGE) return table.large[handle & ~INTERN_LARGE];
    return table.chunks[handle >> 16] + (handle & 0xffff);
}

// A permanent copy (mark byte 1) of text, as a handle. The copy keeps no
// hash beside it: growing the table hashes the texts again, which is
// cheaper than four more bytes on each of millions of keys.
static std::uint32_t intern_copy(const char* text, std::size_t length) {
    InternTable& table = g_values.interned;
    std::size_t need = length + 2;
    char* block;
    std::uint32_t handle;
    bool fits = table.chunk_left >= need || table.chunks.size() < MAX_INTERN_CHUNKS;
    if (need <= INTERN_CHUNK_SIZE / 16 && fits) {
        if (table.chunk_left < need) {
            // Not cleared: every byte used is written, and untouched pages
            // of the chunk cost nothing.
            table.chunks.push_back(static_cast<char*>(xrealloc(nullptr, INTERN_CHUNK_SIZE)));
            table.chunk_left = INTERN_CHUNK_SIZE;
        }
        std::size_t at = INTERN_CHUNK_SIZE - table.chunk_left;
        block = table.chunks.back() + at;
        table.chunk_left -= need;
        handle = static_cast<std::uint32_t>(((table.chunks.size() - 1) << 16) | (at + 1));
    } else {
        block = static_cast<char*>(xalloc(1, need));
        handle = INTERN_LARGE | static_cast<std::uint32_t>(table.large.size());
        table.large.push_back(block + 1);
    }
    char* copy = block + 1;
    copy[-1] = MARK_SHARED;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return handle;
}

static void grow_intern_table(InternTable& table) {
    std::vector<InternSlot> slots(table.slots.empty() ? 64 : table.slots.size() * 2, InternSlot{0});
    std::size_t mask = slots.size() - 1;
    for (const InternSlot& slot : table.slots) {
        if (!slot.handle) continue;
        std::size_t length;
        std::size_t i = hash_text(interned_text(table, slot.handle), &length) & mask;
        while (slots[i].handle) i = (i + 1) & mask;
        slots[i] = slot;
    }
    table.slots.swap(slots);
}

// The slot of text in the table, or the free slot where it would go.
static InternSlot* intern_slot(const char* text, std::uint32_t hash) {
    InternTable& table = g_values.interned;
    std::size_t mask = table.slots.size() - 1;
    std::size_t i = hash & mask;
    while (table.slots[i].handle) {
        const char* stored = interned_text(table, table.slots[i].handle);
        if (stored == text || (stored[0] == text[0] && std::strcmp(stored, text) == 0))
            return &table.slots[i];
        i = (i + 1) & mask;
    }
    return &table.slots[i];
}

static const char* intern_hashed(const char* text, std::uint32_t hash, std::size_t length) {
    InternTable& table = g_values.interned;
    if ((table.count + 1) * 2 > table.slots.size()) grow_intern_table(table);
    InternSlot* slot = intern_slot(text, hash);
    if (!slot->handle) {
        slot->handle = intern_copy(text, length);
        ++table.count;
    }
    return interned_text(table, slot->handle);
}

const char* intern_subscript(const char* text) {
    std::size_t length;
    std::uint32_t hash = hash_text(text, &length);
    return intern_hashed(text, hash, length);
}

static const char* find_interned(const char* text) {
    InternTable& table = g_values.interned;
    if (table.slots.empty()) return nullptr;
    std::size_t length;
    InternSlot* slot = intern_slot(text, hash_text(text, &length));
    return slot->handle ? interned_text(table, slot->handle) : nullptr;
}

// The key of a probe as it is stored: string texts interned.
static ArrayKey stored_key(const Probe& probe) {
    if (probe.key.kind != KEY_STRING) return probe.key;
    return ArrayKey{KEY_STRING, 0, intern_hashed(probe.key.text, probe.hash, probe.length)};
}

// ---------------------------------------------------------------------------
// Keys

int compare_keys(const ArrayKey& a, const ArrayKey& b) {
    if (a.kind != b.kind) return a.kind == KEY_INTEGER ? -1 : 1;
    if (a.kind == KEY_INTEGER) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (a.text == b.text) return 0;
    int order = std::strcmp(a.text, b.text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

ArrayKey integer_key(std::int32_t number) {
    return ArrayKey{KEY_INTEGER, number, nullptr};
}

ArrayKey string_key(const char* text) {
    return ArrayKey{KEY_STRING, 0, intern_subscript(text)};
}

ArrayKey make_key(const ValueCell* subscript, bool intern) {
    ArrayKey key = subscript_key(subscript);
    if (key.kind == KEY_STRING)
        key.text = intern ? intern_subscript(key.text) : find_interned(key.text);
    return key;
}

void key_to_cell(const ArrayKey& key, ValueCell* cell) {
    if (key.kind == KEY_STRING)
        set_cell_string(cell, const_cast<char*>(key.text), CELL_STRING);
    else
        set_cell_integer(cell, key.number);
}

// ---------------------------------------------------------------------------
// Element tables (key paths)

static ArrayRoot* root_of(const ValueCell* cell) {
    return cell->elements ? cell->elements->root : nullptr;
}

bool is_whole_array(const ValueCell* cell) {
    return cell->elements && cell->elements->root && cell->elements->root->owner == cell;
}

// The capacity of an element table that lives inside its element's block
// (see LeafBlock) carries this bit: it is freed with the block.
constexpr std::uint32_t INLINE_TABLE = 0x80000000u;

static std::uint32_t table_capacity(const ElementTable* table) {
    return table->capacity & ~INLINE_TABLE;
}

// Out of line: where the table is known to be an inline one, the compiler
// would warn about a free that the flag rules out.
[[gnu::noinline]] static void free_table(ElementTable* table) {
    if (table && !(table->capacity & INLINE_TABLE)) std::free(table);
}

static void set_path(ValueCell* cell, ArrayRoot* root, const ArrayKey* keys, int n) {
    ElementTable* table = cell->elements;
    std::size_t bytes = static_cast<std::size_t>(n) * sizeof(ArrayKey);
    if (!table || static_cast<int>(table_capacity(table)) < n) {
        ElementTable* grown = static_cast<ElementTable*>(xalloc(1, sizeof(ElementTable) + bytes));
        grown->capacity = static_cast<std::uint32_t>(n);
        // keys may be the cell's own path: copied before the old table goes.
        std::memcpy(element_keys(grown), keys, bytes);
        free_table(table);
        table = grown;
    } else {
        std::memmove(element_keys(table), keys, bytes);
    }
    table->root = root;
    cell->elements = table;
    cell->element_count = static_cast<std::uint8_t>(n);
}

static void drop_path(ValueCell* cell) {
    free_table(cell->elements);
    cell->elements = nullptr;
    cell->element_count = 0;
}

// The table of a variable whose array was cleared or lost its last element
// while the variable held an element that may still be referred to: the
// next array made in the variable puts its first element in a cell of its
// own, so that a store through such a reference cannot land in it.
static ElementTable g_cleared_table{nullptr, INLINE_TABLE};

static void mark_cleared(ValueCell* owner) {
    drop_path(owner);
    if (owner->name) owner->elements = &g_cleared_table;
}

// ---------------------------------------------------------------------------
// Hash index of a level

static bool entry_matches(const ArrayLevel* level, std::uint32_t index, const Probe& probe) {
    const Entry& entry = level->entries[index];
    if (entry.hash != probe.hash || entry.kind != probe.key.kind ||
        entry.key.words[0] != probe.words.words[0] || entry.key.words[1] != probe.words.words[1])
        return false;
    // Equal words that end in a zero byte hold the whole texts (or integers).
    if (probe.key.kind == KEY_INTEGER || probe.length < 16) return true;
    const char* text = level->texts[index];
    return text == probe.key.text || std::strcmp(text + 16, probe.key.text + 16) == 0;
}

// The live entry with the probe's key, or NO_ENTRY.
static std::uint32_t level_find(const ArrayLevel* level, const Probe& probe) {
    const std::vector<Entry>& entries = level->entries;
    const ValuesState::KeyHint& hint = g_values.key_hint;
    if (probe.key.text == hint.text && level == hint.level && hint.index < entries.size() &&
        entries[hint.index].state == ENTRY_LIVE && level->texts[hint.index] == hint.text)
        return hint.index;
    if (level->buckets.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].state == ENTRY_LIVE &&
                entry_matches(level, static_cast<std::uint32_t>(i), probe))
                return static_cast<std::uint32_t>(i);
        return NO_ENTRY;
    }
    std::size_t mask = level->buckets.size() - 1;
    for (std::size_t i = probe.hash & mask;; i = (i + 1) & mask) {
        const Bucket& bucket = level->buckets[i];
        if (bucket.entry == 0) return NO_ENTRY;
        // The hash in the bucket spares reading the entries that differ.
        if (bucket.hash == probe.hash && entry_matches(level, bucket.entry - 1, probe))
            return bucket.entry - 1;
    }
}

static void bucket_place(ArrayLevel* level, std::uint32_t index) {
    std::size_t mask = level->buckets.size() - 1;
    std::uint32_t hash = level->entries[index].hash;
    std::size_t i = hash & mask;
    while (level->buckets[i].entry != 0) i = (i + 1) & mask;
    level->buckets[i] = Bucket{hash, index + 1};
}

static void rebuild_buckets(ArrayLevel* level, std::size_t size) {
    level->buckets.assign(size, Bucket{0, 0});
    for (std::size_t i = 0; i < level->entries.size(); ++i)
        if (level->entries[i].state == ENTRY_LIVE)
            bucket_place(level, static_cast<std::uint32_t>(i));
}

// Linear probing with backward-shift removal: no tombstones to sweep.
static void bucket_remove(ArrayLevel* level, std::uint32_t index) {
    std::vector<Bucket>& buckets = level->buckets;
    std::size_t mask = buckets.size() - 1;
    std::size_t hole = level->entries[index].hash & mask;
    while (buckets[hole].entry != index + 1) hole = (hole + 1) & mask;
    buckets[hole] = Bucket{0, 0};
    for (std::size_t i = (hole + 1) & mask; buckets[i].entry != 0; i = (i + 1) & mask) {
        std::size_t home = buckets[i].hash & mask;
        // The entry may move into the hole unless its home lies after the
        // hole, cyclically up to its present place.
        bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        buckets[hole] = buckets[i];
        buckets[i] = Bucket{0, 0};
        hole = i;
    }
}

static void free_entry(ArrayLevel* level, std::uint32_t index) {
    Entry& entry = level->entries[index];
    entry.state = ENTRY_FREE;
    entry.in_extra = 0;
    set_entry_slot(entry, Slot{nullptr, nullptr});
    level->texts[index] = nullptr;
    entry.hash = level->free_head;
    level->free_head = index;
}

// ---------------------------------------------------------------------------
// Sorted view of a level

static bool entry_less(const ArrayLevel* level, std::uint32_t a, std::uint32_t b) {
    return compare_keys(entry_key(level, a), entry_key(level, b)) < 0;
}

namespace {
// A sort record of 16 bytes (a level may hold millions of keys, and the
// records exist next to the whole array while the view is built): integer
// keys rank first; a string key sorts by its first 8 bytes as a big-endian
// word, so only ties read the entry's next 8 bytes or the texts.
struct SortItem {
    std::uint64_t head;
    std::uint32_t index;
    std::uint32_t rank;  // 0 integer, 1 string
};
}  // namespace

static std::uint64_t big_endian_word(std::uint64_t word) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&word);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

static SortItem sort_item(const Entry& entry, std::uint32_t index) {
    if (entry.kind == KEY_INTEGER)
        return SortItem{static_cast<std::uint32_t>(entry.key.words[0]) ^ 0x80000000u, index, 0};
    return SortItem{big_endian_word(entry.key.words[0]), index, 1};
}

// The order of two string entries whose first 8 bytes are equal and hold
// no zero byte (equal keys do not occur in a level).
static bool tie_less(const ArrayLevel* level, std::uint32_t a, std::uint32_t b) {
    std::uint64_t low_a = big_endian_word(level->entries[a].key.words[1]);
    std::uint64_t low_b = big_endian_word(level->entries[b].key.words[1]);
    if (low_a != low_b) return low_a < low_b;
    if ((low_a & 0xff) == 0) return false;
    return std::strcmp(level->texts[a] + 16, level->texts[b] + 16) < 0;
}

static OrderView* ensure_view(ArrayLevel* level) {
    if (level->view) return level->view;
    std::vector<SortItem> items;
    items.reserve(level->live);
    for (std::size_t i = 0; i < level->entries.size(); ++i)
        if (level->entries[i].state == ENTRY_LIVE)
            items.push_back(sort_item(level->entries[i], static_cast<std::uint32_t>(i)));
    std::sort(items.begin(), items.end(), [level](const SortItem& a, const SortItem& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.head != b.head) return a.head < b.head;
        // Equal integers do not occur; equal 8-byte heads without a zero
        // byte continue in the rest of the key.
        if (a.rank == 0 || (a.head & 0xff) == 0) return false;
        return tie_less(level, a.index, b.index);
    });
    OrderView* view = new OrderView(level);
    view->order.reserve(items.size());
    for (const SortItem& item : items) view->order.push_back(item.index);
    level->view = view;
    return view;
}

// Rewrites the order without dead entries and with the side set merged in.
static void rebuild_order(ArrayLevel* level) {
    OrderView* view = level->view;
    std::vector<std::uint32_t> merged;
    merged.reserve(view->order.size() - view->dead + view->extra.size());
    auto extra = view->extra.begin();
    for (std::size_t i = view->start; i < view->order.size(); ++i) {
        std::uint32_t index = view->order[i];
        if (level->entries[index].state != ENTRY_LIVE) {
            free_entry(level, index);
            continue;
        }
        while (extra != view->extra.end() && entry_less(level, *extra, index))
            merged.push_back(*extra++);
        merged.push_back(index);
    }
    for (; extra != view->extra.end(); ++extra) merged.push_back(*extra);
    for (std::uint32_t index : view->extra) level->entries[index].in_extra = 0;
    // Dead entries before start are freed too.
    for (std::size_t i = 0; i < view->start; ++i) free_entry(level, view->order[i]);
    view->extra.clear();
    view->order.swap(merged);
    view->start = 0;
    view->dead = 0;
    view->id = ++g_values.array_view_serial;
}

static std::size_t order_live(const OrderView* view) {
    return view->order.size() - view->dead;
}

// The smallest live entry of a level with a view.
static std::uint32_t view_first(ArrayLevel* level) {
    OrderView* view = level->view;
    while (view->start < view->order.size() &&
           level->entries[view->order[view->start]].state != ENTRY_LIVE)
        ++view->start;
    std::uint32_t best = view->start < view->order.size() ? view->order[view->start] : NO_ENTRY;
    if (!view->extra.empty()) {
        std::uint32_t other = *view->extra.begin();
        if (best == NO_ENTRY || entry_less(level, other, best)) best = other;
    }
    return best;
}

// ---------------------------------------------------------------------------
// Level insertion and removal

static std::uint32_t level_insert(ArrayLevel* level, const ArrayKey& key, std::uint32_t hash,
                                  const KeyWords& words, Slot slot) {
    std::uint32_t index;
    if (level->free_head != NO_ENTRY) {
        index = level->free_head;
        level->free_head = level->entries[index].hash;
    } else {
        index = static_cast<std::uint32_t>(level->entries.size());
        level->entries.push_back(Entry{});
        level->texts.push_back(nullptr);
    }
    Entry& entry = level->entries[index];
    entry.key = words;
    entry.hash = hash;
    entry.kind = key.kind;
    entry.state = ENTRY_LIVE;
    entry.in_extra = 0;
    set_entry_slot(entry, slot);
    level->texts[index] = key.kind == KEY_STRING ? key.text : nullptr;
    ++level->live;
    if (!level->buckets.empty()) {
        if (level->live * 2 > level->buckets.size())
            rebuild_buckets(level, level->buckets.size() * 2);
        else
            bucket_place(level, index);
    } else if (level->entries.size() > SCAN_LIMIT) {
        rebuild_buckets(level, 32);
    }
    if (level->first == NO_ENTRY || entry_less(level, index, level->first)) level->first = index;
    if (OrderView* view = level->view) {
        level->entries[index].in_extra = 1;
        view->extra.insert(index);
        if (view->extra.size() > order_live(view) / 2 + 16) rebuild_order(level);
    }
    return index;
}

static void reset_level(ArrayLevel* level) {
    level->entries.clear();
    level->texts.clear();
    level->buckets.clear();
    level->live = 0;
    level->first = NO_ENTRY;
    level->free_head = NO_ENTRY;
    delete level->view;
    level->view = nullptr;
}

static void level_erase(ArrayLevel* level, std::uint32_t index) {
    if (level->live == 1) {
        reset_level(level);
        return;
    }
    if (!level->buckets.empty()) bucket_remove(level, index);
    --level->live;
    Entry& entry = level->entries[index];
    set_entry_slot(entry, Slot{nullptr, nullptr});
    OrderView* view = level->view;
    if (!view) {
        free_entry(level, index);
    } else if (entry.in_extra) {
        view->extra.erase(index);
        free_entry(level, index);
    } else {
        entry.state = ENTRY_DEAD;  // its key keeps marking its place in the order
        ++view->dead;
    }
    if (index == level->first) {
        // The next smallest key needs the order (built once, then kept).
        ensure_view(level);
        level->first = view_first(level);
    }
    view = level->view;
    if (view && view->dead > order_live(view) + 16) rebuild_order(level);
}

// ---------------------------------------------------------------------------
// Levels

static ValueCell* first_leaf(const ArrayLevel* level) {
    while (level && level->live > 0) {
        Slot slot = entry_slot(level->entries[level->first]);
        if (slot.leaf) return slot.leaf;
        level = slot.sub;
    }
    return nullptr;
}

// The live entry indexes of a level in key order.
static void ordered_entries(ArrayLevel* level, std::vector<std::uint32_t>* out) {
    out->clear();
    if (level->live == 0) return;
    OrderView* view = ensure_view(level);
    out->reserve(level->live);
    auto extra = view->extra.begin();
    for (std::size_t i = view->start; i < view->order.size(); ++i) {
        std::uint32_t index = view->order[i];
        if (level->entries[index].state != ENTRY_LIVE) continue;
        while (extra != view->extra.end() && entry_less(level, *extra, index))
            out->push_back(*extra++);
        out->push_back(index);
    }
    for (; extra != view->extra.end(); ++extra) out->push_back(*extra);
}

// The entry holding the path of cell (which must be an element of root).
static Entry* entry_of(ArrayRoot* root, const ValueCell* cell) {
    ArrayLevel* level = &root->top;
    const ArrayKey* keys = element_keys(cell->elements);
    for (int i = 0; i < cell->element_count; ++i) {
        std::uint32_t found = level_find(level, probe_of_key(keys[i]));
        if (found == NO_ENTRY) return nullptr;
        Entry* entry = &level->entries[found];
        if (i == cell->element_count - 1) return entry;
        if (!entry->is_sub) return nullptr;
        level = entry_sub(*entry);
    }
    return nullptr;
}

// Points the entry of cell's path at cell itself.
static void point_entry_at(ArrayRoot* root, ValueCell* cell) {
    if (cell == root->owner && !root->owner_placed) return;
    if (Entry* entry = entry_of(root, cell)) set_entry_slot(*entry, Slot{cell, nullptr});
}

// The level of keys directly under the designated cell: the top level for
// the array variable and level 1, otherwise the sub-array of the cell's
// first level-1 keys. Null when there is none.
static ArrayLevel* level_under(const ValueCell* cell, int level) {
    ArrayRoot* root = root_of(cell);
    if (!root || level < 1) return nullptr;
    if (level == 1) return root->owner == cell ? &root->top : nullptr;
    if (cell->element_count < level - 1) return nullptr;
    ArrayLevel* current = &root->top;
    const ArrayKey* keys = element_keys(cell->elements);
    for (int i = 0; i < level - 1; ++i) {
        std::uint32_t found = level_find(current, probe_of_key(keys[i]));
        if (found == NO_ENTRY || !entry_sub(current->entries[found])) return nullptr;
        current = entry_sub(current->entries[found]);
    }
    return current;
}

// A chain of levels for keys[from..n-1] ending in leaf.
static Slot make_chain(const ArrayKey* keys, const Probe* probes, int from, int n,
                       ValueCell* leaf) {
    Slot slot{leaf, nullptr};
    for (int i = n - 1; i > from; --i) {
        ArrayLevel* level = new ArrayLevel;
        level_insert(level, keys[i], probes[i].hash, probes[i].words, slot);
        slot = Slot{nullptr, level};
    }
    return slot;
}

// Every leaf below the level, in key order.
static void collect_leaves(ArrayLevel* level, std::vector<ValueCell*>* out) {
    std::vector<std::uint32_t> indexes;
    ordered_entries(level, &indexes);
    for (std::uint32_t index : indexes) {
        Slot slot = entry_slot(level->entries[index]);
        if (slot.leaf)
            out->push_back(slot.leaf);
        else
            collect_leaves(slot.sub, out);
    }
}

// Every leaf below the level, in no particular order.
static void gather_leaves(const ArrayLevel* level, std::vector<ValueCell*>* out) {
    for (const Entry& entry : level->entries) {
        if (entry.state != ENTRY_LIVE) continue;
        if (ValueCell* leaf = entry_leaf(entry))
            out->push_back(leaf);
        else
            gather_leaves(entry_sub(entry), out);
    }
}

static std::size_t count_leaves(const ArrayLevel* level) {
    std::size_t count = 0;
    for (const Entry& entry : level->entries) {
        if (entry.state != ENTRY_LIVE) continue;
        count += entry.is_sub ? count_leaves(entry_sub(entry)) : 1;
    }
    return count;
}

static void free_level(ArrayLevel* level) {
    for (const Entry& entry : level->entries)
        if (entry.state == ENTRY_LIVE && entry.is_sub) free_level(entry_sub(entry));
    delete level;
}

static void free_levels_below(ArrayLevel* level) {
    for (const Entry& entry : level->entries)
        if (entry.state == ENTRY_LIVE && entry.is_sub) free_level(entry_sub(entry));
    reset_level(level);
}

// A cell removed from an array: emptied now, freed by reclaim_elements,
// because an evaluation-stack entry may still designate it.
static void retire_cell(ValueCell* cell) {
    empty_cell(cell);
    drop_cell_regex(cell);
    drop_path(cell);
    g_values.retired.push_back(cell);
}

// An element cell with room for a one-key path: one allocation per element.
// Blocks come from large slabs and return to a free list (each is allocated
// singly under the address sanitizer, so that it can see a use after free).
namespace {
struct LeafBlock {
    ValueCell cell;
    ElementTable table;
    ArrayKey key;
};
union LeafSlot {
    LeafBlock block;
    LeafSlot* next_free;
};
#if defined(__SANITIZE_ADDRESS__)
#define ORVEK_SINGLE_LEAVES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEK_SINGLE_LEAVES 1
#endif
#endif
constexpr std::size_t LEAF_SLAB_SIZE = 1024;
struct LeafPool {
    std::vector<LeafSlot*> slabs;
    LeafSlot* next_free = nullptr;
    std::size_t slab_left = 0;
};
LeafPool g_leaves;
}  // namespace

static LeafBlock* take_leaf_block() {
#ifdef ORVEK_SINGLE_LEAVES
    return static_cast<LeafBlock*>(xalloc(1, sizeof(LeafBlock)));
#else
    LeafSlot* slot = g_leaves.next_free;
    if (slot) {
        g_leaves.next_free = slot->next_free;
    } else {
        if (g_leaves.slab_left == 0) {
            // Not cleared: each block is cleared when it is taken.
            g_leaves.slabs.push_back(
                static_cast<LeafSlot*>(xrealloc(nullptr, LEAF_SLAB_SIZE * sizeof(LeafSlot))));
            g_leaves.slab_left = LEAF_SLAB_SIZE;
        }
        slot = g_leaves.slabs.back() + (LEAF_SLAB_SIZE - g_leaves.slab_left--);
    }
    std::memset(static_cast<void*>(slot), 0, sizeof(LeafSlot));
    return &slot->block;
#endif
}

static void give_leaf_block(LeafBlock* block) {
#ifdef ORVEK_SINGLE_LEAVES
    std::free(block);
#else
    LeafSlot* slot = reinterpret_cast<LeafSlot*>(block);
    slot->next_free = g_leaves.next_free;
    g_leaves.next_free = slot;
#endif
}

static void free_element(ValueCell* cell) {
    empty_cell(cell);
    drop_cell_regex(cell);
    drop_path(cell);
    give_leaf_block(reinterpret_cast<LeafBlock*>(cell));
}

static ValueCell* new_leaf_cell(const char* name) {
    LeafBlock* block = take_leaf_block();
    ValueCell* cell = &block->cell;
    cell->pool_slot = SLOT_HEAP;
    cell->in_use = 1;
    cell->name = name;
    block->table.capacity = 1 | INLINE_TABLE;
    cell->elements = &block->table;
    return cell;
}

static ValueCell* new_element(ArrayRoot* root) {
    return new_leaf_cell(root->owner->name ? root->owner->name : element_name_placeholder());
}

namespace {
// A copy of a cell's key path.
struct PathCopy {
    ArrayKey keys[MAX_ARRAY_LEVELS];
    int count;
    explicit PathCopy(const ValueCell* cell) : count(cell->element_count) {
        std::memcpy(keys, element_keys(cell->elements),
                    static_cast<std::size_t>(count) * sizeof(ArrayKey));
    }
};
}  // namespace

// Exchanges the values and places of two elements of one array (the owner
// keeps being the variable; only what it holds changes). The paths are
// copied: an element's table may live inside its block.
static void swap_elements(ArrayRoot* root, ValueCell* a, ValueCell* b) {
    std::swap(a->type, b->type);
    std::swap(a->value, b->value);
    PathCopy path_a(a);
    PathCopy path_b(b);
    set_path(a, root, path_b.keys, path_b.count);
    set_path(b, root, path_a.keys, path_a.count);
    point_entry_at(root, a);
    point_entry_at(root, b);
}

// ---------------------------------------------------------------------------
// Lookup and creation

// Keys of up to KEY_BUFFER_SIZE subscripts are made without touching the heap.
constexpr int KEY_BUFFER_SIZE = 8;

namespace {

struct ProbeBuffer {
    Probe local[KEY_BUFFER_SIZE];
    std::vector<Probe> spill;
    Probe* probes = local;
    explicit ProbeBuffer(int n) {
        if (n > KEY_BUFFER_SIZE) {
            spill.resize(static_cast<std::size_t>(n));
            probes = spill.data();
        }
    }
};

struct KeyBuffer {
    ArrayKey local[KEY_BUFFER_SIZE];
    std::vector<ArrayKey> spill;
    ArrayKey* keys = local;
    explicit KeyBuffer(int n) {
        if (n > KEY_BUFFER_SIZE) {
            spill.resize(static_cast<std::size_t>(n));
            keys = spill.data();
        }
    }
};

}  // namespace

static void probes_of_values(ValueCell* const* subscripts, int n, Probe* out) {
    for (int i = 0; i < n; ++i) out[i] = probe_of_value(subscripts[i]);
}

static void probes_of_keys(const ArrayKey* keys, int n, Probe* out) {
    for (int i = 0; i < n; ++i) out[i] = probe_of_key(keys[i]);
}

static ValueCell* find_probes(ValueCell* cell, const Probe* probes, int n, int level) {
    ArrayLevel* current = level_under(cell, level);
    if (!current || n < 1) return nullptr;
    for (int i = 0; i < n; ++i) {
        std::uint32_t found = level_find(current, probes[i]);
        if (found == NO_ENTRY) return nullptr;
        Slot slot = entry_slot(current->entries[found]);
        if (i == n - 1) return slot.leaf ? slot.leaf : first_leaf(slot.sub);
        if (slot.leaf) return nullptr;
        current = slot.sub;
    }
    return nullptr;
}

ValueCell* find_element_keys(ValueCell* cell, const ArrayKey* keys, int n, int level) {
    if (n < 1) return nullptr;
    for (int i = 0; i < n; ++i)
        if (keys[i].kind == KEY_STRING && !keys[i].text) return nullptr;
    ProbeBuffer probes(n);
    probes_of_keys(keys, n, probes.probes);
    return find_probes(cell, probes.probes, n, level);
}

// The element of one subscript of an array variable, or null when there is
// none: the common a[k], without the buffers of a key path.
static ValueCell* find_single(ValueCell* cell, const Probe& probe) {
    ArrayLevel* level = &cell->elements->root->top;
    std::uint32_t found = level_find(level, probe);
    if (found == NO_ENTRY) return nullptr;
    const Entry& entry = level->entries[found];
    return entry.is_sub ? first_leaf(entry.target.sub) : entry.target.leaf;
}

ValueCell* find_element(ValueCell* cell, ValueCell* const* subscripts, int n, int level) {
    if (n == 1 && level == 1) {
        if (!is_whole_array(cell)) return nullptr;
        return find_single(cell, probe_of_value(subscripts[0]));
    }
    if (n < 1) return nullptr;
    ProbeBuffer probes(n);
    probes_of_values(subscripts, n, probes.probes);
    return find_probes(cell, probes.probes, n, level);
}

// The variable becomes an array whose one element is itself (its value
// kept); after a clearing (see g_cleared_table) the element gets a cell of
// its own, which the variable takes when the array is settled.
static ValueCell* start_array(ValueCell* cell, const Probe* probes, int n) {
    KeyBuffer keys(n);
    for (int i = 0; i < n; ++i) keys.keys[i] = stored_key(probes[i]);
    ArrayRoot* root = new ArrayRoot;
    root->owner = cell;
    ValueCell* element = cell;
    if (cell->elements == &g_cleared_table) {
        element = new_element(root);
        element->type = cell->type;
        element->value = cell->value;
        cell->type = CELL_EMPTY;
        cell->value.number = 0;
        set_path(element, root, keys.keys, n);
        root->owner_placed = false;
        mark_unsettled(root);
    }
    level_insert(&root->top, keys.keys[0], probes[0].hash, probes[0].words,
                 make_chain(keys.keys, probes, 0, n, element));
    set_path(cell, root, keys.keys, n);
    return element;
}

static ValueCell* create_probes(ValueCell* cell, const Probe* probes, int n) {
    if (n < 1 || n > MAX_ARRAY_LEVELS) {
        report_error(4040);
        return cell;
    }
    if (!has_elements(cell)) {
        drop_cell_regex(cell);
        return start_array(cell, probes, n);
    }
    ArrayRoot* root = cell->elements->root;
    if (root->owner != cell) {
        // An element standing for a whole array (passed by reference).
        report_error(4040);
        return cell;
    }
    ArrayLevel* level = &root->top;
    bool first_so_far = true;
    // The keys matched so far, as stored; the rest are interned only when
    // an element is added.
    KeyBuffer path(n);
    for (int i = 0; i < n; ++i) {
        std::uint32_t found = level_find(level, probes[i]);
        if (found == NO_ENTRY) {
            bool becomes_first =
                first_so_far && (level->first == NO_ENTRY ||
                                 compare_keys(probes[i].key, entry_key(level, level->first)) < 0);
            for (int j = i; j < n; ++j) path.keys[j] = stored_key(probes[j]);
            ValueCell* element = new_element(root);
            level_insert(level, path.keys[i], probes[i].hash, probes[i].words,
                         make_chain(path.keys, probes, i, n, element));
            set_path(element, root, path.keys, n);
            drop_cell_regex(cell);
            // A new first element: the variable takes it when the array is
            // settled, since its present element may be referred to.
            if (becomes_first) mark_unsettled(root);
            return element;
        }
        first_so_far = first_so_far && found == level->first;
        Entry& entry = level->entries[found];
        if (i == n - 1) return entry.is_sub ? first_leaf(entry_sub(entry)) : entry_leaf(entry);
        path.keys[i] = entry_key(level, found);
        if (!entry.is_sub) {
            // A shorter element on the path is extended and keeps its value.
            ValueCell* element = entry_leaf(entry);
            for (int j = i + 1; j < n; ++j) path.keys[j] = stored_key(probes[j]);
            set_entry_slot(entry, make_chain(path.keys, probes, i, n, element));
            set_path(element, root, path.keys, n);
            drop_cell_regex(cell);
            return element;
        }
        level = entry_sub(entry);
    }
    return nullptr;
}

ValueCell* create_element_keys(ValueCell* cell, const ArrayKey* keys, int n) {
    if (n < 1 || n > MAX_ARRAY_LEVELS) return create_probes(cell, nullptr, n);
    ProbeBuffer probes(n);
    probes_of_keys(keys, n, probes.probes);
    return create_probes(cell, probes.probes, n);
}

ValueCell* create_element(ValueCell* cell, ValueCell* const* subscripts, int n) {
    if (n == 1 && is_whole_array(cell)) {
        Probe probe = probe_of_value(subscripts[0]);
        if (ValueCell* element = find_single(cell, probe)) return element;
        return create_probes(cell, &probe, 1);
    }
    if (n < 1 || n > MAX_ARRAY_LEVELS) return create_probes(cell, nullptr, n);
    ProbeBuffer probes(n);
    probes_of_values(subscripts, n, probes.probes);
    return create_probes(cell, probes.probes, n);
}

// ---------------------------------------------------------------------------
// Deletion and clearing

// After the owner lost its element: an empty scalar when none is left;
// otherwise it stays empty, out of the structure, until the array is settled.
static void release_owner_element(ArrayRoot* root) {
    ValueCell* owner = root->owner;
    empty_cell(owner);
    if (!first_leaf(&root->top)) {
        delete_root(root);
        mark_cleared(owner);
        return;
    }
    root->owner_placed = false;
    mark_unsettled(root);
}

// The owner takes the first leaf again: swaps with it, or, when its own
// element was deleted, takes over its content. Only while nothing refers to
// an element.
static void settle_root(ArrayRoot* root) {
    root->unsettled = false;
    ValueCell* owner = root->owner;
    ValueCell* first = first_leaf(&root->top);
    if (!first || first == owner) return;
    if (root->owner_placed) {
        swap_elements(root, owner, first);
    } else {
        // What a reference to the deleted element stored meanwhile is dropped.
        empty_cell(owner);
        owner->type = first->type;
        owner->value = first->value;
        set_path(owner, root, element_keys(first->elements), first->element_count);
        first->type = CELL_EMPTY;
        root->owner_placed = true;
        point_entry_at(root, owner);
        free_element(first);
    }
    run_assignment_hook(owner);
}

namespace {
struct PathStep {
    ArrayLevel* level;
    std::uint32_t index;
};
}  // namespace

static DeleteResult delete_probes(ValueCell* cell, const Probe* probes, int n) {
    if (!is_whole_array(cell) || n < 1) return DELETE_MISSING;
    ArrayRoot* root = cell->elements->root;
    PathStep local[KEY_BUFFER_SIZE];
    std::vector<PathStep> spill;
    PathStep* path = local;
    if (n > KEY_BUFFER_SIZE) {
        spill.resize(static_cast<std::size_t>(n));
        path = spill.data();
    }
    ArrayLevel* level = &root->top;
    for (int i = 0; i < n; ++i) {
        std::uint32_t found = level_find(level, probes[i]);
        if (found == NO_ENTRY) return DELETE_MISSING;
        path[i] = PathStep{level, found};
        if (i == n - 1) break;
        if (!level->entries[found].is_sub) return DELETE_MISSING;
        level = entry_sub(level->entries[found]);
    }

    std::vector<ValueCell*> removed;
    Slot slot = entry_slot(path[n - 1].level->entries[path[n - 1].index]);
    if (!slot.leaf) {
        gather_leaves(slot.sub, &removed);
        free_level(slot.sub);
    }
    level_erase(path[n - 1].level, path[n - 1].index);
    // Sub-arrays left without elements disappear with their key.
    for (int i = n - 1; i > 0 && path[i].level->live == 0; --i) {
        delete path[i].level;
        level_erase(path[i - 1].level, path[i - 1].index);
    }

    bool owner_removed = slot.leaf == cell;
    if (slot.leaf && !owner_removed) retire_cell(slot.leaf);
    for (ValueCell* element : removed) {
        if (element == cell)
            owner_removed = true;
        else
            retire_cell(element);
    }
    drop_cell_regex(cell);
    // The last element gone while the owner held none: an empty scalar again.
    bool emptied = !root->owner_placed && !first_leaf(&root->top);
    if (!owner_removed && !emptied) return DELETE_DONE;
    release_owner_element(root);
    run_assignment_hook(cell);
    return DELETE_FIRST;
}

DeleteResult delete_element_keys(ValueCell* cell, const ArrayKey* keys, int n) {
    if (n < 1) return DELETE_MISSING;
    for (int i = 0; i < n; ++i)
        if (keys[i].kind == KEY_STRING && !keys[i].text) return DELETE_MISSING;
    ProbeBuffer probes(n);
    probes_of_keys(keys, n, probes.probes);
    return delete_probes(cell, probes.probes, n);
}

DeleteResult delete_element(ValueCell* cell, ValueCell* const* subscripts, int n) {
    if (n < 1) return DELETE_MISSING;
    ProbeBuffer probes(n);
    probes_of_values(subscripts, n, probes.probes);
    return delete_probes(cell, probes.probes, n);
}

bool keep_integer_list(ValueCell* cell, int count) {
    if (count < 1 || !is_whole_array(cell)) return false;
    ArrayRoot* root = cell->elements->root;
    const ArrayLevel& top = root->top;
    if (!root->owner_placed) return false;
    // m distinct integer keys all within 1..m are exactly 1..m.
    std::uint32_t m = top.live;
    for (const Entry& entry : top.entries) {
        if (entry.state != ENTRY_LIVE) continue;
        std::int64_t number = static_cast<std::int32_t>(entry.key.words[0]);
        if (entry.kind != KEY_INTEGER || entry.is_sub || number < 1 || number > m) return false;
    }
    for (std::int64_t k = static_cast<std::int64_t>(m); k > count; --k) {
        ArrayKey key = integer_key(static_cast<std::int32_t>(k));
        delete_element_keys(cell, &key, 1);
    }
    // A kept element gets a new value: what was compiled from the old goes.
    for (const Entry& entry : root->top.entries)
        if (entry.state == ENTRY_LIVE) drop_cell_regex(entry.target.leaf);
    drop_cell_regex(cell);
    return true;
}

void clear_array(ValueCell* cell) {
    drop_cell_regex(cell);
    if (is_whole_array(cell)) {
        ArrayRoot* root = cell->elements->root;
        std::vector<ValueCell*> leaves;
        gather_leaves(&root->top, &leaves);
        // Elements of a temporary array cannot be designated by anything else.
        bool named = cell->name != nullptr;
        for (ValueCell* element : leaves) {
            if (element == cell) continue;
            if (named)
                retire_cell(element);
            else
                free_element(element);
        }
        free_levels_below(&root->top);
        bool held = root->owner_placed;
        delete_root(root);
        if (held)
            mark_cleared(cell);
        else
            drop_path(cell);
    } else if (cell->elements == &g_cleared_table && !cell->name) {
        drop_path(cell);
    }
    empty_cell(cell);
}

// Out of line: reclaim_elements runs between all statements and records,
// and nearly always finds nothing to do.
[[gnu::noinline]] static void reclaim_pending_elements() {
    while (!g_unsettled.empty()) {
        ArrayRoot* root = g_unsettled.back();
        g_unsettled.pop_back();
        settle_root(root);
    }
    while (!g_values.retired.empty()) {
        std::vector<ValueCell*> cells;
        cells.swap(g_values.retired);
        for (ValueCell* cell : cells) {
            // A retired cell that became an array again releases that array too.
            if (is_whole_array(cell)) {
                cell->name = nullptr;
                clear_array(cell);
            }
            free_element(cell);
        }
    }
}

void reclaim_elements() {
    if (g_unsettled.empty() && g_values.retired.empty()) [[likely]]
        return;
    reclaim_pending_elements();
}

// ---------------------------------------------------------------------------
// Copying and moving

static void copy_level(ArrayLevel* from, ArrayLevel* to, ArrayRoot* root,
                       const ValueCell* source_owner, const char* name) {
    std::vector<std::uint32_t> indexes;
    ordered_entries(from, &indexes);
    for (std::uint32_t index : indexes) {
        const Entry& entry = from->entries[index];
        Slot slot{nullptr, nullptr};
        if (!entry.is_sub) {
            const ValueCell* element = entry_leaf(entry);
            ValueCell* copy = element == source_owner ? root->owner : new_leaf_cell(name);
            copy_value(copy, element);
            set_path(copy, root, element_keys(element->elements), element->element_count);
            slot.leaf = copy;
        } else {
            slot.sub = new ArrayLevel;
            copy_level(entry_sub(entry), slot.sub, root, source_owner, name);
        }
        level_insert(to, entry_key(from, index), entry.hash, entry.key, slot);
    }
}

ValueCell* copy_array(ValueCell* target, ValueCell* source, const char* name) {
    if (!target) target = new_temp_cell();
    if (target == source) return target;
    if (!is_whole_array(source)) {
        copy_value(target, source);
        return target;
    }
    if (target->elements) clear_array(target);
    if (!name) name = target->name ? target->name : element_name_placeholder();
    ArrayRoot* root = new ArrayRoot;
    root->owner = target;
    ArrayRoot* from = source->elements->root;
    copy_level(&from->top, &root->top, root, source, name);
    // The copy holds its elements as the source does, settled or not.
    if (!from->owner_placed) {
        root->owner_placed = false;
        set_path(target, root, element_keys(source->elements), source->element_count);
    }
    if (from->unsettled) mark_unsettled(root);
    return target;
}

static void rename_level(ArrayLevel* level, const char* name, const ValueCell* owner) {
    for (Entry& entry : level->entries) {
        if (entry.state != ENTRY_LIVE) continue;
        if (entry.is_sub)
            rename_level(entry_sub(entry), name, owner);
        else if (entry_leaf(entry) != owner)
            entry_leaf(entry)->name = name;
    }
}

void rename_elements(ValueCell* cell) {
    if (!is_whole_array(cell)) return;
    const char* name = cell->name ? cell->name : element_name_placeholder();
    rename_level(&cell->elements->root->top, name, cell);
}

void move_array(ValueCell* target, ValueCell* source) {
    if (target == source) return;
    if (target->elements) clear_array(target);
    empty_cell(target);
    drop_cell_regex(source);
    target->type = source->type;
    target->value = source->value;
    if (source->elements && (source->elements->capacity & INLINE_TABLE)) {
        set_path(target, source->elements->root, element_keys(source->elements),
                 source->element_count);
        drop_path(source);
    } else {
        target->elements = source->elements;
        target->element_count = source->element_count;
        source->elements = nullptr;
        source->element_count = 0;
    }
    source->type = CELL_EMPTY;
    source->value.number = 0;
    if (ArrayRoot* root = root_of(target)) {
        root->owner = target;
        point_entry_at(root, target);
        rename_elements(target);
    }
}

// ---------------------------------------------------------------------------
// Counting and visiting

int count_keys(ValueCell* cell, int subscript_count) {
    ArrayLevel* level = level_under(cell, subscript_count + 1);
    return level ? static_cast<int>(level->live) : 0;
}

int count_elements(ValueCell* cell) {
    if (!is_whole_array(cell)) return 0;
    return static_cast<int>(count_leaves(&cell->elements->root->top));
}

void visit_elements(ValueCell* cell, ElementVisitor visitor, void* context) {
    if (!is_whole_array(cell)) return;
    std::vector<ValueCell*> leaves;
    collect_leaves(&cell->elements->root->top, &leaves);
    for (ValueCell* element : leaves)
        visitor(context, element, element_keys(element->elements), element->element_count);
}

// ---------------------------------------------------------------------------
// Traversal

void array_iterator_begin(ArrayIterator* it, ValueCell* cell, int subscript_count) {
    *it = ArrayIterator{nullptr,    nullptr, 0, ArrayKey{KEY_NONE, 0, nullptr}, 0, 0,
                        AHEAD_NONE, nullptr, 0};
    ArrayRoot* root = root_of(cell);
    if (!root || subscript_count < 0 || cell->element_count < subscript_count) return;
    if (subscript_count == 0 && root->owner != cell) return;
    it->owner = root->owner;
    it->prefix_length = subscript_count;
    if (subscript_count > 0) {
        it->prefix = static_cast<ArrayKey*>(
            xalloc(static_cast<std::size_t>(subscript_count), sizeof(ArrayKey)));
        std::memcpy(it->prefix, element_keys(cell->elements),
                    static_cast<std::size_t>(subscript_count) * sizeof(ArrayKey));
    }
}

// The first position of the order whose key is greater than key.
static std::uint32_t position_after(const ArrayLevel* level, const OrderView* view,
                                    const ArrayKey& key) {
    auto at = std::upper_bound(view->order.begin() + view->start, view->order.end(), key,
                               [level](const ArrayKey& k, std::uint32_t index) {
                                   return compare_keys(k, entry_key(level, index)) < 0;
                               });
    return static_cast<std::uint32_t>(at - view->order.begin());
}

// One step of the walk: the smallest live key after `last` (the first key
// before the first step), which becomes `last`; its entry, or NO_ENTRY.
static std::uint32_t step_after_last(ArrayIterator* it, ArrayLevel* level) {
    OrderView* view = ensure_view(level);
    bool started = it->last.kind != KEY_NONE;
    std::uint32_t position;
    if (!started)
        position = view->start;
    else if (it->view_id == view->id)
        position = it->position;
    else
        position = position_after(level, view, it->last);
    while (position < view->order.size() &&
           level->entries[view->order[position]].state != ENTRY_LIVE)
        ++position;
    std::uint32_t in_order = position < view->order.size() ? view->order[position] : NO_ENTRY;
    std::uint32_t in_extra = NO_ENTRY;
    if (!view->extra.empty()) {
        auto at = started ? view->extra.upper_bound(it->last) : view->extra.begin();
        if (at != view->extra.end()) in_extra = *at;
    }
    std::uint32_t next = in_order;
    if (in_extra != NO_ENTRY && (next == NO_ENTRY || entry_less(level, in_extra, next)))
        next = in_extra;
    if (next == NO_ENTRY) return NO_ENTRY;
    // Every key at or after `position` is greater than the one returned, so
    // the next step continues there (past it when it was taken).
    it->view_id = view->id;
    it->position = next == in_order ? position + 1 : position;
    it->last = entry_key(level, next);
    return next;
}

// The entry of the key looked up ahead, while it lives: found where it was
// when it is still there, else by its key; NO_ENTRY once it was deleted.
static std::uint32_t ahead_entry(const ArrayIterator* it, ArrayLevel* level) {
    std::uint32_t index = it->ahead_index;
    if (it->ahead_level == level && index < level->entries.size() &&
        level->entries[index].state == ENTRY_LIVE) {
        ArrayKey found = entry_key(level, index);
        if (found.kind == it->last.kind &&
            (found.kind == KEY_INTEGER ? found.number == it->last.number
                                       : found.text == it->last.text))
            return index;
    }
    return level_find(level, probe_of_key(it->last));
}

bool array_iterator_next(ArrayIterator* it, ArrayKey* key) {
    if (!it->owner || !is_whole_array(it->owner)) return false;
    ArrayLevel* level = &it->owner->elements->root->top;
    for (int i = 0; i < it->prefix_length; ++i) {
        std::uint32_t found = level_find(level, probe_of_key(it->prefix[i]));
        if (found == NO_ENTRY || !level->entries[found].is_sub) return false;
        level = entry_sub(level->entries[found]);
    }
    if (level->live == 0 || it->ahead == AHEAD_END) return false;
    // The key handed out is the one that followed the previous key before
    // the loop's body ran (looked up then, held in `last`); when the body
    // deleted it, the walk goes on after it. Keys the body creates between
    // the two are passed over, so a body that adds a key right after each
    // one it visits does not run for ever.
    std::uint32_t next = NO_ENTRY;
    if (it->ahead == AHEAD_KEY) next = ahead_entry(it, level);
    if (next == NO_ENTRY) next = step_after_last(it, level);
    if (next == NO_ENTRY) return false;
    ArrayKey current = it->last;
    it->ahead_level = level;
    it->ahead_index = step_after_last(it, level);
    it->ahead = it->ahead_index == NO_ENTRY ? AHEAD_END : AHEAD_KEY;
    if (current.kind == KEY_STRING) {
        const Entry& entry = level->entries[next];
        g_values.key_hint = ValuesState::KeyHint{
            current.text, level, next, entry.hash, {entry.key.words[0], entry.key.words[1]}};
    }
    *key = current;
    return true;
}

void array_iterator_end(ArrayIterator* it) {
    std::free(it->prefix);
    it->prefix = nullptr;
    it->owner = nullptr;
}

// ---------------------------------------------------------------------------
// Element-wise operations

static void apply(int op, ValueCell* target, ValueCell* source) {
    if (op == 0)
        copy_value(target, source);
    else if (g_apply_operator)
        g_apply_operator(op, target, source);
}

static std::vector<ValueCell*> leaves_of(ValueCell* cell) {
    std::vector<ValueCell*> leaves;
    if (is_whole_array(cell))
        collect_leaves(&cell->elements->root->top, &leaves);
    else
        leaves.push_back(cell);
    return leaves;
}

void apply_to_elements(ValueCell* cell, int op, ValueCell* scalar) {
    for (ValueCell* element : leaves_of(cell)) apply(op, element, scalar);
}

void increment_elements(ValueCell* cell, int delta) {
    for (ValueCell* element : leaves_of(cell)) increment_value(element, delta);
}

static void apply_levels(ArrayLevel* target, ArrayLevel* source, int op) {
    std::vector<std::uint32_t> indexes;
    ordered_entries(target, &indexes);
    for (std::uint32_t index : indexes) {
        // No reference into the entry vectors is kept across the operator.
        if (target->entries[index].state != ENTRY_LIVE) continue;
        Slot slot = entry_slot(target->entries[index]);
        std::uint32_t match = level_find(source, probe_of_key(entry_key(target, index)));
        if (match == NO_ENTRY) continue;
        Slot other = entry_slot(source->entries[match]);
        if (slot.leaf) {
            apply(op, slot.leaf, other.leaf ? other.leaf : first_leaf(other.sub));
        } else if (other.sub) {
            apply_levels(slot.sub, other.sub, op);
        }
    }
}

void apply_elementwise(ValueCell* target, ValueCell* source, int level, int op) {
    ArrayLevel* to = level_under(target, level);
    ArrayLevel* from = level_under(source, level);
    if (to && from) apply_levels(to, from, op);
}

// ---------------------------------------------------------------------------
// Arrays of regular expressions

namespace {

struct RegexListBuilder {
    std::vector<std::string> texts;
    std::vector<std::string> subscripts;
    std::string separator;
};

void add_regex_element(void* context, ValueCell* element, const ArrayKey* path, int depth) {
    RegexListBuilder* builder = static_cast<RegexListBuilder*>(context);
    builder->texts.emplace_back(cell_to_string(element));
    std::string subscript;
    for (int i = 0; i < depth; ++i) {
        if (i > 0) subscript += builder->separator;
        if (path[i].kind == KEY_INTEGER)
            subscript += std::to_string(path[i].number);
        else
            subscript += path[i].text;
    }
    builder->subscripts.push_back(std::move(subscript));
}

}  // namespace

CompiledRegex* compile_array_regex(ValueCell* cell) {
    if (!is_whole_array(cell)) return nullptr;
    RegexListBuilder builder;
    builder.separator = cell_to_string(builtin_cell(VAR_SUBSEP));
    visit_elements(cell, add_regex_element, &builder);
    std::vector<const char*> texts;
    for (const std::string& text : builder.texts) texts.push_back(text.c_str());
    CompiledRegex* regex =
        compile_text_list(texts.data(), nullptr, static_cast<std::uint32_t>(texts.size()));
    if (!regex) return nullptr;
    for (std::size_t k = 0; k < builder.subscripts.size(); ++k)
        set_regex_subscript(regex, static_cast<std::uint32_t>(k + 1),
                            builder.subscripts[k].c_str());
    return regex;
}
