// The string built-in functions. The first half holds the text algorithms,
// the second the handlers that take their arguments from the evaluation
// stack and store the result.
#include "builtins/strings.h"

#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "io/fields.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/lint_hooks.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Laid out when the program is loaded, not built at start-up: the pages of
// its buffers are supplied as they are first used.
constinit StringFunctionState g_strings_object{};
// Many handlers below build their text in g_strings.work and hand it to finish_string, which
// copies it out. The buffer therefore holds a text only for the length of one call, and nothing
// may keep a pointer into it after the handler returns.
StringFunctionState& g_strings = g_strings_object;

// ---------------------------------------------------------------------------
// Text algorithms

static char ascii_lower(char c) {
    // Only A to Z are folded, whatever the locale; bytes above 127 compare as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Branch-free per character, so that the loop runs on whole vectors of
// bytes: a letter of the other case differs by the 0x20 bit.
void convert_case(char* text, std::size_t length, bool upper) {
    unsigned char first = upper ? 'a' : 'A';
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The subtraction is cut back to a byte, so characters below `first` wrap round to large
        // values and one comparison tests both ends of the range. For 'a' with upper set, 97 - 97
        // = 0 is in range and 97 ^ 32 gives 65, 'A'; for '0', 48 - 97 wraps to 207 and the digit
        // stays.
        unsigned char in_range = static_cast<unsigned char>(c - first) < 26;
        text[i] = static_cast<char>(c ^ (in_range << 5));
    }
}

// Returns the position of t in s counted from 1, or 0 when it does not occur. "lo" in "hello" is
// found at offset 3, so the result is 4.
std::size_t find_text(const char* s, std::size_t s_length, const char* t, std::size_t t_length,
                      bool fold_case) {
    // An empty t is found at position 1, even in an empty s, so this test must come before the
    // length test.
    if (t_length == 0) return 1;
    if (t_length > s_length) return 0;
    if (!fold_case) {
        const void* found =
            t_length == 1 ? std::memchr(s, t[0], s_length) : memmem(s, s_length, t, t_length);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - s) + 1 : 0;
    }
    // Tries each start at which t still fits and compares both sides in lower case. The bound
    // keeps s[start + i] inside s.
    for (std::size_t start = 0; start + t_length <= s_length; ++start) {
        std::size_t i = 0;
        while (i < t_length && ascii_lower(s[start + i]) == ascii_lower(t[i])) ++i;
        if (i == t_length) return start + 1;
    }
    return 0;
}

// Turns a start counted from 1 and an optional length into an offset and a byte count inside a
// text of `length` bytes. A start below 1 is moved to the first character without shortening len:
// start 0 with len 2 gives the first two characters. Start 5 with len 10 in a text of 6 gives
// offset 4 and count 2.
std::size_t substr_range(std::size_t length, long long start, long long len, bool has_len,
                         std::size_t* offset) {
    long long start0 = start - 1;
    if (start0 < 0) start0 = 0;
    if (len < 0) len = 0;
    *offset = 0;
    // A start past the end gives an empty part at offset 0, so text + offset stays a valid pointer
    // for the caller. It also ensures that the subtraction below cannot wrap.
    if (length == 0 || static_cast<unsigned long long>(start0) >= length) return 0;
    *offset = static_cast<std::size_t>(start0);
    std::size_t rest = length - *offset;
    if (!has_len || static_cast<unsigned long long>(len) > rest) return rest;
    return static_cast<std::size_t>(len);
}

// `out` must not overlap `s`, since each byte is read from the opposite end while `out` fills from
// the front. No NUL is written.
std::size_t reverse_text(char* out, const char* s, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) out[i] = s[length - 1 - i];
    return length;
}

void translate_text(char* text, std::size_t length, const char* to, std::size_t to_length,
                    const char* from, std::size_t from_length) {
    // One table lookup per character: map[c] is the replacement plus one, or
    // 0 when c is kept. Filled backwards so that the first occurrence wins.
    unsigned short map[256] = {};
    for (std::size_t i = from_length; i-- > 0;) {
        // Characters of `from` that have no partner in `to` become blanks. With to "xy" and from
        // "abc", a becomes x, b becomes y and c becomes a blank.
        unsigned char replacement = i < to_length ? static_cast<unsigned char>(to[i]) : ' ';
        // Adding one keeps 0 free to mean "keep"; a replacement of 255 is stored as 256, which is
        // why the table holds shorts and not bytes.
        map[static_cast<unsigned char>(from[i])] = static_cast<unsigned short>(replacement + 1);
    }
    for (std::size_t i = 0; i < length; ++i) {
        unsigned short m = map[static_cast<unsigned char>(text[i])];
        if (m != 0) text[i] = static_cast<char>(m - 1);
    }
}

