// Rewriting of expression texts before they are parsed: repetition ranges
// {n,m}, named expressions {name}, field references {$n} and {$name}, and the
// test that decides between an automaton and plain-string search.
#include <cstring>
#include <string>
#include <vector>

#include "regex/regex_internal.h"

// Expression texts pass through preprocess_text, which edits a single string in place:
// expand_ranges runs over the whole text first, then expand_names replaces one reference at a time
// and calls expand_ranges again after each replacement. Both scan for an unescaped `{` and go back
// to the beginning whenever they change the text, so replacement text is itself expanded. The
// callbacks in this global supply variables and fields; a reference whose callback is unset stays
// in the text as written. Each growth is checked against REGEX_TEXT_SIZE before it happens.
// texts_need_automaton is a separate scan that changes nothing.
RegexLookup g_regex_lookup;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// A name that keeps expanding into itself is cut off here.
constexpr int kMaxSubstitutions = 1000;

// Runs parallel to kPredefinedTexts: the offset of a letter here is the index of its text there,
// so a letter and its text must be added or removed at the same place in both.
const char kPredefinedLetters[] = "abcdefghinopqrstuwz";
// These texts may hold references and ranges of their own. {_e} first becomes
// `[DdEe][-+]?{_d}{1,3}`, whose range then turns `{_d}{1,3}` into `{_d}({_d})?({_d})?` before the
// digits are filled in.
const char* const kPredefinedTexts[] = {
    "[A-Za-z]",                                   // _a
    "[{}()\\[\\]<>]",                             // _b
    "[\\x001-\\x01f\\x07f]",                      // _c
    "[0-9]",                                      // _d
    "[DdEe][-+]?{_d}{1,3}",                       // _e
    "[-+]?({_d}+\\.{_d}*|{_d}*\\.{_d}+)",         // _f
    "{_f}({_e})?",                                // _g
    "[0-9A-Fa-f]",                                // _h
    "[-+]?{_d}+",                                 // _i
    "[A-Za-z0-9]",                                // _n
    "[0-7]",                                      // _o
    "[\\!-\\/:-@[-`{-\\x07f]",                    // _p
    "{_s}[\"'`]",                                 // _q
    "[-+]?({_d}+(\\.{_d}*)?|{_d}*\\.{_d}+){_e}",  // _r
    "(^|[!\\\\](\\\\\\\\)*)",                     // _s
    "[\\s-~]",                                    // _t
    "[\\!-~]",                                    // _u
    "[\\s\\t]",                                   // _w
    "[\\t-\\r\\s]",                               // _z
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || is_digit(c);
}

struct Token {
    std::size_t start;
    std::size_t end;
    bool escape;
};

// The text before `p` cut into single characters and escape sequences.
std::vector<Token> tokens_before(const std::string& t, std::size_t p) {
    std::vector<Token> out;
    std::size_t j = 0;
    while (j < p) {
        // A backslash that ends the text has nothing to escape and becomes an ordinary
        // one-character token.
        if (t[j] == '\\' && j + 1 < t.size()) {
            const char* c = t.c_str() + j;
            decode_escape(&c);
            // decode_escape leaves the pointer on the last character of the sequence, hence the +
            // 1. An escape that begins before p may end after it.
            std::size_t e = static_cast<std::size_t>(c - t.c_str()) + 1;
            out.push_back({j, e, true});
            j = e;
        } else {
            out.push_back({j, j + 1, false});
            ++j;
        }
    }
    return out;
}

// Reads a decimal number, saturating far above any usable count.
std::size_t read_count(const std::string& t, std::size_t* j) {
    std::size_t value = 0;
    while (*j < t.size() && is_digit(t[*j])) {
        // Later digits are still consumed when the value stops growing, so *j ends after the whole
        // number. The value stays below 1000000000.
        if (value < 100000000) value = value * 10 + (t[*j] - '0');
        ++*j;
    }
    return value;
}

