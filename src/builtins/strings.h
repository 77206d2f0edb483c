// The string built-in functions: measuring, searching, cutting, padding,
// trimming, translating and rearranging text, and splitting text into an
// array.
//
// The text algorithms are plain functions over (pointer, length) pairs that
// write into a caller's buffer; the handlers below take their arguments from
// the evaluation stack, check the limits and build the result value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/file_entry.h"

struct ValueCell;
struct CompiledRegex;

// Results built in the shared work buffer hold at most this many characters.
constexpr std::size_t STRING_RESULT_LIMIT = 4095;
// Text that strim works on is cut to this many characters (with a warning).
constexpr std::size_t STRIM_TEXT_LIMIT = 4096;

// Most words justify can lay out: every word but the first needs at least
// its gap, so a 4095-character line holds at most 4096 (empty) words.
constexpr std::size_t JUSTIFY_MAX_WORDS = STRING_RESULT_LIMIT + 1;

// State of the string functions for the whole run.
struct StringFunctionState {
    // Alternates between 0 and 1 each time justify lays out two or more
    // words, so that successive lines put their odd blanks on alternate sides.
    int justify_bias = 0;
    // The default trim expressions of strim (blanks and tabs at the start,
    // at the end), compiled on first use and kept.
    CompiledRegex* trim_leading = nullptr;
    CompiledRegex* trim_trailing = nullptr;
    // The work buffer in which results are built (with room for the NUL).
    char work[STRIM_TEXT_LIMIT + 1];
    // The pieces of split and the words that justify lays out.
    FieldSpan pieces[MAX_FIELDS + 1];
    char words[STRING_RESULT_LIMIT + 1];
    const char* word_texts[JUSTIFY_MAX_WORDS];
    std::size_t word_lengths[JUSTIFY_MAX_WORDS];
};
extern StringFunctionState& g_strings;

// ---------------------------------------------------------------------------
// Text algorithms. `out` must have room for the result they describe; every
// one returns the length of its result. Positions count from 1.

// Upper- or lower-cases the ASCII letters of text in place.
void convert_case(char* text, std::size_t length, bool upper);

// Position (1-based) of the first occurrence of t in s, 0 when none, 1 when t
// is empty. fold_case compares both in lower case.
std::size_t find_text(const char* s, std::size_t s_length, const char* t, std::size_t t_length,
                      bool fold_case);

// The part of a text of `length` characters that substr(start, len) selects:
// *offset and the returned count. has_len false means "to the end".
std::size_t substr_range(std::size_t length, long long start, long long len, bool has_len,
                         std::size_t* offset);

// out := s reversed.
std::size_t reverse_text(char* out, const char* s, std::size_t length);

// Translates text in place: a character found in `from` (first occurrence at
// index i) becomes to[i], or a blank when `to` is shorter.
void translate_text(char* text, std::size_t length, const char* to, std::size_t to_length,
                    const char* from, std::size_t from_length);

// s centred in width characters of fill (the odd fill character goes to the
// right); s cut to width when it is not shorter. out needs width bytes.
std::size_t center_text(char* out, const char* s, std::size_t length, std::size_t width, char fill);

// n copies of s. Error 4300 (returned, nothing written) when the result
// would exceed STRING_RESULT_LIMIT.
unsigned copies_text(char* out, const char* s, std::size_t length, std::size_t n,
                     std::size_t* result_length);

// s without n characters from position start. Error 4330 when s is longer
// than STRING_RESULT_LIMIT.
unsigned deletec_text(char* out, const char* s, std::size_t length, std::size_t start,
                      std::size_t n, std::size_t* result_length);

// s with t inserted at position pos (s padded with blanks when shorter).
// Errors 4350 (s too long) and 4360 (t + pos too long).
unsigned insert_text(char* out, const char* s, std::size_t s_length, const char* t,
                     std::size_t t_length, std::size_t pos, std::size_t* result_length);

// s with t written over it from position pos (s padded with blanks when
// shorter). Errors 4380, 4390, 4400.
unsigned overlay_text(char* out, const char* s, std::size_t s_length, const char* t,
                      std::size_t t_length, std::size_t pos, std::size_t* result_length);

// s without any occurrence of c (a NUL c leaves s unchanged). Error 4410 when
// s is longer than STRING_RESULT_LIMIT.
unsigned remove_char(char* out, const char* s, std::size_t length, char c,
                     std::size_t* result_length);

// Whether word number `taken` (0-based) of `length` characters still fits in
// width after words of `total` characters and one fill character per gap.
bool justify_word_fits(std::size_t taken, std::size_t total, std::size_t length, std::size_t width);
// How many of the words (at most n) fit in width with one fill character per
// gap, taking them in order while they fit.
std::size_t justify_fit(const std::size_t* lengths, std::size_t count, std::size_t n,
                        std::size_t width);

// Lays out `count` (2 or more) words over exactly width characters of fill,
// spreading the surplus over the gaps from left to right with `bias` as the
// rounding offset of each gap. out needs width bytes. The caller flips the
// bias afterwards.
std::size_t justify_text(char* out, const char* const* words, const std::size_t* lengths,
                         std::size_t count, std::size_t width, char fill, int bias);

// Every character from code c1 to code c2 inclusive; empty when c2 < c1.
// out needs 256 bytes.
std::size_t srange_text(char* out, unsigned char c1, unsigned char c2);

// ---------------------------------------------------------------------------
// Handlers (BuiltinHandler signature, interp/dispatch.h).

// length (built-in 17).
ValueCell* length_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// built-ins 18 (strupr) and 19 (strlwr)
ValueCell* case_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                        ValueCell* result);
// index (built-in 23).
ValueCell* index_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// split (built-in 24).
ValueCell* split_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// substr (built-in 25).
ValueCell* substr_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// srev (built-in 26).
ValueCell* srev_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                        ValueCell* result);
// strim (built-in 27).
ValueCell* strim_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// stran (built-in 28).
ValueCell* stran_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// center (built-in 29).
ValueCell* center_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// copies (built-in 30).
ValueCell* copies_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// deletec (built-in 31).
ValueCell* deletec_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
// insert (built-in 32).
ValueCell* insert_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// overlay (built-in 33).
ValueCell* overlay_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
// remove (built-in 34).
ValueCell* remove_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// justify (built-in 36).
ValueCell* justify_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
// srange (built-in 37).
ValueCell* srange_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// rotate (built-in 43).
ValueCell* rotate_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
