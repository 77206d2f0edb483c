// Compiled expression lists: compilation into an automaton or an expression
// pattern, release, subscript tables, dispatch of searches, group answers and
// the ready-made expressions.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "regex/regex_internal.h"

// Turns lists of expression texts into compiled objects and runs searches with them.
// compile_expression_list gathers and preprocesses the texts and builds either an automaton or an
// expression pattern; match_entry and match_text later branch on that kind. The parse tables in
// g_regex are scratch space, cleared before and after each automaton is built, so one build must
// end before the next begins. A search without a result of its own writes to the shared one, and
// string searches that need the full automaton share one input object, so a later search
// overwrites what an earlier one left there.
RegexState g_regex;

namespace {

// Node and set indexes handed out earlier mean nothing after this call. The sets can go once an
// automaton is built because build_automaton keeps its own copy of them.
void reset_parse_state() {
    g_regex.nodes.clear();
    g_regex.sets.clear();
    g_regex.dollar_nodes.clear();
    g_regex.expression_masks.clear();
    g_regex.expression_group_totals.clear();
    g_regex.invalid = false;
}

struct ArrayList {
    const char* const* texts;
    const std::uint32_t* numbers;
    std::uint32_t next;
};

// Without a number table the texts count from 1, not 0, because an accept value of 0 reads as "no
// match" in the searches. Nothing here checks the end of the array: the count given to
// compile_expression_list limits the calls.
const char* array_provider(void* context, std::uint32_t* number) {
    ArrayList* list = static_cast<ArrayList*>(context);
    std::uint32_t k = list->next++;
    *number = list->numbers ? list->numbers[k] : k + 1;
    return list->texts[k];
}

// The permanent flag makes release_regex return at once, so expressions cached in g_regex survive
// a release by their users. Null passes through, which leaves the cache slot empty and the
// compilation to be tried again on the next request.
CompiledRegex* make_permanent(CompiledRegex* r) {
    if (r) {
        r->permanent = true;
        r->use_count = 1;
    }
    return r;
}

// The shared result holds only until the next search that also passes null.
MatchResult* pick_result(MatchResult* result) {
    return result ? result : &g_regex.shared_result;
}

// The answer of a string search that the quick pass has shown to find
// nothing, left as the full search leaves it.
MatchResult* no_string_match(RegexAutomaton* automaton, bool record_groups, MatchResult* result) {
    *result = MatchResult{};
    // Clearing the started bits is enough to forget the groups of an earlier match, since
    // group_position tests them before it looks at a record.
    if (record_groups && automaton->has_groups)
        for (TagTable& t : automaton->tag_tables) std::memset(t.started, 0, sizeof t.started);
    return nullptr;
}

// The answer of a one-character match at p (see match_one_step).
inline MatchResult* one_step_found(const OneStepEntry* entries, const char* text,
                                   const unsigned char* p, MatchResult* result) {
    const OneStepEntry& e = entries[*p];
    result->record_start = text;
    result->match_start = reinterpret_cast<const char*>(p);
    // Offsets count from the start of the text, not from where the scan began: a digit found at
    // the end of "abc7" has offset 3 even when the scan started at 2.
    result->offset = static_cast<std::uint32_t>(result->match_start - text);
    result->attempt = 1;
    result->accept_value = e.accept_value;
    result->ordinal = e.ordinal;
    result->length = 1;
    // With this flag false, group_position answers only for the whole match. match_text comes here
    // only when no groups are wanted or the automaton has none.
    result->groups_valid = false;
    result->tag_table = nullptr;
    return result;
}

// match_one_step where a single byte starts every match.
__attribute__((noinline)) MatchResult* match_one_byte(const OneStepEntry* entries, int single,
                                                      const char* text, const char* scan_start,
                                                      const char* text_end, MatchResult* result) {
    // The range is tested first because a start beyond the end would turn the negative difference
    // into a huge size_t.
    const void* hit =
        scan_start < text_end
            ? std::memchr(scan_start, single, static_cast<std::size_t>(text_end - scan_start))
            : nullptr;
    if (!hit) {
        *result = MatchResult{};
        return nullptr;
    }
    return one_step_found(entries, text, static_cast<const unsigned char*>(hit), result);
}

// String-mode search of an automaton whose every match is the first
// character that starts one: the leftmost byte with a first step is the
// match, as the full search would find it. Calls nothing on its common
// path, so that it costs the searches little beyond the scan.
inline MatchResult* match_one_step(const OneStepEntry* entries, int single, const char* text,
                                   const char* scan_start, const char* text_end,
                                   MatchResult* result) {
    // A value of 0 or more is the one byte that can start a match, so memchr can look for it; a
    // negative value means the table must be asked for each byte.
    if (single >= 0) return match_one_byte(entries, single, text, scan_start, text_end, result);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(scan_start);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text_end);
    // Four bytes are tested per round, and the check on the remaining length keeps p[3] inside the
    // text. Ten bytes without a match take two rounds of four, then the last two go one at a time.
    for (;; p += 4) {
        if (end - p < 4) {
            while (p < end && !entries[*p].accept_value) ++p;
            break;
        }
        if (entries[p[0]].accept_value) break;
        if (entries[p[1]].accept_value) {
            p += 1;
            break;
        }
        if (entries[p[2]].accept_value) {
            p += 2;
            break;
        }
        if (entries[p[3]].accept_value) {
            p += 3;
            break;
        }
    }
    if (p >= end) {
        *result = MatchResult{};
        return nullptr;
    }
    return one_step_found(entries, text, p, result);
}

}  // namespace

