/*
 * Keeps string and regex constants in two growing tables, where a constant's index is its
 * position. Entries are added and removed only at the end, so the indices of the remaining ones
 * stay valid. Compiled forms are counted by use: filling a slot takes one use and release_slot
 * gives it back, whether a slot is replaced, dropped or reset.
 */
#include "values/constants.h"

#include <cstdlib>

#include "regex/compiled_regex.h"
#include "values/value_cell.h"
#include "values/values_state.h"

// Equal texts are not merged: adding one again makes a second entry, and string_index then gives
// the newer index.
int add_string_constant(const char* text) {
    char* copy = table_string(text);
    int index = static_cast<int>(g_values.strings.size());
    g_values.strings.push_back(StringConstant{copy, nullptr});
    g_values.string_index[copy] = index;
    return index;
}

static bool valid_string(int index) {
    return index >= 0 && index < static_cast<int>(g_values.strings.size());
}

const char* string_constant(int index) {
    return valid_string(index) ? g_values.strings[index].text : nullptr;
}

char* string_constant_text(int index) {
    return valid_string(index) ? g_values.strings[index].text : nullptr;
}

int string_constant_count() {
    return static_cast<int>(g_values.strings.size());
}

int add_regex_constant(const char* text) {
    int index = static_cast<int>(g_values.regexes.size());
    g_values.regexes.push_back(RegexConstant{table_string(text), nullptr});
    return index;
}

static bool valid_regex(int index) {
    return index >= 0 && index < static_cast<int>(g_values.regexes.size());
}

const char* regex_constant_text(int index) {
    return valid_regex(index) ? g_values.regexes[index].text : nullptr;
}

int regex_constant_count() {
    return static_cast<int>(g_values.regexes.size());
}

CompiledRegex* regex_constant_compiled(int index) {
    return valid_regex(index) ? g_values.regexes[index].compiled : nullptr;
}

// Gives up the slot's use and empties the slot. With use_count 2 the object stays for its other
// holder at 1; at 0 it is released. Permanent objects are not counted, so only the pointer is
// cleared.
static void release_slot(CompiledRegex** slot) {
    CompiledRegex* regex = *slot;
    *slot = nullptr;
    if (!regex || regex->permanent) return;
    if (--regex->use_count <= 0) release_regex(regex);
}

void set_regex_constant_compiled(int index, CompiledRegex* compiled) {
    if (!valid_regex(index)) return;
    RegexConstant& constant = g_values.regexes[index];
    // Storing the same object again must do nothing. If the slot held its only use, release_slot
    // would destroy the object just before it was stored.
    if (constant.compiled == compiled) return;
    release_slot(&constant.compiled);
    if (compiled && !compiled->permanent) compiled->use_count += 1;
    constant.compiled = compiled;
}

void set_regex_constant_text(int index, const char* text) {
    if (!valid_regex(index)) return;
    RegexConstant& constant = g_values.regexes[index];
    // The compiled form belongs to the old text, so it goes first; the empty slot makes the next
    // use compile the new text. The text passed in must not be the slot's own, which is freed
    // before the copy is made.
    release_slot(&constant.compiled);
    // Only slots that are replaced at run time are ever freed: no cell keeps
    // the text of a regular-expression constant (cells hold its index).
    std::free(constant.text - 1);
    constant.text = table_string(text);
}

void release_constant_regexes() {
    for (RegexConstant& constant : g_values.regexes) release_slot(&constant.compiled);
    for (StringConstant& constant : g_values.strings) release_slot(&constant.compiled);
}

void drop_constants_from(int strings, int regexes) {
    if (strings < 0) strings = 0;
    // Raising the limit protects the start-up entries: with 9 regexes and a limit of 2, entries 8,
    // 7 and 6 go and six remain.
    if (regexes < STARTUP_REGEX_COUNT) regexes = STARTUP_REGEX_COUNT;
    while (static_cast<int>(g_values.strings.size()) > strings) {
        StringConstant& constant = g_values.strings.back();
        release_slot(&constant.compiled);
        // The index entry is erased while the text that serves as its key is still allocated. The
        // free below starts one byte earlier, at the mark byte in front of the text.
        g_values.string_index.erase(constant.text);
        std::free(constant.text - 1);
        g_values.strings.pop_back();
    }
    while (static_cast<int>(g_values.regexes.size()) > regexes) {
        RegexConstant& constant = g_values.regexes.back();
        release_slot(&constant.compiled);
        std::free(constant.text - 1);
        g_values.regexes.pop_back();
    }
}

int release_utility_regexes() {
    int released = 0;
    for (std::size_t i = STARTUP_REGEX_COUNT; i < g_values.regexes.size(); ++i) {
        // Empty slots are skipped so that the result counts only forms that were present. A
        // permanent form counts too, although only its slot is cleared.
        if (!g_values.regexes[i].compiled) continue;
        release_slot(&g_values.regexes[i].compiled);
        ++released;
    }
    for (StringConstant& constant : g_values.strings) {
        if (!constant.compiled) continue;
        release_slot(&constant.compiled);
        ++released;
    }
    return released;
}

void enter_startup_regexes() {
    // A filled table is left as it is, so a repeated call adds nothing. The expressions must enter
    // an empty table in this order, because their positions become the REGEX_ indices.
    if (!g_values.regexes.empty()) return;
    static const char* const kStartup[STARTUP_REGEX_COUNT] = {"{_z}+", "\n", "\r\n",
                                                              "\n\n",  "",   ""};
    for (const char* text : kStartup) add_regex_constant(text);
}