// A reference {name}, {$digits} or {$name} starting at `i`: its end (one
// past the `}`) or kNone.
std::size_t reference_end(const std::string& t, std::size_t i) {
    std::size_t j = i + 1;
    if (j < t.size() && t[j] == '$') {
        ++j;
        if (j < t.size() && is_digit(t[j])) {
            while (j < t.size() && is_digit(t[j])) ++j;
        } else if (j < t.size() && is_name_start(t[j])) {
            while (j < t.size() && is_name_char(t[j])) ++j;
        } else {
            return kNone;
        }
    } else if (j < t.size() && is_name_start(t[j])) {
        while (j < t.size() && is_name_char(t[j])) ++j;
    } else {
        return kNone;
    }
    return (j < t.size() && t[j] == '}') ? j + 1 : kNone;
}

// The text a reference body (what stands between the braces) stands for.
bool lookup_reference(const std::string& body, std::string* out) {
    // Relies on reference_end having accepted the reference: the body is not empty, and a `$` is
    // followed by a digit or a name character.
    if (body[0] == '$') {
        long n = 0;
        if (is_digit(body[1])) {
            for (std::size_t k = 1; k < body.size(); ++k)
                if (n < 1024) n = n * 10 + (body[k] - '0');
        } else {
            if (!g_regex_lookup.variable_integer) return false;
            if (!g_regex_lookup.variable_integer(body.c_str() + 1, &n)) return false;
        }
        if (n < 0) n = -1;
        // Field numbers reach the callback only in the range -1 to 1024: the digit loop above may
        // overshoot (1023 followed by a 9 gives 10239), and a variable may hold any number.
        if (n > 1024) n = 1024;
        if (!g_regex_lookup.field_text) return false;
        // A null field text counts as empty and the reference disappears, whereas a null from
        // variable_text below leaves the reference standing.
        const char* text = g_regex_lookup.field_text(n);
        *out = text ? text : "";
        return true;
    }
    if (body.size() == 2 && body[0] == '_') {
        const char* hit = std::strchr(kPredefinedLetters, body[1]);
        // strchr also finds the terminating zero, so a zero character has to be ruled out. Listed
        // letters win over a variable of the same name; an unlisted one such as _x goes on to
        // variable_text.
        if (hit && body[1] != 0) {
            *out = kPredefinedTexts[hit - kPredefinedLetters];
            return true;
        }
    }
    if (!g_regex_lookup.variable_text) return false;
    const char* text = g_regex_lookup.variable_text(body.c_str());
    if (!text) return false;
    *out = text;
    return true;
}

// Start of the bracketed atom whose closer stands at p - 1, or kNone. Set
// contents are passed over, so brackets inside a set do not count.
std::size_t matching_opener(const std::string& t, std::size_t p, char closer) {
    char opener = closer == ')' ? '(' : closer == ']' ? '[' : '{';
    std::vector<Token> toks = tokens_before(t, p);
    if (toks.empty() || toks.back().escape || toks.back().start != p - 1) return kNone;
    std::vector<std::size_t> open;
    bool in_set = false, first = false, prefix = false;
    std::size_t set_start = 0;
    // The last token is the closer itself and is left out, so the state after the loop is the one
    // the closer meets.
    for (std::size_t k = 0; k + 1 < toks.size(); ++k) {
        const Token& tk = toks[k];
        char ch = t[tk.start];
        if (in_set) {
            if (!tk.escape && prefix && (ch == '^' || ch == '!' || ch == '#')) {
                prefix = false;
                continue;
            }
            prefix = false;
            if (!tk.escape && ch == ']') in_set = false;
            first = false;
            continue;
        }
        if (tk.escape) continue;
        if (ch == '[') {
            in_set = first = prefix = true;
            set_start = tk.start;
            if (opener == '[') open.push_back(tk.start);
            continue;
        }
        if (ch == opener) open.push_back(tk.start);
        if (ch == closer && !open.empty()) open.pop_back();
    }
    // A `]` closes something only if a set is still open here; otherwise it is a literal
    // character.
    if (closer == ']') return in_set ? set_start : kNone;
    // Inside a set the closer is just a member. In `a(b[)]c)` the first `)` is passed over with
    // the set, and the last one yields offset 1.
    if (in_set || open.empty()) return kNone;
    (void)first;
    return open.back();
}