// Parses each text and joins the results into one automaton; `numbers` must have an entry for each
// text. Returns null when no text gives an entry node, when parsing has set the invalid flag, or
// when build_automaton gives up at one of its bounds.
RegexAutomaton* automaton_from_texts(const std::vector<std::string>& texts,
                                     const std::vector<std::uint32_t>& numbers) {
    reset_parse_state();
    int entry = -1;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        int final = -1;
        int e =
            parse_expression(texts[k].c_str(), static_cast<std::uint32_t>(k), numbers[k], &final);
        // A text without an entry node is passed over, but k still counts it, so expression
        // indexes stay equal to positions in `texts`.
        if (e < 0) continue;
        if (entry < 0) {
            entry = e;
            continue;
        }
        // Each further text adds a split node on top: three texts give split(split(first, second),
        // third). append_closure follows target1 before target2, so in the first state the nodes
        // of earlier texts come ahead of later ones, and state_for takes the first accept value it
        // meets.
        int split = new_node();
        g_regex.nodes[static_cast<std::size_t>(split)].kind1 = EDGE_EPSILON;
        g_regex.nodes[static_cast<std::size_t>(split)].target1 = entry;
        g_regex.nodes[static_cast<std::size_t>(split)].kind2 = EDGE_EPSILON;
        g_regex.nodes[static_cast<std::size_t>(split)].target2 = e;
        entry = split;
    }
    RegexAutomaton* automaton = nullptr;
    if (entry >= 0 && !g_regex.invalid) {
        bool has_groups = false;
        for (std::uint32_t total : g_regex.expression_group_totals)
            has_groups = has_groups || total;
        automaton = build_automaton(entry, static_cast<std::uint32_t>(texts.size()), has_groups);
    }
    reset_parse_state();
    // clear() keeps the capacity, so this asks for the memory of a large node table to be given
    // back.
    g_regex.nodes.shrink_to_fit();
    return automaton;
}

// One text that fails preprocessing refuses the whole list. The provider is called only in the
// loop below and its texts are copied, so they need not outlive this call.
CompiledRegex* compile_expression_list(ExpressionProvider provider, void* context,
                                       std::uint32_t count) {
    std::vector<std::string> texts;
    std::vector<std::uint32_t> numbers;
    std::vector<bool> from_empty;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t number = 0;
        const char* text = provider(context, &number);
        // A null text ends the list early; the texts gathered so far are still compiled.
        if (!text) break;
        std::string t(text);
        // Emptiness is noted before the text is replaced by "^$", since afterwards an empty text
        // could not be told from one written that way.
        bool empty = t.empty();
        if (empty) t = "^$";
        if (!preprocess_text(t)) return nullptr;
        texts.push_back(std::move(t));
        numbers.push_back(number);
        from_empty.push_back(empty);
    }
    if (texts.empty()) return nullptr;
    CompiledRegex* r = nullptr;
    if (texts_need_automaton(texts, from_empty)) {
        RegexAutomaton* a = automaton_from_texts(texts, numbers);
        if (!a) return nullptr;
        r = new CompiledRegex{};
        r->kind = REGEX_AUTOMATON;
        r->automaton = a;
        r->matcher_kind = MATCHER_AUTOMATON;
    } else {
        ExpressionPattern* p = compile_expression_pattern(texts, numbers);
        if (!p) return nullptr;
        r = new CompiledRegex{};
        r->kind = REGEX_PATTERN;
        r->pattern = p;
        if (texts.size() > 1) {
            r->matcher_kind = MATCHER_KEYWORDS;
        } else {
            // The length that counts is that of the compiled string: three bytes are still short,
            // four are long.
            r->matcher_kind = p->strings[0].text.size() > 3 ? MATCHER_LONG : MATCHER_SHORT;
        }
    }
    r->expression_count = static_cast<std::uint32_t>(texts.size());
    return r;
}