// Always produces exactly `width` bytes without a NUL. A text that is too long keeps its first
// `width` characters.
std::size_t center_text(char* out, const char* s, std::size_t length, std::size_t width,
                        char fill) {
    if (length >= width) {
        std::memcpy(out, s, width);
        return width;
    }
    std::memset(out, fill, width);
    // The division rounds down, so an odd spare character goes to the right: length 3 in width 8
    // puts 2 fill characters before the text and 3 after it.
    std::memcpy(out + (width - length) / 2, s, length);
    return width;
}

unsigned copies_text(char* out, const char* s, std::size_t length, std::size_t n,
                     std::size_t* result_length) {
    *result_length = 0;
    // The empty cases leave first, which also keeps a zero length out of the division on the next
    // line.
    if (n == 0 || length == 0) return 0;
    // Dividing the limit avoids forming n * length, which could overflow before it was compared.
    if (n > STRING_RESULT_LIMIT / length) return 4300;
    for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * length, s, length);
    *result_length = n * length;
    return 0;
}

// Deletes n characters from position `start`, counted from 1. A start of 0 or past the end, or an
// n of 0, leaves an unchanged copy in `out`.
unsigned deletec_text(char* out, const char* s, std::size_t length, std::size_t start,
                      std::size_t n, std::size_t* result_length) {
    *result_length = 0;
    if (length > STRING_RESULT_LIMIT) return 4330;
    std::memcpy(out, s, length);
    *result_length = length;
    if (start == 0 || n == 0 || start > length) return 0;
    std::size_t from = start - 1;
    // The count is cut to what remains after `from`. For "abcd" with start 2 and n 10, from is 1
    // and removed is 3, which leaves "a".
    std::size_t removed = n < length - from ? n : length - from;
    // memmove is needed because the tail moves within the same buffer and the two ranges can
    // overlap.
    std::memmove(out + from, out + from + removed, length - from - removed);
    *result_length = length - removed;
    return 0;
}

// Puts t before character `pos` of s, counted from 1, with 0 taken as 1. When s is too short to
// reach that position, blanks fill the gap: "X" into "ab" at 5 gives "ab", two blanks and "X", 5
// characters in all.
unsigned insert_text(char* out, const char* s, std::size_t s_length, const char* t,
                     std::size_t t_length, std::size_t pos, std::size_t* result_length) {
    *result_length = 0;
    if (pos < 1) pos = 1;
    if (s_length > STRING_RESULT_LIMIT) return 4350;
    // t_length is tested first so that the subtraction after it cannot wrap below zero.
    if (t_length > STRING_RESULT_LIMIT || pos > STRING_RESULT_LIMIT - t_length) return 4360;
    std::size_t before = pos - 1;
    // Padding or the tail of s may still push the result past the limit.
    std::size_t total = (s_length > before ? s_length : before) + t_length;
    if (total > STRING_RESULT_LIMIT) return 4360;
    // Here the position lies inside s or right behind its end, so s is split around t: "abcd" with
    // "X" at 3 has before = 2 and gives "abXcd".
    if (s_length >= before) {
        std::memcpy(out, s, before);
        std::memcpy(out + before, t, t_length);
        std::memcpy(out + before + t_length, s + before, s_length - before);
    } else {
        std::memcpy(out, s, s_length);
        std::memset(out + s_length, ' ', before - s_length);
        std::memcpy(out + before, t, t_length);
    }
    *result_length = total;
    return 0;
}

// Writes t over s from position `pos`, counted from 1; 0 acts like 1. Text of s beyond t survives:
// "XY" over "abcdef" at 3 gives start0 2, end 4 and the 6 characters "abXYef".
unsigned overlay_text(char* out, const char* s, std::size_t s_length, const char* t,
                      std::size_t t_length, std::size_t pos, std::size_t* result_length) {
    *result_length = 0;
    std::size_t start0 = pos > 0 ? pos - 1 : 0;
    if (start0 > STRING_RESULT_LIMIT) return 4380;
    if (s_length > STRING_RESULT_LIMIT) return 4390;
    // start0 was found to be within the limit above, so this subtraction cannot wrap, and start0 +
    // t_length stays within the limit as well.
    if (t_length > STRING_RESULT_LIMIT - start0) return 4400;
    std::memcpy(out, s, s_length);
    // Blanks fill the gap only when t starts beyond the end of s. "abc" overlaid at position 9
    // gets 5 of them, at offsets 3 to 7.
    if (s_length < start0) std::memset(out + s_length, ' ', start0 - s_length);
    std::memcpy(out + start0, t, t_length);
    std::size_t end = start0 + t_length;
    *result_length = end > s_length ? end : s_length;
    return 0;
}

