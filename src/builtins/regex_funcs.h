// The regular-expression built-in functions: match, sub, gsub, replace and
// resetre, and the substitution routine that sub, gsub (and strim) share.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueCell;
struct CompiledRegex;
struct MatchResult;

// Longest text that sub and gsub produce: a replacement that would grow the
// text beyond it is refused. A field or the record ($0) holds one character
// less, as the record buffer's 4096 bytes hold its NUL too.
constexpr std::size_t SUBSTITUTE_LIMIT = 4096;
constexpr std::size_t RECORD_SUBSTITUTE_LIMIT = SUBSTITUTE_LIMIT - 1;

// The buffers of the substitution, kept for the whole run.
struct RegexFunctionState {
    // The text being built (the result of sub and gsub), from work[1]; work[0]
    // is a shared-string mark, so that the text can be lent to the target's
    // cell while its assignment takes effect.
    char work[SUBSTITUTE_LIMIT + 2];
    // A copy of the target of sub and gsub, when it must not be read in place.
    char source[SUBSTITUTE_LIMIT + 1];
    // One evaluated replacement text, before its references are expanded.
    char replacement[SUBSTITUTE_LIMIT + 1];
    // Substitutions in progress: one started while another evaluates its
    // replacement works in buffers of its own.
    int active = 0;
};
extern RegexFunctionState& g_regex_funcs;

// Replaces the matches of `regex` in `source` (source_length bytes, at most
// `limit`, which is at most SUBSTITUTE_LIMIT) by a replacement text, writing
// the result into `out` (room for limit + 1 bytes, NUL added) and its length
// into *out_length; the source is left as it is and must stay unchanged
// during the call. The replacement is `fixed` when `code` is null, otherwise
// the value of the unevaluated argument at `code`, evaluated once per match
// after MATCH_INDEX has been set for that match (a single string constant is
// taken once). References in the replacement (&, $$0, $$d.i, $${name}) are
// expanded against each match. Only the first match unless `global`. A
// replacement that would make the text longer than `limit` is skipped
// (warning 4130, once per call). Returns the number of matches found. The
// caller keeps `regex` alive for the call.
int substitute_text(const char* source, std::size_t source_length, char* out,
                    std::size_t* out_length, const char* fixed, CompiledRegex* regex, bool global,
                    bool longest, std::size_t limit, const std::uint8_t* code);
// The same on a NUL-terminated `text` edited in place (room for limit + 1 bytes).
int substitute(char* text, const char* fixed, CompiledRegex* regex, bool global, bool longest,
               std::size_t limit, const std::uint8_t* code);

// Expands the references of the replacement text `source` against `match`
// (found in the text the match points into) into `out` (room for `size`
// bytes). Returns the expanded length, or size when the result does not fit.
std::size_t expand_replacement(const char* source, const MatchResult* match, char* out,
                               std::size_t size);

// Handlers (built-in numbers 20, 21/22, 35, 65).
ValueCell* match_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
ValueCell* sub_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                       ValueCell* result);
ValueCell* replace_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
ValueCell* resetre_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