CompiledRegex* compile_text_list(const char* const* texts, const std::uint32_t* numbers,
                                 std::uint32_t count) {
    ArrayList list{texts, numbers, 0};
    return compile_expression_list(array_provider, &list, count);
}

CompiledRegex* compile_string_regex(const char* text) {
    const char* texts[1] = {text};
    return compile_text_list(texts, nullptr, 1);
}

// Frees the automaton or pattern together with the subscript table; null and permanent expressions
// are left alone.
void release_regex(CompiledRegex* regex) {
    if (!regex || regex->permanent) return;
    delete regex->automaton;
    delete regex->pattern;
    if (regex->subscripts) {
        // Subscripts are numbered from 1. Each pointer lies one byte into its allocation, after
        // the flag byte that set_regex_subscript writes, so free needs the address before it.
        for (std::uint32_t k = 1; k <= regex->subscript_count; ++k)
            if (regex->subscripts[k]) std::free(regex->subscripts[k] - 1);
        std::free(regex->subscripts);
    }
    delete regex;
}

// Stores a copy of the text under number k, growing the table when needed and replacing an earlier
// text. A null subscript is stored as "", so regex_subscript can still tell it from an entry that
// was not set.
void set_regex_subscript(CompiledRegex* regex, std::uint32_t k, const char* subscript) {
    if (!regex || k == 0) return;
    if (k > regex->subscript_count) {
        // Slots 0 to k + 1 are allocated, leaving a null after the last subscript. Setting k = 3
        // on an empty table gives five slots: the loop clears 1 to 4, and slot 0 is cleared
        // separately because the loop starts above it.
        std::size_t entries = static_cast<std::size_t>(k) + 2;
        regex->subscripts =
            static_cast<char**>(xrealloc(regex->subscripts, entries * sizeof(char*)));
        for (std::size_t e = regex->subscript_count + 1; e < entries; ++e)
            regex->subscripts[e] = nullptr;
        if (regex->subscript_count == 0) regex->subscripts[0] = nullptr;
        regex->subscript_count = k;
    }
    if (regex->subscripts[k]) std::free(regex->subscripts[k] - 1);
    char* copy = xstrdup(subscript ? subscript : "");
    copy[-1] = 1;  // permanent: owned by the table, not by a cell
    regex->subscripts[k] = copy;
}

const char* regex_subscript(const CompiledRegex* regex, std::uint32_t k) {
    if (!regex || !regex->subscripts || k == 0 || k > regex->subscript_count) return nullptr;
    return regex->subscripts[k];
}

// Finds the lowest buffer position that is still needed, skipping unset (null) pointers; bytes
// before it are used by none of the positions compared here.
char* regex_input_keep_from(const RegexInput* input) {
    char* keep = input->read_position;
    for (char* p : {input->record_start, input->match_start, input->restart_position,
                    input->match_record_start, input->match_end, input->scan_position})
        if (p && (!keep || p < keep)) keep = p;
    return keep;
}

// Adjusts the positions after the bytes from `from` on have moved down by `distance`. With both at
// 100, a position at 130 becomes 30, while one at 40 pointed to dropped bytes and falls back to
// the buffer start. Null stays null, as it means unset.
void regex_input_moved(RegexInput* input, char* from, std::ptrdiff_t distance) {
    for (char** p : {&input->read_position, &input->data_end, &input->record_start,
                     &input->record_end, &input->match_start, &input->restart_position,
                     &input->match_record_start, &input->match_end, &input->scan_position}) {
        if (!*p) continue;
        *p = *p >= from ? *p - distance : input->buffer_start;
    }
}