// Copies s without the characters equal to c. A c of NUL removes nothing, as the text then passes
// through whole.
unsigned remove_char(char* out, const char* s, std::size_t length, char c,
                     std::size_t* result_length) {
    *result_length = 0;
    if (length > STRING_RESULT_LIMIT) return 4410;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (c == '\0' || s[i] != c) out[kept++] = s[i];
    *result_length = kept;
    return 0;
}

bool justify_word_fits(std::size_t taken, std::size_t total, std::size_t length,
                       std::size_t width) {
    // `taken` words before this one mean `taken` gaps, each at least one character wide. In width
    // 10, a word of 5 after one of 4 just fits, as 4 + 1 <= 10 - 5. The first test keeps the
    // subtraction from wrapping for a word longer than the line.
    return length <= width && total + taken <= width - length;
}

// Counts the leading words that fit on a line, at most n. It stops at the first one that does not
// fit and does not try shorter ones behind it: lengths 3, 4, 2 in width 9 give 2, since 7 + 2
// exceeds 9 - 2.
std::size_t justify_fit(const std::size_t* lengths, std::size_t count, std::size_t n,
                        std::size_t width) {
    std::size_t taken = 0;
    std::size_t total = 0;
    while (taken < count && taken < n && justify_word_fits(taken, total, lengths[taken], width)) {
        total += lengths[taken];
        ++taken;
    }
    return taken;
}

// Spreads the words over exactly `width` characters, with the first at the left edge and, from two
// words up, the last ending at the right edge. The words must fit by the rule of
// justify_word_fits; otherwise the surplus could go negative or the gaps shrink to nothing.
std::size_t justify_text(char* out, const char* const* words, const std::size_t* lengths,
                         std::size_t count, std::size_t width, char fill, int bias) {
    // The whole line is filled first, so a gap is made just by moving `at` forward.
    std::memset(out, fill, width);
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) total += lengths[k];
    long long surplus = static_cast<long long>(width - total);
    long long gaps = static_cast<long long>(count) - 1;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(out + at, words[k], lengths[k]);
        at += lengths[k];
        if (gaps > 0) {
            // Shares out what is left over the gaps that are left, so the last gap takes the exact
            // remainder. `bias` decides where the wider gaps fall: a surplus of 5 over 2 gaps
            // gives 2 then 3 with bias 0, and 3 then 2 with bias 1.
            long long gap = bias + (surplus - bias) / gaps;
            at += static_cast<std::size_t>(gap);
            surplus -= gap;
            --gaps;
        }
    }
    return width;
}

std::size_t srange_text(char* out, unsigned char c1, unsigned char c2) {
    if (c2 < c1) return 0;
    std::size_t n = 0;
    // The counter is wider than a byte so that the loop ends when c2 is 255; an unsigned char
    // would wrap to 0 and go on for ever. `out` needs room for up to 256 bytes.
    for (unsigned code = c1; code <= c2; ++code) out[n++] = static_cast<char>(code);
    return n;
}

// ---------------------------------------------------------------------------
// Handlers

// Argument i (0-based, in utility order) of a call with arg_count arguments:
// the first argument is the deepest entry.
static StackEntry* arg_entry(int arg_count, int i) {
    // peek counts from the top of the stack: with three arguments, argument 0 is peek(2) and
    // argument 2 is peek(0).
    return peek(arg_count - 1 - i);
}
static ValueCell* arg_cell(int arg_count, int i) {
    return arg_entry(arg_count, i)->cell;
}

// The text of an argument. A string holds its text itself; only other
// types need the conversion call.
static inline const char* arg_text(const ValueCell* cell) {
    // The pointer is borrowed. For a number or character it lasts only until the next conversion,
    // so a handler that needs two texts at once uses take_text instead.
    return is_string_type(cell->type) ? cell->value.string : cell_to_string(cell);
}
// The integer of an argument; positions and lengths are mostly integers.
static inline std::int32_t arg_int(const ValueCell* cell) {
    return cell->type == CELL_INTEGER ? cell->value.integer : cell_to_int(cell);
}

// The string form of an argument that stays valid while other arguments are
// converted: string values are used in place, conversions of numbers and
// characters (which live in the shared conversion buffer) are copied.
struct TextArg {
    // `text` may point into `copy` of this same object, so a TextArg must stay where it was
    // filled; a copied one would still refer to the first. Texts used in place also end when the
    // arguments are released.
    const char* text;
    std::size_t length;
    char copy[CONVERSION_BUFFER_SIZE];
};

