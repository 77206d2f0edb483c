// Finding record separators: the value of the separator variable as a
// compiled expression, or, where the result is the same, a direct scan.
#include <cstring>

#include "io/io_internal.h"
#include "regex/compiled_regex.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

bool plain_separator_text(const char* text, std::size_t length) {
    // An empty text would match at every position, so it never counts as a literal separator.
    if (length == 0) return false;
    // One character is always matched literally.
    if (length == 1) return true;
    // Longer text is literal only without pattern characters or zero bytes: ", " passes and "a|b"
    // does not, while a lone "|" was already accepted above.
    for (std::size_t i = 0; i < length; ++i)
        if (std::strchr("$^.*+?|@[]()\\{}", text[i]) || text[i] == 0) return false;
    return true;
}

static bool has_letter(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

// Picks one of two search modes: `plain` set for a byte scan, or `regex` set for the matcher.
// False means there is nothing to search for. `plain` borrows the text pointer, so the search is
// usable only while that text stays valid. finish_separator has to follow, since `release` may
// mark the compiled expression as this search's own.
bool prepare_separator(ValueCell* variable, SeparatorSearch* search) {
    *search = SeparatorSearch{};
    if (!variable) return false;
    search->fold_case = cell_truth(builtin_cell(VAR_IGNORECASE)) != 0;
    if (variable->element_count > 0) {
        search->regex = cell_regex(variable, true, &search->release);
        return search->regex != nullptr;
    }
    if (variable->type == CELL_REGEX && variable->value.regex_index == REGEX_NEWLINE) {
        search->plain = "\n";
        search->plain_length = 1;
        return true;
    }
    bool is_constant = false;
    const char* text = regex_text(variable, &is_constant);
    std::size_t length = text ? std::strlen(text) : 0;
    if (length == 0) return false;
    // The byte scan compares exactly, so under case folding a text with letters needs the matcher:
    // "END" then goes to the regex branch, while "--" stays plain.
    if (plain_separator_text(text, length) && !(search->fold_case && has_letter(text, length))) {
        search->plain = text;
        search->plain_length = static_cast<std::uint32_t>(length);
        return true;
    }
    search->regex = cell_regex(variable, false, &search->release);
    return search->regex != nullptr;
}

// Gives the expression back only when `release` is set; a second call does nothing because both
// fields are cleared.
void finish_separator(SeparatorSearch* search) {
    if (search->release && search->regex) release_regex(search->regex);
    search->regex = nullptr;
    search->release = false;
}

bool search_separator(const SeparatorSearch* search, const char* text, const char* end,
                      const char** start, std::uint32_t* length) {
    if (text >= end) return false;
    std::size_t span = static_cast<std::size_t>(end - text);
    if (search->plain) {
        const void* hit = search->plain_length == 1
                              ? std::memchr(text, search->plain[0], span)
                              : memmem(text, span, search->plain, search->plain_length);
        if (!hit) return false;
        *start = static_cast<const char*>(hit);
        *length = search->plain_length;
        return true;
    }
    if (!search->regex) return false;
    const char* scan = text;
    MatchResult result;
    // The separator is always taken at its longest; an empty match separates
    // nothing, so the search moves on past it.
    while (scan < end) {
        MatchResult* m =
            match_text(search->regex, true, false, text, scan, end, search->fold_case, &result);
        if (!m || m->ordinal == 0) return false;
        if (m->length > 0) {
            *start = m->match_start;
            *length = m->length;
            return true;
        }
        // With "x*" over "abxx", the empty matches at offsets 0 and 1 each move the scan one byte
        // on, and offset 2 then yields a separator of length 2.
        scan = m->match_start + 1;
    }
    return false;
}