MatchResult* match_entry(RegexInput* input, const MatchRequest* request, MatchResult* result) {
    CompiledRegex* regex = request->regex;
    result = pick_result(result);
    if (!regex || !input) return nullptr;
    if (regex->kind == REGEX_AUTOMATON)
        return run_automaton(regex->automaton, input, request, result);
    if (request->mode == MODE_STRING)
        return search_pattern_text(regex->pattern, input->record_start, input->read_position,
                                   input->record_end, request->longest, request->fold_case,
                                   request->record_groups, result);
    // A pattern can only search text that is fully in memory, as in string mode; for other modes
    // the pattern supplies an automaton that can read from the input.
    RegexAutomaton* a = pattern_stream_automaton(regex->pattern);
    return a ? run_automaton(a, input, request, result) : nullptr;
}

// Tries the cheapest means first: the one-step table, then the required strings, then the quick
// pass; only a text that none of them settles goes through run_automaton. A match points into
// `text`, which must therefore outlive the result.
MatchResult* match_text(CompiledRegex* regex, bool longest, bool record_groups, const char* text,
                        const char* scan_start, const char* text_end, bool fold_case,
                        MatchResult* result) {
    result = pick_result(result);
    if (!regex || !text) return nullptr;
    if (regex->kind == REGEX_PATTERN)
        return search_pattern_text(regex->pattern, text, scan_start, text_end, longest, fold_case,
                                   record_groups, result);
    RegexAutomaton* automaton = regex->automaton;
    int mode = fold_case ? 1 : 0;
    int kind = automaton->one_step[mode];
    // A negative kind means this automaton has not yet been classified for this case mode.
    if (kind < 0) kind = one_step_kind(automaton, fold_case);
    // Kind 2 serves every search, kind 1 only those that do not ask for the longest match.
    // Recording groups rules the shortcut out, because one_step_found fills in none.
    if ((kind == 2 || (kind == 1 && !longest)) && !(record_groups && automaton->has_groups))
        return match_one_step(automaton->one_step_entries[mode], automaton->one_step_single[mode],
                              text, scan_start, text_end, result);
    // With groups, an anchored search goes in full: a failed attempt there may
    // leave the group flag of the result set.
    if (!automaton->anchored || !(record_groups && automaton->has_groups)) {
        const unsigned char* begin = nullptr;
        const unsigned char* from = reinterpret_cast<const unsigned char*>(scan_start);
        const unsigned char* to = reinterpret_cast<const unsigned char*>(text_end);
        // An anchored automaton makes one attempt, which its quick pass ends
        // sooner than a search for the strings would.
        if (!automaton->anchored && !fold_case) {
            // No match starts before `from` then: the quick pass may begin there.
            if (!may_hold_required(automaton, from, to, &from))
                return no_string_match(automaton, record_groups, result);
        }
        // Worked out only now because may_hold_required may have moved `from` forward, and then
        // the quick pass no longer begins at the start of the text.
        bool line_start = from == reinterpret_cast<const unsigned char*>(text);
        if (!string_may_match(automaton, from, to, line_start, fold_case, &begin))
            return no_string_match(automaton, record_groups, result);
        // Failed attempts may leave the group flag of the result set, so with
        // groups the search covers them all.
        if (!(record_groups && automaton->has_groups))
            scan_start = reinterpret_cast<const char*>(begin);
    }
    RegexInput& input = g_regex.string_input;
    char* base = const_cast<char*>(text);
    // The input refers directly to the caller's text without copying it. The record starts at
    // `text` even when reading starts later, so the two positions must stay separate.
    input.buffer_start = input.record_start = base;
    input.read_position = const_cast<char*>(scan_start);
    input.data_end = input.record_end = input.buffer_limit = const_cast<char*>(text_end);
    input.separator_length = 0;
    input.record_counter = 1;
    input.scan_position = nullptr;
    MatchRequest request;
    request.regex = regex;
    request.longest = longest;
    request.fold_case = fold_case;
    request.record_groups = record_groups;
    request.mode = MODE_STRING;
    return run_automaton(automaton, &input, &request, result);
}

// The text must end in a NUL. A null scan_start means the whole text.
MatchResult* match_string(CompiledRegex* regex, bool longest, bool record_groups, const char* text,
                          const char* scan_start, bool fold_case, MatchResult* result) {
    if (!scan_start) scan_start = text;
    return match_text(regex, longest, record_groups, text, scan_start,
                      scan_start + std::strlen(scan_start), fold_case, result);
}