bool is_listed_escape(const std::string& t, const Token& tk) {
    unsigned char c = t[tk.start + 1];
    // The test for zero is needed because strchr matches the terminator too.
    if (std::strchr("\"'abfnrstv\\", c) && c != 0) return true;
    if (c >= '0' && c <= '7') return true;
    return (c == 'x' || c == 'X') && tk.end > tk.start + 2;
}

// Expands the range {n,m} at [i, q) or returns false when it is not
// expandable (it then stays as literal text). *failed is set when the result
// would not fit the text buffer.
bool expand_range_at(std::string& t, std::size_t i, std::size_t q, std::size_t n, std::size_t m,
                     bool* failed) {
    // With no atom in front, a lower bound of zero or reversed bounds, the range is left alone
    // without setting *failed.
    if (i == 0 || n == 0 || m < n) return false;
    std::size_t atom_start = i - 1;
    bool wrap = false, quoted = false;
    std::vector<Token> toks = tokens_before(t, i);
    const Token& last = toks.back();
    char before = t[i - 1];
    // A listed escape is repeated as a unit: `\n{2,3}` becomes `\n\n\n?`.
    if (last.escape && last.end == i && is_listed_escape(t, last)) {
        atom_start = last.start;
    } else if (!last.escape && before == '"') {
        std::size_t open_quote = kNone;
        bool inside = false;
        // Every unescaped quote before the last one toggles `inside`; if it ends up true, the last
        // quote closes a string and the atom is what stands between the two.
        for (std::size_t k = 0; k + 1 < toks.size(); ++k) {
            if (toks[k].escape || t[toks[k].start] != '"') continue;
            inside = !inside;
            open_quote = toks[k].start;
        }
        if (inside) {
            quoted = wrap = true;
            atom_start = open_quote + 1;
        }
    } else if (!last.escape && (before == ')' || before == ']' || before == '}')) {
        std::size_t opener = matching_opener(t, i, before);
        if (opener != kNone) {
            if (before == '}') {
                std::string body = t.substr(opener + 1, i - opener - 2), value;
                // The value is thrown away: the lookup only shows that the reference will be
                // replaced. It is wrapped because its text may consist of several atoms, and a
                // bare `?` would then apply to the last one alone.
                if (reference_end(t, opener) == i && lookup_reference(body, &value)) {
                    atom_start = opener;
                    wrap = true;
                }
            } else {
                atom_start = opener;
            }
        }
    }
    std::size_t atom_end = quoted ? i - 1 : i;
    std::string atom = t.substr(atom_start, atom_end - atom_start);
    // Growth is worked out before anything is built. For `(ab){2,4}` it is 4 * 1 + 5 * 2 = 14, the
    // length of `(ab)(ab)?(ab)?` that follows the original atom.
    std::size_t grown = atom.size() * (n - 1) + (atom.size() + (wrap ? 3 : 1)) * (m - n);
    if (m > REGEX_TEXT_SIZE || t.size() - (q - i) + grown >= REGEX_TEXT_SIZE) {
        *failed = true;
        return false;
    }
    std::string copies;
    for (std::size_t k = 1; k < n; ++k) copies += atom;
    for (std::size_t k = n; k < m; ++k) copies += wrap ? "(" + atom + ")?" : atom + "?";
    // For a quoted atom the copies go inside the quotes and the closing quote is put back after
    // them: `"ab"{2,3}` becomes `"abab(ab)?"`.
    std::string rebuilt = t.substr(0, atom_end) + copies + (quoted ? "\"" : "") + t.substr(q);
    t.swap(rebuilt);
    return true;
}