static void take_text(const ValueCell* cell, TextArg* arg) {
    if (is_string_type(cell->type)) {
        arg->text = cell->value.string;
        arg->length = std::strlen(arg->text);
        return;
    }
    const char* text = cell_to_string(cell);
    arg->length = std::strlen(text);
    // The text of an expression is used in place, like a string; it is not cut to the size of
    // `copy`.
    if (cell->type == CELL_REGEX) {
        arg->text = text;
        return;
    }
    if (arg->length >= sizeof arg->copy) arg->length = sizeof arg->copy - 1;
    std::memcpy(arg->copy, text, arg->length);
    arg->copy[arg->length] = '\0';
    arg->text = arg->copy;
}

// A count or position argument: negative values count as 0.
static std::size_t count_arg(const ValueCell* cell) {
    std::int32_t n = cell_to_int(cell);
    // Clamping before the cast matters, because a negative number would turn into a huge size_t.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

static bool ignore_case() {
    // Read on every call of index and strim; it is nearly always an integer.
    const ValueCell* cell = builtin_cell(VAR_IGNORECASE);
    if (cell->type == CELL_INTEGER) return cell->value.integer != 0;
    return cell_truth(cell) != 0;
}
static bool longest_match() {
    return cell_truth(builtin_cell(VAR_LONGEST_EXP)) != 0;
}

// Stores length bytes of text as the result's own string, then releases the
// arguments (text may point into one of them).
static ValueCell* finish_string(ValueCell* result, const char* text, std::size_t length,
                                int arg_count) {
    // The copy is made before the arguments go, since releasing them may free the text being
    // copied. The result cell takes over the copy, so it is not freed here.
    char* copy = owned_text_copy(text, length);
    release_arguments(arg_count);
    // The offered result cell is nearly always a fresh temporary.
    if (is_string_type(result->type)) {
        set_cell_string(result, copy);
        return result;
    }
    result->type = CELL_STRING;
    result->value.string = copy;
    return result;
}

static ValueCell* finish_integer(ValueCell* result, std::int64_t value, int arg_count) {
    // `value` was computed beforehand and no longer depends on the arguments. It is cut to 32 bits
    // when stored.
    release_arguments(arg_count);
    // The offered result cell is nearly always a fresh temporary.
    if (is_string_type(result->type)) {
        set_cell_integer(result, static_cast<std::int32_t>(value));
        return result;
    }
    result->value.number = 0;
    result->type = CELL_INTEGER;
    result->value.integer = static_cast<std::int32_t>(value);
    return result;
}

// A limit error of the work-buffer functions ends the run (or the recovering
// execute call).
static void check_limit(unsigned error) {
    if (error != 0) report_error(error);
}

ValueCell* length_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // Without arguments the length of $0 is taken.
    const char* text = arg_text(arg_count == 0 ? field_cell(0) : arg_cell(arg_count, 0));
    return finish_integer(result, static_cast<std::int64_t>(std::strlen(text)), arg_count);
}

ValueCell* case_handler(int number, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    const char* text = cell_to_string(arg_cell(arg_count, 0));
    std::size_t length = std::strlen(text);
    // The case is changed in a copy, so the argument's own string, which may belong to a variable,
    // stays as it was. The copy then becomes the result's string without being copied again.
    char* copy = owned_text_copy(text, length);
    convert_case(copy, length, number == BI_STRUPR);
    release_arguments(arg_count);
    set_cell_string(result, copy);
    return result;
}

ValueCell* index_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // Both texts are needed together and both may be numbers. In index(12345, 34) the second
    // conversion would overwrite the first in the shared buffer if it were not copied; the result
    // is 3.
    TextArg s, t;
    take_text(arg_cell(arg_count, 0), &s);
    take_text(arg_cell(arg_count, 1), &t);
    std::size_t position = find_text(s.text, s.length, t.text, t.length, ignore_case());
    return finish_integer(result, static_cast<std::int64_t>(position), arg_count);
}

// The array that split, justify and rotate work on: the variable itself
// (an element reference designates a single value, not an array).
static ValueCell* array_arg(StackEntry* entry) {
    // Returns null for an element reference; split and rotate report an error then, while justify
    // goes on with the single value.
    return entry->subscript_count == 0 ? entry->cell : nullptr;
}