// The answer lives in g_regex and is overwritten by the next call. Depth or index 0 asks for the
// whole match; a group that took no part or matched nothing gives null.
const GroupPosition* group_position(const MatchResult* result, int depth, int index) {
    GroupPosition& answer = g_regex.shared_group;
    if (!result || !result->ordinal) return nullptr;
    if (depth == 0 || index == 0) {
        answer = {result->match_start, 0, result->length};
        return &answer;
    }
    if (!result->groups_valid || !result->tag_table || depth < 1 || depth > 7 || index < 1 ||
        index > 31)
        return nullptr;
    const TagTable* table = result->tag_table;
    if (!(table->started[depth] & (1u << (index - 1)))) return nullptr;
    // The index stays below 32, so every pair has its own number and the largest, 7 * 32 + 31 =
    // 255, just fits a byte. Depth 2, index 3 gives 67, the same numbering as in build_tag_tables.
    std::uint8_t id = static_cast<std::uint8_t>(depth * 32 + index);
    for (std::uint8_t k = 0; k < table->group_count; ++k) {
        const TagRecord& r = table->groups[k];
        if (r.identifier != id) continue;
        if (r.length == 0) return nullptr;
        answer = {result->match_start, r.start, r.length};
        return &answer;
    }
    return nullptr;
}

CompiledRegex* builtin_separator_regex(int entry) {
    // The second and third texts hold real control characters, while the last passes backslash
    // sequences on for the expression code to interpret.
    static const char* const kTexts[4] = {"{_z}+", "\n", "\r\n", "\\n\\n"};
    if (entry < 0 || entry > 3) return nullptr;
    CompiledRegex*& slot = g_regex.separators[entry];
    if (!slot) slot = make_permanent(compile_string_regex(kTexts[entry]));
    return slot;
}

// Returns the form of the number at the start of `text` and sets `length` to the bytes it covers,
// blanks included: " 42 " gives 4, and "42abc" gives 2, so a caller that wants a pure number must
// compare lengths.
NumberSyntax match_number_syntax(const char* text, std::size_t* length) {
    // Forms of numeric constants, each with leading and trailing blanks or tabs.
    static const char* const kForms[] = {
        "^[\\s\\t]*[-+]?([0-9]+\\.[0-9]*|\\.[0-9]+)([DdEe][-+]?[0-9]+)?[\\s\\t]*",
        "^[\\s\\t]*[-+]?[0-9]+[DdEe][-+]?[0-9]+[\\s\\t]*",
        "^[\\s\\t]*[-+]?0[0-7]+[\\s\\t]*",
        "^[\\s\\t]*[-+]?0[xX][0-9A-Fa-f]+[\\s\\t]*",
        "^[\\s\\t]*[-+]?[0-9]+[\\s\\t]*",
    };
    // Runs parallel to kForms, and the kind comes back as the accept value. "017" fits the octal
    // and decimal forms at equal length and comes out octal; "08" fits only the decimal one.
    static const std::uint32_t kKinds[] = {NUMBER_FLOAT, NUMBER_FLOAT, NUMBER_OCTAL, NUMBER_HEX,
                                           NUMBER_DECIMAL};
    if (!g_regex.number_syntax)
        g_regex.number_syntax = make_permanent(compile_text_list(kForms, kKinds, 5));
    *length = 0;
    MatchResult r;
    // The longest match is needed so that "12e3" is taken whole as a float instead of stopping at
    // the decimal "12".
    if (!g_regex.number_syntax ||
        !match_string(g_regex.number_syntax, true, false, text, text, false, &r))
        return NUMBER_NONE;
    *length = r.length;
    return static_cast<NumberSyntax>(r.accept_value);
}

// Gives the accept value only when the match covers the entire word: searching "abcd" for "bc"
// finds offset 1 and returns 0. The word needs no NUL at its end, as its length is passed on.
std::uint32_t match_whole_word(CompiledRegex* regex, const char* word, std::size_t length) {
    MatchResult r;
    if (!match_text(regex, true, false, word, word, word + length, false, &r)) return 0;
    return (r.offset == 0 && r.length == length) ? r.accept_value : 0;
}