// Expands every repetition range, leftmost first. False on overflow.
bool expand_ranges(std::string& t) {
    std::size_t from = 0;
    while (from < t.size()) {
        std::size_t i = t.find('{', from);
        if (i == std::string::npos) return true;
        from = i + 1;
        if (!unescaped_at(t.c_str(), i)) continue;
        std::size_t j = i + 1;
        if (j >= t.size() || !is_digit(t[j])) continue;
        std::size_t n = read_count(t, &j);
        if (j >= t.size() || t[j] != ',') continue;
        ++j;
        // Both bounds are required, so `{3}` and `{3,}` stay as they are.
        if (j >= t.size() || !is_digit(t[j])) continue;
        std::size_t m = read_count(t, &j);
        if (j >= t.size() || t[j] != '}') continue;
        bool failed = false;
        if (expand_range_at(t, i, j + 1, n, m, &failed)) {
            // Offsets into the old text no longer hold. Going leftmost first also settles inner
            // ranges before their group is copied: `(a{1,2}){2,2}` becomes `(aa?){2,2}`, then
            // `(aa?)(aa?)`.
            from = 0;
        } else if (failed) {
            return false;
        }
    }
    return true;
}

// Replaces named expressions and field references until none is left that
// can be replaced. False on overflow or endless expansion.
bool expand_names(std::string& t) {
    int substitutions = 0;
    std::size_t from = 0;
    while (from < t.size()) {
        std::size_t i = t.find('{', from);
        if (i == std::string::npos) return true;
        from = i + 1;
        if (!unescaped_at(t.c_str(), i)) continue;
        std::size_t end = reference_end(t, i);
        if (end == kNone) continue;
        std::string value;
        if (!lookup_reference(t.substr(i + 1, end - i - 2), &value)) {
            from = end;
            continue;
        }
        // A name whose text is just its own reference never makes the text longer, so the size
        // test below could not end the loop.
        if (++substitutions > kMaxSubstitutions) return false;
        if (t.size() - (end - i) + value.size() >= REGEX_TEXT_SIZE) return false;
        t.replace(i, end - i, value);
        if (!expand_ranges(t)) return false;
        // The new text may bring references of its own. Unresolved ones further left are looked up
        // again on each pass, so callbacks can run several times for one reference.
        from = 0;
    }
    return true;
}

bool is_special(char c) {
    // Parentheses, braces and quotes are not in the list and do not call for an automaton by
    // themselves.
    return c && std::strchr("$^.*+?|@[", c) != nullptr;
}

}  // namespace

// Counts the backslashes directly before pos, which pair up from the left: in `a\{` one is left
// over and escapes the brace, in `a\\{` none is.
bool unescaped_at(const char* text, std::size_t pos) {
    if (pos == 0) return true;
    std::size_t k = 0;
    while (k < pos && text[pos - 1 - k] == '\\') ++k;
    return k % 2 == 0 && pos - k > 0;
}

bool preprocess_text(std::string& text) {
    if (text.size() >= REGEX_TEXT_SIZE) return false;
    // The shortest reference, such as `{a}`, takes three characters, so there is nothing to
    // expand.
    if (text.size() <= 2) return true;
    // Ranges must go first, while a reference still stands as one atom: `{_i}{2,2}` becomes
    // `{_i}{_i}`, but with the name replaced first the range would apply only to the final `+`. On
    // failure the text may already be partly rewritten.
    return expand_ranges(text) && expand_names(text);
}

// from_empty needs an entry for each text; a true one decides at once, whatever the text holds.
bool texts_need_automaton(const std::vector<std::string>& texts,
                          const std::vector<bool>& from_empty) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::string& t = texts[k];
        if (from_empty[k]) return true;
        // One character, or a backslash and one character, is plain text even when that character
        // is special, as in `.` or `\.`.
        if (t.size() < 2 || (t.size() == 2 && t[0] == '\\')) continue;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (!is_special(t[i])) continue;
            std::size_t run = 0;
            while (run < i && t[i - 1 - run] == '\\') ++run;
            // An even run of backslashes leaves the character special: `a.b` and `a\\.b` need the
            // automaton, `a\.b` does not.
            if (run % 2 == 0) return true;
        }
    }
    return false;
}