ValueCell* split_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    ValueCell* target = array_arg(arg_entry(arg_count, 1));
    if (target == nullptr || target->name == nullptr) report_error(5150);

    // The text is copied first: emptying the array may free it (split(a[1], a)).
    const char* source = cell_to_string(arg_cell(arg_count, 0));
    std::size_t length = std::strlen(source);
    char* heap_copy = nullptr;
    char* text = g_strings.work;
    // The test is >= because the NUL needs a byte of the buffer too. A longer text goes to the
    // heap and is freed once the elements have been filled.
    if (length >= sizeof g_strings.work)
        text = heap_copy = xstrndup(source, length);
    else
        std::memcpy(text, source, length + 1);

    // FS is the separator unless a third argument is given. An unsubscripted whole array can serve
    // as well, and cell_regex is told so through separator_whole.
    ValueCell* separator = builtin_cell(VAR_FS);
    bool separator_whole = is_whole_array(separator);
    if (arg_count >= 3) {
        StackEntry* entry = arg_entry(arg_count, 2);
        separator = entry->cell;
        separator_whole = entry->subscript_count == 0 && is_whole_array(separator);
    }
    bool temporary = false;
    CompiledRegex* regex = cell_regex(separator, separator_whole, &temporary);
    // The pieces are found before the array changes, so that a separator
    // taken from the array itself is still intact.
    int count = split_by_regex(text, length, g_strings.pieces, regex, MAX_FIELDS);
    // From here on the pieces are only offsets and lengths into `text`, so neither the expression
    // nor the separator cell is needed while the array is rewritten.
    if (temporary) release_regex(regex);

    // The elements of an earlier split are overwritten in place.
    if (!keep_integer_list(target, count)) {
        // keep_integer_list could not keep the existing elements for this count, so the target is
        // emptied before elements 1 to count are created.
        if (has_elements(target))
            clear_array(target);
        else
            empty_cell(target);
    }
    drop_cell_regex(target);
    // Entries of `pieces` are used from index 1, in step with the array's keys. With a count of 0
    // the loop does nothing and the array stays without new elements.
    for (int i = 1; i <= count; ++i) {
        ArrayKey key = integer_key(i);
        ValueCell* element = create_element_keys(target, &key, 1);
        // Each element gets its own copy, because `text` is the shared work buffer or a heap block
        // about to be freed.
        set_cell_string_copy_n(element, text + g_strings.pieces[i].offset,
                               g_strings.pieces[i].length);
        classify_cell_string(element);
    }
    if (heap_copy != nullptr) xfree_string(heap_copy);
    // The hook runs once, after all the elements are in place, and before finish_integer releases
    // the argument entries.
    run_assignment_hook(target);
    return finish_integer(result, count, arg_count);
}

ValueCell* substr_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // The numbers are read before the text, so no later conversion can overwrite the text if it
    // lives in the shared buffer.
    long long start = arg_int(arg_cell(arg_count, 1));
    long long len = arg_count >= 3 ? arg_int(arg_cell(arg_count, 2)) : 0;
    const char* text = arg_text(arg_cell(arg_count, 0));
    // With a length only the text up to the end of the part matters: a
    // shorter text gives the same part.
    bool has_len = arg_count >= 3;
    // The end of the wanted part, so that strnlen need not run through a long text. For
    // substr("abcdef", 3, 2) this is 2 + 2 = 4; substr_range then sees a length of 4 and returns
    // offset 2 and count 2, "cd".
    long long wanted = (start > 1 ? start - 1 : 0) + (len > 0 ? len : 0);
    std::size_t length =
        has_len ? strnlen(text, static_cast<std::size_t>(wanted)) : std::strlen(text);
    std::size_t offset = 0;
    std::size_t count = substr_range(length, start, len, has_len, &offset);
    // A part of one character becomes a character cell, not a string. It is read out before the
    // arguments are released, since `text` may belong to one of them.
    if (count == 1) {
        unsigned char c = static_cast<unsigned char>(text[offset]);
        if (g_lint_hooks.substr_character) g_lint_hooks.substr_character(c);
        release_arguments(arg_count);
        set_cell_char(result, c);
        return result;
    }
    return finish_string(result, text + offset, count, arg_count);
}

ValueCell* srev_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    const char* text = cell_to_string(arg_cell(arg_count, 0));
    std::size_t length = std::strlen(text);
    // The copy serves to get a block of the right size with its NUL; reverse_text then overwrites
    // the characters and leaves the NUL in place.
    char* reversed = owned_text_copy(text, length);
    reverse_text(reversed, text, length);
    release_arguments(arg_count);
    set_cell_string(result, reversed);
    return result;
}

