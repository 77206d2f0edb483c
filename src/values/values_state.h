// The state of the values subsystem other than the variable tables: the
// temporary-cell pool, the conversion buffers, the constant tables, the
// interned subscripts and the cells removed from arrays awaiting reclaim.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "values/constants.h"
#include "values/value_cell.h"

// A permanent "" (mark byte 1), usable before start-up.
extern const char* const kSharedEmptyString;

struct StringConstant {
    char* text;               // permanent (mark byte 1)
    CompiledRegex* compiled;  // the constant used as an expression; null until first use
};

// One slot of the interned-subscript table (open addressing): where the
// text is, in four bytes rather than a pointer (the table has a slot for
// each distinct key of every array). (chunk << 16) | offset for a text in
// one of the 64 KiB chunks, INTERN_LARGE | index for one of the long texts
// that have a block of their own; 0 for a free slot.
struct InternSlot {
    std::uint32_t handle;
};
constexpr std::uint32_t INTERN_LARGE = 0x80000000u;

struct InternTable {
    std::vector<InternSlot> slots;  // a power of two in size, at most half full
    std::size_t count = 0;
    // Short copies share large permanent chunks (one allocation per chunk,
    // not per key), filled one after another.
    std::vector<char*> chunks;
    std::size_t chunk_left = 0;  // free bytes at the end of the last chunk
    std::vector<const char*> large;
};

// A format text (CONVFMT, OFMT) with the outcome of its check, so that
// formatting a number checks each format once, not on every conversion.
struct CheckedFormat {
    std::string text;     // the format as the variable held it
    std::string checked;  // the usable form; empty when the format is not usable
    char last = '\0';     // its conversion letter
    bool valid = false;   // the entry holds a format
};
constexpr int FORMAT_CACHE_SIZE = 2;

// Blocks of freed owned strings kept for reuse, by the length of the text
// they held: a block that held a text of length n has room for n bytes and
// the terminator, so it takes any later text of that length without a malloc.
constexpr std::size_t SPARE_TEXT_LENGTHS = 32;  // lengths 0..31
constexpr int SPARE_TEXT_LIMIT = 64;            // blocks kept per length
struct SpareTexts {
    char* texts[SPARE_TEXT_LENGTHS][SPARE_TEXT_LIMIT];
    int count[SPARE_TEXT_LENGTHS];
};

struct ValuesState {
    ValueCell pool[CELL_POOL_SIZE];
    int next_free = 1;  // 1-based slot of the next free pool cell; 0 when none

    // Results of number-to-string conversions; the next conversion overwrites it.
    char conversion_buffer[CONVERSION_BUFFER_SIZE];
    // regex_text of numbers (a backslash before "." and "+").
    std::string regex_text;
    // The formats checked last; CONVFMT and OFMT each keep one entry.
    CheckedFormat formats[FORMAT_CACHE_SIZE];
    int next_format = 0;  // the entry a new format replaces

    std::vector<StringConstant> strings;
    std::unordered_map<const char*, int> string_index;  // text pointer -> index
    std::vector<RegexConstant> regexes;

    // Interned array subscripts: text -> the permanent copy.
    InternTable interned;
    // Identifies each ordered view of an array level, so that a traversal
    // can tell whether its remembered position is still valid.
    std::uint64_t array_view_serial = 0;

    // The string key a traversal handed out last, with its hash and first
    // 16 bytes and the place of its entry: `for (k in a) ... a[k]` then finds
    // the element without hashing or probing. An interned text is permanent
    // and unique, so the same pointer is the same key; the place is checked
    // against the entry before it is trusted.
    struct KeyHint {
        const char* text = nullptr;
        const void* level = nullptr;
        std::uint32_t index = 0;
        std::uint32_t hash = 0;
        std::uint64_t words[2] = {0, 0};
    } key_hint;

    // Element cells removed from arrays; freed by reclaim_elements.
    std::vector<ValueCell*> retired;

    // Permanent strings that no table holds, kept reachable for the whole run.
    std::vector<char*> permanent;

    SpareTexts spare_texts{};

    const char* empty_string = kSharedEmptyString;
    bool initialized = false;
};

// Never destroyed, so that permanent strings stay reachable until the very end.
extern ValuesState& g_values;

// A permanent string kept only by the table that stores it (no registry entry).
char* table_string(const char* text);

// True while IGNORECASE is true.
bool ignore_case();
// The text of a number read with its form (the "D" exponent read as "E").
double read_number_form(const NumberForm& form);
