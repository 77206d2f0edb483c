// The constant tables: string constants and regular-expression constants,
// each an index (0-based, as the internal form carries it) to a permanent
// text. Every regular-expression constant has one compiled slot shared by all
// cells that hold the constant. Entries 0-5 of the regular-expression table
// are the start-up expressions: 0 "{_z}+" (default FS), 1 newline (RS,
// Unix_RS), 2 carriage return and newline (DOS_RS), 3 two newlines, 4 and 5
// the slots that receive a run-time FS and RS.
//
// Plain add/lookup storage: the scanner does its own sharing of equal texts.
#pragma once

#include <cstdint>

struct CompiledRegex;

constexpr int REGEX_DEFAULT_FS = 0;
constexpr int REGEX_NEWLINE = 1;
constexpr int REGEX_CRLF = 2;
constexpr int REGEX_EMPTY_LINE = 3;
constexpr int REGEX_USER_FS = 4;
constexpr int REGEX_USER_RS = 5;
constexpr int STARTUP_REGEX_COUNT = 6;

struct RegexConstant {
    char* text;               // permanent (mark byte 1)
    CompiledRegex* compiled;  // null until first use
};

// Appends a permanent copy of text; returns its index.
int add_string_constant(const char* text);
const char* string_constant(int index);
// The table's own pointer (mark byte 1), for cells that share the constant.
char* string_constant_text(int index);
int string_constant_count();

int add_regex_constant(const char* text);
const char* regex_constant_text(int index);
int regex_constant_count();
CompiledRegex* regex_constant_compiled(int index);
// Stores a compiled object in the constant's slot; the slot takes one use of
// it (use_count + 1). A permanent object is stored as it is.
void set_regex_constant_compiled(int index, CompiledRegex* compiled);
// Replaces the text of a slot (4 and 5 at run time): releases the previous
// compiled object and text; the new text is compiled on its next use.
void set_regex_constant_text(int index, const char* text);
// Releases every cached compiled constant, the start-up slots included;
// permanent ready-made automata are kept.
void release_constant_regexes();
// Releases the compiled forms cached by the utility's regular-expression
// constants (slots from STARTUP_REGEX_COUNT on) and by string constants used
// as expressions, so that their next use compiles them again with the
// current values of named expressions (`resetre`). The start-up slots keep
// theirs. Returns how many forms were released.
int release_utility_regexes();
// Enters the six start-up expressions when the table is empty.
void enter_startup_regexes();
// Forgets the string constants from index `strings` on and the regular-
// expression constants from index `regexes` on (entered by a text whose
// compilation was abandoned), freeing their texts and compiled forms.
void drop_constants_from(int strings, int regexes);