// How strim treats one side: an expression, a run of one character, or nothing.
struct TrimSide {
    // A side uses either `regex` or `by_char`. With neither set, as in a fresh TrimSide, trim_text
    // leaves that end alone; this is what a missing third argument of strim gives.
    CompiledRegex* regex = nullptr;
    bool temporary = false;  // compiled for this call
    bool by_char = false;
    char c = 0;
};

static CompiledRegex* default_trim(bool leading) {
    CompiledRegex*& slot = leading ? g_strings.trim_leading : g_strings.trim_trailing;
    // Compiled at first use and then kept in g_strings. `temporary` stays false for these
    // expressions, so strim_handler does not release them.
    if (slot == nullptr) slot = compile_string_regex(leading ? "^[ \t]+" : "[ \t]+$");
    return slot;
}

static TrimSide trim_side(StackEntry* entry, bool leading) {
    TrimSide side;
    ValueCell* cell = entry->cell;
    bool whole = entry->subscript_count == 0 && is_whole_array(cell);
    // The kind of argument picks the way to trim: arrays, expressions and strings are used as an
    // expression, a character removes its own run, and another value that is true, such as 1, asks
    // for the default blanks and tabs. Zero or an empty cell leaves the side as it is.
    if (whole || cell->type == CELL_REGEX || is_string_type(cell->type)) {
        side.regex = cell_regex(cell, whole, &side.temporary);
    } else if (cell->type == CELL_CHAR) {
        side.by_char = true;
        side.c = static_cast<char>(cell->value.character);
    } else if (cell->type != CELL_EMPTY && cell_truth(cell)) {
        side.regex = default_trim(leading);
    }
    return side;
}

// Removes from text (length characters, NUL-terminated) the first match of
// the side's expression, or the run of its character at the start or end.
static std::size_t trim_text(char* text, std::size_t length, const TrimSide& side, bool leading) {
    if (side.by_char) {
        if (side.c == '\0') return length;
        std::size_t run = 0;
        if (leading) {
            while (run < length && text[run] == side.c) ++run;
            // The extra byte moves the NUL along. Trimming 'x' from "xxab" finds a run of 2, moves
            // 3 bytes and returns 2.
            std::memmove(text, text + run, length - run + 1);
        } else {
            while (run < length && text[length - 1 - run] == side.c) ++run;
            text[length - run] = '\0';
        }
        return length - run;
    }
    if (side.regex == nullptr) return length;
    MatchResult match;
    if (match_text(side.regex, longest_match(), false, text, text, text + length, ignore_case(),
                   &match) == nullptr)
        return length;
    std::size_t end = match.offset + match.length;
    // The match need not touch an end of the text, so the part behind it is moved up to close the
    // gap. Removing 1 character at offset 2 of "abXcd" moves "cd" with its NUL and leaves "abcd".
    std::memmove(text + match.offset, text + end, length - end + 1);
    return length - match.length;
}

ValueCell* strim_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    TrimSide lead, trail;
    if (arg_count == 1) {
        lead.regex = default_trim(true);
        trail.regex = default_trim(false);
    } else {
        lead = trim_side(arg_entry(arg_count, 1), true);
        if (arg_count >= 3) trail = trim_side(arg_entry(arg_count, 2), false);
    }
    const char* source = cell_to_string(arg_cell(arg_count, 0));
    std::size_t length = std::strlen(source);
    if (length > STRIM_TEXT_LIMIT) {
        // The length is cut as well, so that if report_error returns, the copy into the work
        // buffer stays within STRIM_TEXT_LIMIT.
        report_error(4110);
        length = STRIM_TEXT_LIMIT;
    }
    char* text = g_strings.work;
    std::memcpy(text, source, length);
    text[length] = '\0';
    // The trailing side works on what the leading side left, so its length must be passed on. A
    // text removed entirely by the first step reaches the second with length 0.
    length = trim_text(text, length, lead, true);
    length = trim_text(text, length, trail, false);
    if (lead.temporary) release_regex(lead.regex);
    if (trail.temporary) release_regex(trail.regex);
    return finish_string(result, text, length, arg_count);
}

ValueCell* stran_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    TextArg to, from;
    // The second argument holds the new characters and the third the old ones. Each falls back to
    // its own built-in variable when it is not given.
    take_text(arg_count >= 2 ? arg_cell(arg_count, 1) : builtin_cell(VAR_TRANS_TO), &to);
    take_text(arg_count >= 3 ? arg_cell(arg_count, 2) : builtin_cell(VAR_TRANS_FROM), &from);
    TextArg s;
    take_text(arg_cell(arg_count, 0), &s);
    // Translation is one character for one, so a copy of the same length can be changed in place
    // while the source stays untouched.
    char* translated = owned_text_copy(s.text, s.length);
    translate_text(translated, s.length, to.text, to.length, from.text, from.length);
    release_arguments(arg_count);
    set_cell_string(result, translated);
    return result;
}

