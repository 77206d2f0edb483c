// Internal structures of the regular-expression engine, shared by its
// source files only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "regex/compiled_regex.h"

// Sixteen bytes compared at once (the compiler's vector extension), for the
// string searches that test sixteen start positions in one step.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 load16(const unsigned char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Bytes16 broadcast16(unsigned char c) {
    return Bytes16{} + c;
}

// Edge kinds of the nondeterministic automaton; the consuming and anchor
// kinds are also the test kinds of the deterministic transitions.
enum EdgeKind : std::uint32_t {
    EDGE_NONE = 0,
    EDGE_LITERAL = 76,
    EDGE_ANY = 46,
    EDGE_SET = 91,
    EDGE_NEGATED = 37,
    EDGE_PAIRED = 35,
    EDGE_START = 94,
    EDGE_END = 36,
    EDGE_EPSILON = 511,
    EDGE_LOOP = 510,
};

// The members of a set in written order (paired sets need the positions),
// with a bitmap for membership tests and a bitmap of the lower-cased members.
struct CharSet {
    std::string members;
    std::uint64_t bits[4] = {0, 0, 0, 0};
    std::uint64_t folded[4] = {0, 0, 0, 0};

    bool has(unsigned c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    bool has_folded(unsigned c) const { return (folded[c >> 6] >> (c & 63)) & 1; }
    void add(unsigned char c);
};

inline unsigned fold_char(unsigned c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// One node of the nondeterministic automaton.
struct NfaNode {
    std::uint32_t number = 0;
    std::uint32_t accept_value = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t kind1 = EDGE_NONE;
    std::uint32_t kind2 = EDGE_NONE;
    bool match_end = false;
    bool final_node = false;
    std::uint32_t expression = 0;      // 0-based index of the expression in the list
    std::vector<std::uint8_t> starts;  // group identifiers that begin with this edge
    std::vector<std::uint8_t> ends;    // group identifiers that end just before this node
    std::uint8_t literal = 0;
    int set = -1;  // index into the compilation's sets
    int target1 = -1;
    int target2 = -1;
};

// A group mark carried by a transition: expression index and group identifier.
struct Mark {
    std::uint32_t expression;
    std::uint8_t id;
};

struct Transition {
    std::uint32_t kind = EDGE_NONE;
    std::uint8_t literal = 0;
    int set = -1;              // index into the automaton's sets
    std::uint32_t target = 0;  // state index (0 = state 1)
    std::vector<Mark> starts;
    std::vector<Mark> source_ends;
    std::vector<Mark> target_ends;
};

struct AutomatonState {
    std::uint32_t ordinal = 0;
    std::uint32_t accept_value = 0;
    bool match_end = false;
    bool has_start = false;   // a start-anchor transition
    bool has_end = false;     // an end-anchor transition
    bool has_paired = false;  // a paired-set transition
    bool has_marks = false;   // a transition carries group marks
    std::vector<Transition> transitions;
    // Per byte, the first consuming transition that passes it (-1 none); made
    // on first use, one table with case and one without.
    std::int16_t* table = nullptr;
    std::int16_t* fold_table = nullptr;
    // The one byte that has an entry in the table, or -1 (for a memchr skip).
    int table_single = -1;
    int fold_single = -1;
};

// A quick first pass over a whole string: the sets of states that the
// attempts begun so far can be in, as a lazily built deterministic
// automaton of its own. It answers whether any attempt can reach an
// accepting state, so that a text without a match is passed over in one
// table lookup per byte.
struct StateSetCache {
    std::vector<std::vector<std::uint16_t>> members;  // per set: sorted states, 0 always in
    std::vector<std::int32_t> next;                   // 256 per set: set index, or a kSet* mark
    std::vector<std::int8_t> end_hit;                 // per set: -1 not known yet, 0, 1
    std::unordered_map<std::string, std::uint32_t> by_key;
    int fresh_single = -1;             // the one byte on which the start state steps, or -1
    std::int32_t line_start_set = -1;  // the first set at the start of a text (-1 not known yet)
    bool failed = false;               // grew past its bound: every text goes to the full search
};

constexpr std::uint32_t kUnboundedLead = 0xffffffffu;

struct OneStepEntry {
    std::uint32_t ordinal;
    std::uint32_t accept_value;
};

struct RegexAutomaton {
    std::uint32_t expression_count = 0;
    bool has_groups = false;
    bool anchored = false;
    std::vector<AutomatonState> states;  // states[0] is the start state
    std::vector<CharSet> sets;
    std::vector<TagTable> tag_tables;                 // one per expression when has_groups
    std::vector<std::vector<TagRecord>> tag_records;  // storage behind tag_tables
    std::vector<std::vector<std::uint8_t>>
        tag_index;                // per expression: identifier -> record, 255 none
    StateSetCache state_sets[2];  // without and with case folding
    // Per case mode, whether every first step from the start state ends in an
    // accepting state (so a match is one character): -1 not known yet, 0 no,
    // 1 yes, 2 yes and those states have no transitions (longest too).
    std::int8_t one_step[2] = {-1, -1};
    // Per case mode, made with one_step when it is 1 or 2: per byte, the
    // ordinal and accept value of the state the first step reaches (accept
    // value 0: the byte starts nothing), and the one byte that starts
    // something or -1.
    OneStepEntry* one_step_entries[2] = {nullptr, nullptr};
    int one_step_single[2] = {-1, -1};
    // Per case mode, the next state of every state and byte for the steps
    // that take a consuming transition (see matcher.cpp); made on first use,
    // null while not made and for automata too large for it.
    std::int32_t* dense[2] = {nullptr, nullptr};
    // Strings one of which every match contains, compared with case: a text
    // without any of them has no match. -1 not known yet, 0 none, 1 known.
    std::int8_t required_known = -1;
    std::vector<std::string> required;
    // Per string, the offsets of its two least common bytes (the same one
    // twice for a string of one byte).
    std::vector<std::uint32_t> required_rare;
    std::string required_bytes;       // those bytes, two per string
    std::uint32_t required_span = 0;  // the largest of those offsets, plus one
    // The most bytes a match can read before the required string it holds
    // begins; kUnboundedLead when a loop comes first.
    std::uint32_t required_lead = 0;
    ~RegexAutomaton();
};

struct TrieNode {
    std::uint32_t number = 0;   // accept value of the string ending here
    std::uint32_t ordinal = 0;  // its 1-based position in the list
    std::uint32_t depth = 0;    // characters from the root
    std::uint32_t failure = 0;
    std::uint32_t output = 0;  // nearest node on the failure chain where a string ends (0 none)
    std::vector<std::pair<std::uint8_t, std::uint32_t>> children;
};

struct PatternString {
    std::string text;  // escapes decoded, grouping parentheses removed
    std::uint32_t number = 0;
    std::uint32_t skip[256];
};

struct ExpressionPattern {
    std::uint32_t string_count = 0;
    std::vector<PatternString> strings;
    std::vector<TrieNode> trie;        // two or more strings; node 0 is the root
    std::int32_t root_child[256];      // root's child per byte (-1 none)
    std::vector<TagTable> tag_tables;  // one per string when any has groups
    std::vector<std::vector<TagRecord>> tag_records;
    std::vector<std::uint8_t> group_flags;
    std::vector<std::string> sources;  // pre-processed texts, for the record-mode automaton
    std::vector<std::uint32_t> numbers;
    RegexAutomaton* stream_automaton = nullptr;  // built on first record or stream search
    bool stream_failed = false;
    ~ExpressionPattern();
};

// State of one compilation and the engine's shared records.
struct RegexState {
    // Parser state, reset by every compilation.
    std::vector<NfaNode> nodes;
    std::vector<CharSet> sets;
    std::vector<int> dollar_nodes;
    std::uint32_t group_counter[8];
    std::uint32_t group_mask[8];
    std::uint32_t group_total;
    std::vector<std::vector<std::uint32_t>>
        expression_masks;  // per expression: masks of depths 0-7
    std::vector<std::uint32_t> expression_group_totals;
    bool invalid = false;

    MatchResult shared_result;
    GroupPosition shared_group;
    // The input of string-mode searches, reused so that a search does not
    // start by clearing a whole input record.
    RegexInput string_input;

    CompiledRegex* separators[4] = {nullptr, nullptr, nullptr, nullptr};
    CompiledRegex* number_syntax = nullptr;
};

extern RegexState g_regex;

// True when the pre-processed list needs an automaton.
bool texts_need_automaton(const std::vector<std::string>& texts,
                          const std::vector<bool>& from_empty);
// True when the character at `pos` is not escaped: at the start of the text,
// or after a character other than a backslash and an even number of backslashes.
bool unescaped_at(const char* text, std::size_t pos);

// Parses expression `index` (0-based) with accept value `number`; returns its
// entry node and sets *final to its final node, or -1 when it yields nothing.
int parse_expression(const char* text, std::uint32_t index, std::uint32_t number, int* final);
int new_node();

// Builds the deterministic automaton from the parsed list; null past the state limit.
RegexAutomaton* build_automaton(int entry, std::uint32_t expression_count, bool has_groups);
// Compiles texts that are known to need no pre-processing into an automaton.
RegexAutomaton* automaton_from_texts(const std::vector<std::string>& texts,
                                     const std::vector<std::uint32_t>& numbers);

ExpressionPattern* compile_expression_pattern(const std::vector<std::string>& texts,
                                              const std::vector<std::uint32_t>& numbers);
MatchResult* search_pattern_text(ExpressionPattern* pattern, const char* text,
                                 const char* scan_start, const char* text_end, bool longest,
                                 bool fold_case, bool record_groups, MatchResult* result);
RegexAutomaton* pattern_stream_automaton(ExpressionPattern* pattern);

// The per-byte table of the first passing consuming transition of a state
// (-1 none), made on first use.
const std::int16_t* state_byte_table(RegexAutomaton* automaton, AutomatonState& state, bool fold);

// False only when no attempt of a string-mode search over [scan_start,
// text_end) can reach an accepting state, so the search would find nothing.
// Otherwise sets *begin to a position from which the search finds the same
// match: every attempt begun before it fails. `line_start`: the scan begins
// at the start of the text.
bool string_may_match(RegexAutomaton* automaton, const unsigned char* scan_start,
                      const unsigned char* text_end, bool line_start, bool fold,
                      const unsigned char** begin);

// Whether every first step from the start state ends the match, for the
// case mode (RegexAutomaton::one_step), worked out on first use.
int one_step_kind(RegexAutomaton* automaton, bool fold);

// The first position in [p, end) whose byte has an entry in `table`, or end.
inline const unsigned char* skip_to_startable(const std::int16_t* table, const unsigned char* p,
                                              const unsigned char* end) {
    for (; end - p >= 4; p += 4) {
        if (table[p[0]] >= 0) return p;
        if (table[p[1]] >= 0) return p + 1;
        if (table[p[2]] >= 0) return p + 2;
        if (table[p[3]] >= 0) return p + 3;
    }
    while (p < end && table[*p] < 0) ++p;
    return p;
}

// False only when the text [p, end) contains none of the strings one of
// which every match of the automaton contains (compared with case), so a
// search there finds nothing.
// Otherwise sets *begin to a position before which no match can start
// (p when nothing better is known).
bool may_hold_required(RegexAutomaton* automaton, const unsigned char* p, const unsigned char* end,
                       const unsigned char** begin);

MatchResult* run_automaton(RegexAutomaton* automaton, RegexInput* input,
                           const MatchRequest* request, MatchResult* result);

void format_unbalanced(char* buffer, std::size_t size, const char* what, std::uint32_t sequence,
                       std::uint32_t number);
