// The regular-expression engine: compiled expression lists, the matcher over
// strings, records and character streams, and the interfaces through which
// the layers above supply variable and field values and input text.
//
// Nothing here depends on a higher layer: values of named expressions come
// through g_regex_lookup, and record-mode input through RegexInput, both
// filled in by the layers above.
//
// Files of src/regex/: preprocess.cpp (ranges, named expressions and
// field references rewritten before parsing), parser.cpp (text to automaton
// nodes), automaton.cpp (subset construction), pattern.cpp (plain-string
// lists without an automaton), prefilter.cpp, matcher.cpp (the scans),
// compile.cpp (compiled lists and dispatch of searches), escape.cpp
// (backslash escapes), last_match.{h,cpp} (the latest match's record). This
// header is the way in; regex_internal.h is for this folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Limits

// Size of the text buffer in which one expression is pre-processed; an
// expanded text must fit in it (with its NUL).
constexpr std::size_t REGEX_TEXT_SIZE = 4096;
// A compilation whose automaton grows past this many states is refused.
constexpr std::uint32_t REGEX_MAX_STATES = 20000;
// A compilation that takes more than this many elementary steps to build its
// automaton (nodes walked, tests compared, characters classified, marks
// copied) is refused too; compiling takes time in proportion to the steps.
constexpr std::uint64_t REGEX_MAX_STEPS = 300000000;

// ---------------------------------------------------------------------------
// Compiled expression lists

enum RegexKind : std::uint8_t {
    REGEX_PATTERN = 1,    // plain strings: body is an ExpressionPattern
    REGEX_AUTOMATON = 2,  // body is a RegexAutomaton
};

enum MatcherKind : std::uint32_t {
    MATCHER_AUTOMATON = 1,  // automaton matcher
    MATCHER_KEYWORDS = 2,   // two or more plain strings (keyword trie)
    MATCHER_SHORT = 3,      // one plain string of at most 3 characters
    MATCHER_LONG = 4,       // one plain string of more than 3 characters
};

struct RegexAutomaton;
struct ExpressionPattern;

// Per-expression record of group positions, overwritten by every search.
struct TagRecord {
    std::uint8_t identifier;  // depth * 32 + index
    std::uint32_t start;      // offset of the group's first character from the match start
    std::uint32_t length;
};

struct TagTable {
    std::uint8_t group_count;
    std::uint32_t started[8];  // started[d]: bit i-1 set while group (d, i) has started
    TagRecord* groups;         // group_count records in ascending identifier order
};

struct CompiledRegex {
    std::uint8_t kind;               // RegexKind
    int use_count;                   // owners holding it in a cache
    char** subscripts;               // entry k (1-based) = subscript of expression k; or null
    std::uint32_t subscript_count;   // entries 1..subscript_count are set
    RegexAutomaton* automaton;       // body when kind == REGEX_AUTOMATON
    ExpressionPattern* pattern;      // body when kind == REGEX_PATTERN
    std::uint32_t matcher_kind;      // MatcherKind
    std::uint32_t expression_count;  // texts in the compiled list
    bool permanent;                  // a ready-made expression: release_regex leaves it
};

// Hands out the texts of an expression list one at a time: returns the next
// text (NUL-terminated, valid until the next call) and sets *number to its
// accept value; null ends the list.
using ExpressionProvider = const char* (*)(void* context, std::uint32_t* number);

// Compiles an ordered expression list (count texts) into one automaton or one
// expression pattern. Null when the list is not compilable (the caller reports
// error 4030). Unbalanced parentheses report error 7000, which ends the run.
CompiledRegex* compile_expression_list(ExpressionProvider provider, void* context,
                                       std::uint32_t count);
// A list of one text with number 1.
CompiledRegex* compile_string_regex(const char* text);
// A list given as arrays; numbers may be null (then 1, 2, 3, ...).
CompiledRegex* compile_text_list(const char* const* texts, const std::uint32_t* numbers,
                                 std::uint32_t count);
// Releases the body, the subscript table and the object (never a permanent one).
void release_regex(CompiledRegex* regex);
// Stores a copy of the subscript of the element whose expression has number
// k (1-based) in the regex's subscript table, creating the table on first use.
void set_regex_subscript(CompiledRegex* regex, std::uint32_t k, const char* subscript);
// The subscript of expression k, or null.
const char* regex_subscript(const CompiledRegex* regex, std::uint32_t k);

// Expands repetition ranges ({n,m}) and named expressions ({name}, {$n},
// {$name}) in `text`, in place; texts of one or two characters stay as they
// are. False when the text cannot be compiled (longer than the text buffer,
// endless expansion); the text is then undefined.
bool preprocess_text(std::string& text);

// ---------------------------------------------------------------------------
// Values of named expressions {name}, {$n} and {$name}, supplied from above.

struct RegexLookup {
    // Text of the variable `name` (a local of the running function first, then
    // a global), converted to a string; null when no such variable exists. The
    // text needs to stay valid only until the next lookup call.
    const char* (*variable_text)(const char* name) = nullptr;
    // Integer value of the variable `name`; false when no such variable exists.
    bool (*variable_integer)(const char* name, long* value) = nullptr;
    // Text of field n ($0 for n < 0, empty for n >= 1024); never null.
    const char* (*field_text)(long n) = nullptr;
};

extern RegexLookup g_regex_lookup;

// ---------------------------------------------------------------------------
// Input text for the record modes.
//
// The input layer embeds one RegexInput per input entry and keeps it up to
// date; the matcher reads and moves its positions. All positions point into
// one buffer and satisfy
//   buffer_start <= record_start <= record_end <= data_end <= buffer_limit,
//   record_end + separator_length <= data_end.
// When the input layer shifts the buffer it must keep the text from
// regex_input_keep_from() on and then call regex_input_moved().