static char fill_arg(int arg_count, int i) {
    return arg_count > i ? static_cast<char>(cell_to_char(arg_cell(arg_count, i))) : ' ';
}

ValueCell* center_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    std::size_t width = count_arg(arg_cell(arg_count, 1));
    // The width alone decides how much center_text writes, so it is checked before the work buffer
    // is touched.
    if (width > STRING_RESULT_LIMIT) report_error(4305);
    char fill = fill_arg(arg_count, 2);
    TextArg s;
    take_text(arg_cell(arg_count, 0), &s);
    std::size_t length = center_text(g_strings.work, s.text, s.length, width, fill);
    return finish_string(result, g_strings.work, length, arg_count);
}

ValueCell* copies_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    std::size_t n = count_arg(arg_cell(arg_count, 1));
    TextArg s;
    take_text(arg_cell(arg_count, 0), &s);
    std::size_t length = 0;
    // The limit is checked inside copies_text before anything is written, and `length` stays 0 on
    // an error. The same holds for the other functions called through check_limit.
    check_limit(copies_text(g_strings.work, s.text, s.length, n, &length));
    return finish_string(result, g_strings.work, length, arg_count);
}

ValueCell* deletec_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // A negative start becomes 0, for which deletec_text removes nothing; it does not count as
    // position 1.
    std::size_t start = count_arg(arg_cell(arg_count, 1));
    std::size_t n = count_arg(arg_cell(arg_count, 2));
    TextArg s;
    take_text(arg_cell(arg_count, 0), &s);
    std::size_t length = 0;
    check_limit(deletec_text(g_strings.work, s.text, s.length, start, n, &length));
    return finish_string(result, g_strings.work, length, arg_count);
}

ValueCell* insert_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    // A negative or zero position ends up at the front of the text, since insert_text raises 0 to
    // 1.
    std::size_t pos = count_arg(arg_cell(arg_count, 2));
    TextArg s, t;
    take_text(arg_cell(arg_count, 0), &s);
    take_text(arg_cell(arg_count, 1), &t);
    std::size_t length = 0;
    check_limit(insert_text(g_strings.work, s.text, s.length, t.text, t.length, pos, &length));
    return finish_string(result, g_strings.work, length, arg_count);
}

ValueCell* overlay_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    std::size_t pos = count_arg(arg_cell(arg_count, 2));
    TextArg s, t;
    take_text(arg_cell(arg_count, 0), &s);
    take_text(arg_cell(arg_count, 1), &t);
    std::size_t length = 0;
    check_limit(overlay_text(g_strings.work, s.text, s.length, t.text, t.length, pos, &length));
    return finish_string(result, g_strings.work, length, arg_count);
}

ValueCell* remove_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    char c = static_cast<char>(cell_to_char(arg_cell(arg_count, 1)));
    TextArg s;
    take_text(arg_cell(arg_count, 0), &s);
    std::size_t length = 0;
    check_limit(remove_char(g_strings.work, s.text, s.length, c, &length));
    return finish_string(result, g_strings.work, length, arg_count);
}

// Collects the words of justify from the array's elements in order, while
// they fit (at most `limit`).
struct JustifyWalk {
    // `taken` and `total` have the meaning that justify_word_fits expects: the words accepted so
    // far and the sum of their lengths without gaps. `total` thus stays within `width`.
    std::size_t limit;
    std::size_t width;
    std::size_t taken = 0;
    std::size_t total = 0;
    bool done = false;
};

static void collect_word(void* context, ValueCell* element, const ArrayKey*, int) {
    JustifyWalk* walk = static_cast<JustifyWalk*>(context);
    // The visitor has no way to stop visit_elements, so once a word has been refused the remaining
    // elements are passed over here. Otherwise a later, shorter word could slip in out of order.
    if (walk->done) return;
    if (walk->taken >= walk->limit) {
        walk->done = true;
        return;
    }
    const char* text = cell_to_string(element);
    std::size_t length = std::strlen(text);
    if (!justify_word_fits(walk->taken, walk->total, length, walk->width)) {
        walk->done = true;
        return;
    }
    // The words are packed end to end without NULs, as the next element's conversion may overwrite
    // this text. Their starts and lengths are kept for justify_text.
    std::memcpy(g_strings.words + walk->total, text, length);
    g_strings.word_texts[walk->taken] = g_strings.words + walk->total;
    g_strings.word_lengths[walk->taken] = length;
    walk->total += length;
    ++walk->taken;
}

