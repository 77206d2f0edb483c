#include "values/arrays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "regex/compiled_regex.h"
#include "values/assign.h"
#include "values/values_state.h"
#include "values/variables.h"

// An array is a tree of ordered levels. Every key path ends in an element
// cell (a leaf); a[i] with deeper elements below designates the first leaf
// under i. The array variable's own cell is always the first leaf, so that
// reading the variable as a scalar reads the first element.

namespace {

struct KeyLess {
    bool operator()(const ArrayKey& a, const ArrayKey& b) const { return compare_keys(a, b) < 0; }
};

struct ArrayLevel;

struct Slot {
    ValueCell* leaf;  // an element, or
    ArrayLevel* sub;  // the next level of a sub-array
};

struct ArrayLevel {
    std::map<ArrayKey, Slot, KeyLess> items;
};

using LevelIterator = std::map<ArrayKey, Slot, KeyLess>::iterator;

// Permanent name for the elements of a temporary array, so that they still
// count as variables.
const char* element_name_placeholder() {
    static const char* name = permanent_string("");
    return name;
}

}  // namespace

struct ArrayRoot {
    ValueCell* owner;  // the array variable: the first leaf
    ArrayLevel top;
};

// ---------------------------------------------------------------------------
// Keys

int compare_keys(const ArrayKey& a, const ArrayKey& b) {
    if (a.kind != b.kind) return a.kind == KEY_INTEGER ? -1 : 1;
    if (a.kind == KEY_INTEGER) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (a.text == b.text) return 0;
    int order = std::strcmp(a.text, b.text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

const char* intern_subscript(const char* text) {
    auto found = g_values.interned.find(std::string_view(text));
    if (found != g_values.interned.end()) return found->second;
    const char* copy = table_string(text);
    g_values.interned.emplace(std::string_view(copy), copy);
    return copy;
}

static const char* find_interned(const char* text) {
    auto found = g_values.interned.find(std::string_view(text));
    return found == g_values.interned.end() ? nullptr : found->second;
}

ArrayKey integer_key(std::int32_t number) {
    return ArrayKey{KEY_INTEGER, number, nullptr};
}

ArrayKey string_key(const char* text) {
    return ArrayKey{KEY_STRING, 0, intern_subscript(text)};
}

ArrayKey make_key(const ValueCell* subscript, bool intern) {
    if (subscript->type == CELL_STRING || subscript->type == CELL_REGEX) {
        const char* text = cell_to_string(subscript);
        return ArrayKey{KEY_STRING, 0, intern ? intern_subscript(text) : find_interned(text)};
    }
    return integer_key(cell_to_int(subscript));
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
    return cell->elements && cell->elements->root->owner == cell;
}

static void set_path(ValueCell* cell, ArrayRoot* root, const ArrayKey* keys, int n) {
    ElementTable* table = cell->elements;
    if (!table || static_cast<int>(table->capacity) < n) {
        std::size_t size = sizeof(ElementTable) + static_cast<std::size_t>(n) * sizeof(ArrayKey);
        ElementTable* grown = static_cast<ElementTable*>(xalloc(1, size));
        std::free(table);
        table = grown;
        table->capacity = static_cast<std::uint32_t>(n);
    }
    table->root = root;
    // keys may be the cell's own path (extension keeps the prefix in place).
    std::memmove(element_keys(table), keys, static_cast<std::size_t>(n) * sizeof(ArrayKey));
    cell->elements = table;
    cell->element_count = static_cast<std::uint8_t>(n);
}

static void drop_path(ValueCell* cell) {
    std::free(cell->elements);
    cell->elements = nullptr;
    cell->element_count = 0;
}

// ---------------------------------------------------------------------------
// Levels

static ValueCell* first_leaf(const ArrayLevel* level) {
    while (level && !level->items.empty()) {
        const Slot& slot = level->items.begin()->second;
        if (slot.leaf) return slot.leaf;
        level = slot.sub;
    }
    return nullptr;
}

// The slot holding the path of cell (which must be an element of root).
static Slot* slot_of(ArrayRoot* root, const ValueCell* cell) {
    ArrayLevel* level = &root->top;
    const ArrayKey* keys = element_keys(cell->elements);
    for (int i = 0; i < cell->element_count; ++i) {
        auto found = level->items.find(keys[i]);
        if (found == level->items.end()) return nullptr;
        if (i == cell->element_count - 1) return &found->second;
        if (!found->second.sub) return nullptr;
        level = found->second.sub;
    }
    return nullptr;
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
        auto found = current->items.find(keys[i]);
        if (found == current->items.end() || !found->second.sub) return nullptr;
        current = found->second.sub;
    }
    return current;
}

// A chain of levels for keys[from..n-1] ending in leaf.
static Slot make_chain(const ArrayKey* keys, int from, int n, ValueCell* leaf) {
    Slot slot{leaf, nullptr};
    for (int i = n - 1; i > from; --i) {
        ArrayLevel* level = new ArrayLevel;
        level->items.emplace(keys[i], slot);
        slot = Slot{nullptr, level};
    }
    return slot;
}

static void collect_leaves(const ArrayLevel* level, std::vector<ValueCell*>* out) {
    for (const auto& item : level->items) {
        if (item.second.leaf)
            out->push_back(item.second.leaf);
        else
            collect_leaves(item.second.sub, out);
    }
}

static void free_level(ArrayLevel* level) {
    for (auto& item : level->items)
        if (item.second.sub) free_level(item.second.sub);
    delete level;
}

static void free_levels_below(ArrayLevel* level) {
    for (auto& item : level->items)
        if (item.second.sub) free_level(item.second.sub);
    level->items.clear();
}

// A cell removed from an array: emptied now, freed by reclaim_elements,
// because an evaluation-stack entry may still designate it.
static void retire_cell(ValueCell* cell) {
    empty_cell(cell);
    drop_cell_regex(cell);
    drop_path(cell);
    g_values.retired.push_back(cell);
}

static void free_element(ValueCell* cell) {
    empty_cell(cell);
    drop_cell_regex(cell);
    drop_path(cell);
    std::free(cell);
}

static ValueCell* new_element(ArrayRoot* root) {
    ValueCell* cell = new_heap_cell();
    cell->name = root->owner->name ? root->owner->name : element_name_placeholder();
    return cell;
}

// Exchanges the values and places of two elements of one array (the owner
// keeps being the variable; only what it holds changes).
static void swap_elements(ArrayRoot* root, ValueCell* a, ValueCell* b) {
    std::swap(a->type, b->type);
    std::swap(a->value, b->value);
    std::swap(a->elements, b->elements);
    std::swap(a->element_count, b->element_count);
    if (Slot* slot = slot_of(root, a)) slot->leaf = a;
    if (Slot* slot = slot_of(root, b)) slot->leaf = b;
}

// ---------------------------------------------------------------------------
// Lookup and creation

// Keys of up to KEY_BUFFER_SIZE subscripts are made without touching the heap.
constexpr int KEY_BUFFER_SIZE = 8;

struct KeyBuffer {
    ArrayKey local[KEY_BUFFER_SIZE];
    std::vector<ArrayKey> spill;
    ArrayKey* keys = local;
};

// Makes the keys of n subscripts; returns how many were made before a
// string that no array ever stored (n when all exist or intern is set).
static int make_keys(ValueCell* const* subscripts, int n, bool intern, KeyBuffer* buffer) {
    if (n > KEY_BUFFER_SIZE) {
        buffer->spill.resize(static_cast<std::size_t>(n));
        buffer->keys = buffer->spill.data();
    }
    for (int i = 0; i < n; ++i) {
        buffer->keys[i] = make_key(subscripts[i], intern);
        if (buffer->keys[i].kind == KEY_STRING && !buffer->keys[i].text) return i;
    }
    return n;
}

ValueCell* find_element_keys(ValueCell* cell, const ArrayKey* keys, int n, int level) {
    ArrayLevel* current = level_under(cell, level);
    if (!current || n < 1) return nullptr;
    for (int i = 0; i < n; ++i) {
        if (keys[i].kind == KEY_STRING && !keys[i].text) return nullptr;
        auto found = current->items.find(keys[i]);
        if (found == current->items.end()) return nullptr;
        const Slot& slot = found->second;
        if (i == n - 1) return slot.leaf ? slot.leaf : first_leaf(slot.sub);
        if (slot.leaf) return nullptr;
        current = slot.sub;
    }
    return nullptr;
}

ValueCell* find_element(ValueCell* cell, ValueCell* const* subscripts, int n, int level) {
    KeyBuffer keys;
    if (n < 1 || make_keys(subscripts, n, false, &keys) < n) return nullptr;
    return find_element_keys(cell, keys.keys, n, level);
}

// The variable becomes an array whose one element is itself (its value kept).
static ValueCell* start_array(ValueCell* cell, const ArrayKey* keys, int n) {
    ArrayRoot* root = new ArrayRoot;
    root->owner = cell;
    root->top.items.emplace(keys[0], make_chain(keys, 0, n, cell));
    set_path(cell, root, keys, n);
    return cell;
}

ValueCell* create_element_keys(ValueCell* cell, const ArrayKey* keys, int n) {
    if (n < 1 || n > MAX_ARRAY_LEVELS) {
        report_error(4040);
        return cell;
    }
    if (!cell->elements) {
        drop_cell_regex(cell);
        return start_array(cell, keys, n);
    }
    ArrayRoot* root = cell->elements->root;
    if (root->owner != cell) {
        // An element standing for a whole array (passed by reference).
        report_error(4040);
        return cell;
    }
    ArrayLevel* level = &root->top;
    bool first_so_far = true;
    for (int i = 0; i < n; ++i) {
        LevelIterator at = level->items.lower_bound(keys[i]);
        bool present = at != level->items.end() && compare_keys(at->first, keys[i]) == 0;
        if (!present) {
            bool becomes_first = first_so_far && at == level->items.begin();
            ValueCell* element = new_element(root);
            level->items.emplace_hint(at, keys[i], make_chain(keys, i, n, element));
            set_path(element, root, keys, n);
            drop_cell_regex(cell);
            if (!becomes_first) return element;
            // The new element comes first: the variable's cell takes it, and
            // the previous first element moves into the new cell.
            swap_elements(root, cell, element);
            return cell;
        }
        first_so_far = first_so_far && at == level->items.begin();
        Slot& slot = at->second;
        if (i == n - 1) return slot.leaf ? slot.leaf : first_leaf(slot.sub);
        if (slot.leaf) {
            // A shorter element on the path is extended and keeps its value.
            ValueCell* element = slot.leaf;
            slot = make_chain(keys, i, n, element);
            set_path(element, root, keys, n);
            drop_cell_regex(cell);
            return element;
        }
        level = slot.sub;
    }
    return nullptr;
}

ValueCell* create_element(ValueCell* cell, ValueCell* const* subscripts, int n) {
    KeyBuffer keys;
    if (n >= 1) make_keys(subscripts, n, true, &keys);
    return create_element_keys(cell, keys.keys, n);
}

// ---------------------------------------------------------------------------
// Deletion and clearing

// After the owner lost its element: the next first element moves into the
// owner's cell, or the owner becomes an empty scalar.
static void refill_owner(ArrayRoot* root) {
    ValueCell* owner = root->owner;
    ValueCell* next = first_leaf(&root->top);
    if (!next) {
        drop_path(owner);
        delete root;
        return;
    }
    swap_elements(root, owner, next);
    retire_cell(next);
}

DeleteResult delete_element_keys(ValueCell* cell, const ArrayKey* keys, int n) {
    if (!is_whole_array(cell) || n < 1) return DELETE_MISSING;
    ArrayRoot* root = cell->elements->root;
    std::vector<std::pair<ArrayLevel*, LevelIterator>> path;
    ArrayLevel* level = &root->top;
    for (int i = 0; i < n; ++i) {
        if (keys[i].kind == KEY_STRING && !keys[i].text) return DELETE_MISSING;
        LevelIterator found = level->items.find(keys[i]);
        if (found == level->items.end()) return DELETE_MISSING;
        path.emplace_back(level, found);
        if (i == n - 1) break;
        if (found->second.leaf) return DELETE_MISSING;
        level = found->second.sub;
    }

    std::vector<ValueCell*> removed;
    Slot slot = path.back().second->second;
    if (slot.leaf) {
        removed.push_back(slot.leaf);
    } else {
        collect_leaves(slot.sub, &removed);
        free_level(slot.sub);
    }
    path.back().first->items.erase(path.back().second);
    // Sub-arrays left without elements disappear with their key.
    for (std::size_t i = path.size() - 1; i > 0 && path[i].first->items.empty(); --i) {
        delete path[i].first;
        path[i - 1].first->items.erase(path[i - 1].second);
    }

    bool owner_removed = false;
    for (ValueCell* element : removed) {
        if (element == cell)
            owner_removed = true;
        else
            retire_cell(element);
    }
    drop_cell_regex(cell);
    if (!owner_removed) return DELETE_DONE;
    empty_cell(cell);
    refill_owner(root);
    run_assignment_hook(cell);
    return DELETE_FIRST;
}

DeleteResult delete_element(ValueCell* cell, ValueCell* const* subscripts, int n) {
    KeyBuffer keys;
    if (n < 1 || make_keys(subscripts, n, false, &keys) < n) return DELETE_MISSING;
    return delete_element_keys(cell, keys.keys, n);
}

void clear_array(ValueCell* cell) {
    drop_cell_regex(cell);
    if (is_whole_array(cell)) {
        ArrayRoot* root = cell->elements->root;
        std::vector<ValueCell*> leaves;
        collect_leaves(&root->top, &leaves);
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
        delete root;
        drop_path(cell);
    }
    empty_cell(cell);
}

void reclaim_elements() {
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

// ---------------------------------------------------------------------------
// Copying and moving

static void copy_level(const ArrayLevel* from, ArrayLevel* to, ArrayRoot* root,
                       const ValueCell* source_owner, const char* name) {
    for (const auto& item : from->items) {
        Slot slot{nullptr, nullptr};
        if (item.second.leaf) {
            const ValueCell* element = item.second.leaf;
            ValueCell* copy = element == source_owner ? root->owner : new_heap_cell();
            if (copy != root->owner) copy->name = name;
            copy_value(copy, element);
            set_path(copy, root, element_keys(element->elements), element->element_count);
            slot.leaf = copy;
        } else {
            slot.sub = new ArrayLevel;
            copy_level(item.second.sub, slot.sub, root, source_owner, name);
        }
        to->items.emplace_hint(to->items.end(), item.first, slot);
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
    copy_level(&source->elements->root->top, &root->top, root, source, name);
    return target;
}

static void rename_level(ArrayLevel* level, const char* name, const ValueCell* owner) {
    for (auto& item : level->items) {
        if (item.second.sub)
            rename_level(item.second.sub, name, owner);
        else if (item.second.leaf != owner)
            item.second.leaf->name = name;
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
    target->elements = source->elements;
    target->element_count = source->element_count;
    source->type = CELL_EMPTY;
    source->value.number = 0;
    source->elements = nullptr;
    source->element_count = 0;
    if (ArrayRoot* root = root_of(target)) {
        root->owner = target;
        if (Slot* slot = slot_of(root, target)) slot->leaf = target;
        rename_elements(target);
    }
}

// ---------------------------------------------------------------------------
// Counting and visiting

int count_keys(ValueCell* cell, int subscript_count) {
    ArrayLevel* level = level_under(cell, subscript_count + 1);
    return level ? static_cast<int>(level->items.size()) : 0;
}

int count_elements(ValueCell* cell) {
    if (!is_whole_array(cell)) return 0;
    std::vector<ValueCell*> leaves;
    collect_leaves(&cell->elements->root->top, &leaves);
    return static_cast<int>(leaves.size());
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
    *it = ArrayIterator{nullptr, nullptr, 0, ArrayKey{KEY_NONE, 0, nullptr}};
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

bool array_iterator_next(ArrayIterator* it, ArrayKey* key) {
    if (!it->owner || !is_whole_array(it->owner)) return false;
    ArrayLevel* level = &it->owner->elements->root->top;
    for (int i = 0; i < it->prefix_length; ++i) {
        auto found = level->items.find(it->prefix[i]);
        if (found == level->items.end() || !found->second.sub) return false;
        level = found->second.sub;
    }
    auto next =
        it->last.kind == KEY_NONE ? level->items.begin() : level->items.upper_bound(it->last);
    if (next == level->items.end()) return false;
    it->last = next->first;
    *key = next->first;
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
    for (auto& item : target->items) {
        auto match = source->items.find(item.first);
        if (match == source->items.end()) continue;
        if (item.second.leaf) {
            ValueCell* other =
                match->second.leaf ? match->second.leaf : first_leaf(match->second.sub);
            apply(op, item.second.leaf, other);
        } else if (match->second.sub) {
            apply_levels(item.second.sub, match->second.sub, op);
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