struct RegexInput {
    char* buffer_start = nullptr;
    char* buffer_limit = nullptr;  // one past the last byte of the buffer
    char* read_position = nullptr;
    char* data_end = nullptr;  // one past the last byte read
    char* record_start = nullptr;
    char* record_end = nullptr;  // where the current record's separator begins
    std::uint32_t separator_length = 0;
    std::uint32_t record_counter = 0;  // records located so far
    bool at_end = false;
    bool keyboard = false;  // character stream from the keyboard: a NUL is dropped once

    // Match positions kept here so that they survive buffer shifts; null when unset.
    char* match_start = nullptr;
    char* restart_position = nullptr;
    char* match_record_start = nullptr;
    char* match_end = nullptr;
    char* scan_position = nullptr;  // the matcher's scan point while it calls back

    void* owner = nullptr;  // the input layer's entry

    // Locates the next record (record_start, record_end, separator_length,
    // record_counter); false at end of input. May shift and refill the buffer.
    bool (*next_record)(RegexInput* input) = nullptr;
    // Locates again the separator of the record that begins at record_start
    // (sets record_end and separator_length); without one, record_end = data_end.
    void (*find_separator)(RegexInput* input) = nullptr;
    // Character stream: the next character 0-255, 0 at end of input, -1 on error.
    int (*read_char)(RegexInput* input) = nullptr;
};

// The first position a buffer shift must keep for the matcher.
char* regex_input_keep_from(const RegexInput* input);
// Moves every position of the input from `from` on back by `distance` bytes.
void regex_input_moved(RegexInput* input, char* from, std::ptrdiff_t distance);

// ---------------------------------------------------------------------------
// Matching

enum MatchMode : int {
    MODE_STRING = 1,  // a NUL-terminated string
    MODE_RECORD = 2,  // records of an input; a match stays within one record
    MODE_SPAN = 3,    // records of an input; a match may span records
    MODE_STREAM = 4,  // characters read one at a time into the input's buffer
};

struct MatchRequest {
    CompiledRegex* regex = nullptr;
    bool longest = false;        // continue after an accept while the state has transitions
    bool fold_case = false;      // compare letters without regard to case
    bool record_groups = false;  // maintain group positions
    int mode = MODE_STRING;
};

struct MatchResult {
    const char* record_start = nullptr;  // start of the text or record where the match begins
    const char* match_start = nullptr;
    std::uint32_t offset = 0;        // match_start - record_start
    std::uint32_t attempt = 0;       // record counter when the winning attempt began
    std::uint32_t accept_value = 0;  // number of the matched expression
    std::uint32_t ordinal = 0;       // 1-based position in the list; nonzero on a match
    std::uint32_t length = 0;        // characters matched
    bool groups_valid = false;       // at least one group of the matched expression started
    TagTable* tag_table = nullptr;   // the matched expression's table, until the next search
};

// Dispatches by matcher kind; the scan starts at input->read_position. Null
// when nothing matches. A null result uses one shared result record.
MatchResult* match_entry(RegexInput* input, const MatchRequest* request, MatchResult* result);
// String mode over `text` from `scan_start` (a position inside text; `^`
// passes only when scan_start == text). Offsets count from `text`.
MatchResult* match_string(CompiledRegex* regex, bool longest, bool record_groups, const char* text,
                          const char* scan_start, bool fold_case, MatchResult* result);
// String mode over the bytes [text, text_end) (no NUL needed; `$` passes at text_end).
MatchResult* match_text(CompiledRegex* regex, bool longest, bool record_groups, const char* text,
                        const char* scan_start, const char* text_end, bool fold_case,
                        MatchResult* result);

struct GroupPosition {
    const char* base;  // the match start
    std::uint32_t offset;
    std::uint32_t length;
};

// Depth or index 0: the whole match. Otherwise the group (depth, index) of the
// last search, or null when it did not take part. The answer is one shared
// record, overwritten by the next call.
const GroupPosition* group_position(const MatchResult* result, int depth, int index);

// ---------------------------------------------------------------------------
// Escapes

// If *cursor is not on a backslash returns that character; otherwise decodes
// the escape sequence there and leaves *cursor on its last character. A
// backslash that ends the text stands for itself.
unsigned char decode_escape(const char** cursor);

// ---------------------------------------------------------------------------
// Ready-made expressions

// The start-up separator expressions 0-3: 0 "{_z}+" (default field
// separator), 1 a newline, 2 carriage return and newline, 3 two newlines.
// Built on first use and never released.
CompiledRegex* builtin_separator_regex(int entry);

// Numeric-constant syntax: optional blanks or tabs and sign, then a number,
// then trailing blanks or tabs. Matches at the start of `text` only.
enum NumberSyntax : std::uint32_t {
    NUMBER_NONE = 0,
    NUMBER_FLOAT = 1,    // decimal with "." or an exponent (D, d, E, e)
    NUMBER_OCTAL = 2,    // "0" followed by octal digits
    NUMBER_HEX = 3,      // "0x"/"0X" followed by hexadecimal digits
    NUMBER_DECIMAL = 4,  // other digits
};
// Returns the kind of the number at the start of `text` and sets *length to
// the characters it covers (trailing blanks included); NUMBER_NONE otherwise.
NumberSyntax match_number_syntax(const char* text, std::size_t* length);

// Whole-word lookup in a list compiled from plain words (e.g. keywords):
// returns the accept value of the word equal to `word` (case matters), 0 when none.
std::uint32_t match_whole_word(CompiledRegex* regex, const char* word, std::size_t length);