ValueCell* justify_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    std::size_t n = count_arg(arg_cell(arg_count, 1));
    std::size_t width = count_arg(arg_cell(arg_count, 2));
    if (width > STRING_RESULT_LIMIT) report_error(4420);
    char fill = fill_arg(arg_count, 3);
    ValueCell* array = array_arg(arg_entry(arg_count, 0));
    // A single element is treated as a value of its own, which matters for n = 1, where it is
    // centered.
    if (array == nullptr) array = arg_cell(arg_count, 0);
    if (n == 0 || width == 0) return finish_string(result, "", 0, arg_count);

    // One word has no gaps to widen, so it is centered, and cut to the width if it is too long.
    // The bias is not changed in this case.
    if (n == 1) {
        TextArg first;
        take_text(array, &first);
        std::size_t length = center_text(g_strings.work, first.text, first.length, width, fill);
        return finish_string(result, g_strings.work, length, arg_count);
    }
    JustifyWalk walk{n, width};
    if (has_elements(array)) {
        visit_elements(array, collect_word, &walk);
    } else {
        collect_word(&walk, array, nullptr, 0);
    }
    // At least two words are needed to fill a line to both edges; with fewer the result is an
    // empty string, even if one word did fit.
    if (walk.taken < 2) return finish_string(result, "", 0, arg_count);
    std::size_t length = justify_text(g_strings.work, g_strings.word_texts, g_strings.word_lengths,
                                      walk.taken, width, fill, g_strings.justify_bias);
    // Switches between 0 and 1 after each justified line, so that the wider gaps fall alternately
    // to the right and to the left over successive calls.
    g_strings.justify_bias = 1 - g_strings.justify_bias;
    return finish_string(result, g_strings.work, length, arg_count);
}

ValueCell* srange_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    unsigned char c1 = cell_to_char(arg_cell(arg_count, 0));
    unsigned char c2 = cell_to_char(arg_cell(arg_count, 1));
    std::size_t length = srange_text(g_strings.work, c1, c2);
    // Code 0 cannot be part of a string: a range from it starts at code 1.
    const char* text = g_strings.work;
    // A range from 0 to 3 yields 4 bytes, of which the last 3 are returned; a range from 0 to 0
    // becomes an empty string.
    if (length > 0 && c1 == 0) {
        ++text;
        --length;
    }
    return finish_string(result, text, length, arg_count);
}

// The element cells of an array in order, gathered for rotate.
struct ElementList {
    // The list borrows the element cells from the array; only the block of pointers is its own,
    // and rotate_handler frees it.
    ValueCell** cells = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

static void gather_element(void* context, ValueCell* element, const ArrayKey*, int) {
    ElementList* list = static_cast<ElementList*>(context);
    if (list->count == list->capacity) {
        // Starts at 16 and doubles, so gathering many elements needs few reallocations.
        list->capacity = list->capacity ? list->capacity * 2 : 16;
        list->cells =
            static_cast<ValueCell**>(xrealloc(list->cells, list->capacity * sizeof(ValueCell*)));
    }
    list->cells[list->count++] = element;
}

ValueCell* rotate_handler(int, int arg_count, const std::uint8_t* const*, ValueCell*) {
    ValueCell* array = array_arg(arg_entry(arg_count, 0));
    if (array == nullptr || !is_whole_array(array)) report_error(4270);
    ElementList list;
    // The cells are gathered first so that the shift can address neighbours by index, in the order
    // of the visit.
    visit_elements(array, gather_element, &list);
    if (list.count > 1) {
        // Values move from cell to cell with the strings they own; nothing is
        // copied.
        std::uint8_t first_type = list.cells[0]->type;
        // The first value must be saved before the loop overwrites its cell. Each value then moves
        // one place down and the saved one goes last: a, b, c become b, c, a. The keys stay with
        // their cells.
        CellValue first_value = list.cells[0]->value;
        for (std::size_t i = 0; i + 1 < list.count; ++i) {
            list.cells[i]->type = list.cells[i + 1]->type;
            list.cells[i]->value = list.cells[i + 1]->value;
        }
        list.cells[list.count - 1]->type = first_type;
        list.cells[list.count - 1]->value = first_value;
        // Only type and value have moved, so an expression kept with a cell would belong to the
        // value that was there before.
        for (std::size_t i = 0; i < list.count; ++i) drop_cell_regex(list.cells[i]);
    }
    // With an empty array nothing was allocated, and free accepts the null pointer.
    std::free(list.cells);
    release_arguments(arg_count);
    // The result is the array itself; the caller lets the offered cell go.
    return array;
}
