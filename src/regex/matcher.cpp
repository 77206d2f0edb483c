// The automaton matcher: leftmost match in a string, in the records of an
// input, across records, or in a character stream; longest or shortest;
// group positions.
#include <cstring>

#include "regex/regex_internal.h"

namespace {

// Bytes are handled as unsigned so that values above 127 index the 256-entry tables at 128 to 255
// instead of at negative offsets.
unsigned char* U(char* p) {
    return reinterpret_cast<unsigned char*>(p);
}

// The anchors are left out: they pass between characters, so take moves the position by 0 for them
// and by 1 for the kinds listed here.
bool consumes(std::uint32_t kind) {
    return kind == EDGE_LITERAL || kind == EDGE_SET || kind == EDGE_NEGATED || kind == EDGE_ANY ||
           kind == EDGE_PAIRED;
}

// Working state of one search, set up by run_automaton. Positions that must survive a buffer shift
// live in the RegexInput; pos is a raw pointer and has to go through scan_position around the
// record callbacks.
struct Scan {
    RegexAutomaton* au;
    RegexInput* in;
    MatchResult* res;
    int mode;
    bool longest;
    bool fold;
    bool groups;
    bool line_start;
    // Set once a state with match_end has been reached in the attempt. From then on an accepting
    // state no longer moves the end of the match by itself.
    bool end_fixed;
    bool attempt;
    bool ended;  // character stream: no further character will come
    bool any_started;
    bool done;  // success reached inside run_consuming
    std::uint32_t attempt_counter;
    std::uint32_t paired;  // remembered 1-based member position, 0 none
    unsigned char* pos;
};

// The separator counts as matchable text, so an expression can consume its bytes. Ask again after
// a callback or a read, since both change the bounds.
unsigned char* limit_of(const Scan& s) {
    if (s.mode == MODE_STREAM) return U(s.in->data_end);
    return U(s.in->record_end + s.in->separator_length);
}

// With record_end at 10 and a two-byte separator the anchor passes at 10 and 11 but not at 12.
// Without a separator it passes at 10 alone. A stream has to be exhausted first, because until
// then another character could follow.
bool end_anchor_passes(const Scan& s) {
    if (s.mode == MODE_STREAM) return s.ended && s.pos >= U(s.in->data_end);
    unsigned char* re = U(s.in->record_end);
    return s.pos == re || (s.pos > re && s.pos < re + s.in->separator_length);
}

// A c of -1 means that no character is left and passes nothing. A NUL can be matched by a literal
// but not by EDGE_ANY or a set, negated or not; a newline is refused by EDGE_ANY yet accepted by a
// negated set that lacks it.
bool passes_consuming(const Transition& t, const RegexAutomaton* au, int c, bool fold) {
    switch (t.kind) {
        case EDGE_LITERAL:
            return c >= 0 && (c == t.literal || (fold && fold_char(static_cast<unsigned>(c)) ==
                                                             fold_char(t.literal)));
        case EDGE_ANY:
            return c > 0 && c != '\n';
        case EDGE_SET:
        case EDGE_NEGATED: {
            if (c <= 0) return false;
            const CharSet& set = au->sets[static_cast<std::size_t>(t.set)];
            unsigned u = static_cast<unsigned>(c);
            bool member = fold ? set.has_folded(fold_char(u)) : set.has(u);
            return t.kind == EDGE_SET ? member : !member;
        }
        // Anchors depend on the position and paired sets on the remembered member, so neither can
        // be answered from the byte alone. They get -1 in the byte tables and are left to
        // step_general.
        default:
            return false;
    }
}

// Builds the per-byte table of the first passing consuming transition.
const std::int16_t* build_byte_table(RegexAutomaton* au, AutomatonState& st, bool fold) {
    // The reference makes the new table stay with the state, one per case mode, so later searches
    // reuse it.
    std::int16_t*& table = fold ? st.fold_table : st.table;
    table = new std::int16_t[256];
    int count = 0, single = -1;
    for (int c = 0; c < 256; ++c) {
        table[c] = -1;
        // The lowest passing index wins, which keeps the list order of the transitions. The bound
        // keeps the index within int16_t.
        for (std::size_t k = 0; k < st.transitions.size() && k < 32767; ++k) {
            if (passes_consuming(st.transitions[k], au, c, fold)) {
                table[c] = static_cast<std::int16_t>(k);
                break;
            }
        }
        // If exactly one byte value can leave the state, it is remembered so that skip_unstartable
        // can use memchr. A folded letter normally passes in both cases, giving a count of 2 and
        // therefore -1.
        if (table[c] >= 0) {
            ++count;
            single = c;
        }
    }
    (fold ? st.fold_single : st.table_single) = count == 1 ? single : -1;
    return table;
}

inline const std::int16_t* byte_table(RegexAutomaton* au, AutomatonState& st, bool fold) {
    const std::int16_t* table = fold ? st.fold_table : st.table;
    return table ? table : build_byte_table(au, st, fold);
}

// The first paired edge picks a member and the next one must meet the same member. With members
// "ab", reading "b" stores 2; the following paired edge then passes on "b" only and resets the
// memory to 0.
bool paired_passes(Scan& s, const Transition& t, int c) {
    if (c <= 0) return false;
    const std::string& members = s.au->sets[static_cast<std::size_t>(t.set)].members;
    auto same = [&s](unsigned char m, int ch) {
        return s.fold ? fold_char(m) == fold_char(static_cast<unsigned>(ch)) : m == ch;
    };
    if (s.paired) {
        if (s.paired > members.size() ||
            !same(static_cast<unsigned char>(members[s.paired - 1]), c))
            return false;
        s.paired = 0;
        return true;
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (same(static_cast<unsigned char>(members[k]), c)) {
            s.paired = static_cast<std::uint32_t>(k + 1);
            return true;
        }
    }
    return false;
}

// Tests the state's transitions in order; the index of the first that passes.
int step_general(Scan& s, const AutomatonState& st) {
    unsigned char* lim = limit_of(s);
    // At the limit c is -1: consuming transitions fail there, while the anchors are still tested.
    int c = s.pos < lim ? *s.pos : -1;
    for (std::size_t k = 0; k < st.transitions.size(); ++k) {
        const Transition& t = st.transitions[k];
        switch (t.kind) {
            case EDGE_START:
                if (s.line_start) return static_cast<int>(k);
                break;
            case EDGE_END:
                if (end_anchor_passes(s)) return static_cast<int>(k);
                break;
            case EDGE_PAIRED:
                if (paired_passes(s, t, c)) return static_cast<int>(k);
                break;
            default:
                if (passes_consuming(t, s.au, c, s.fold)) return static_cast<int>(k);
        }
    }
    return -1;
}

// Only the started bits are wiped; old starts and lengths may stay in the records, as apply_ends
// ignores a group whose bit is clear. The any_started flag spares the loop over the tables when no
// group has begun.
void clear_started(Scan& s) {
    if (!s.groups || !s.any_started) return;
    for (TagTable& t : s.au->tag_tables) std::memset(t.started, 0, sizeof t.started);
    s.any_started = false;
}

void apply_ends(Scan& s, const std::vector<Mark>& marks, std::uint32_t at) {
    for (const Mark& m : marks) {
        std::uint8_t idx = s.au->tag_index[m.expression][m.id];
        // 255 marks a group that has no record in the expression's table.
        if (idx == 255) continue;
        TagTable& tb = s.au->tag_tables[m.expression];
        unsigned d = m.id >> 5, i = m.id & 31;
        // Keeps groups 1 to i of this depth and forgets the later ones. For m.id 34, depth 1 and
        // index 2, the mask is 3, so group 3 and up at depth 1 must start anew.
        tb.started[d] &= (1u << i) - 1;
        if (tb.started[d] & (1u << (i - 1))) {
            TagRecord& r = tb.groups[idx];
            // Each further end overwrites the length, so a group that is passed repeatedly reaches
            // from its first start to its latest end.
            r.length = at >= r.start ? at - r.start : 0;
        }
    }
}

void apply_marks(Scan& s, const Transition& t, std::uint32_t consumed) {
    std::uint32_t a =
        static_cast<std::uint32_t>(s.pos - reinterpret_cast<unsigned char*>(s.in->match_start));
    for (const Mark& m : t.starts) {
        std::uint8_t idx = s.au->tag_index[m.expression][m.id];
        if (idx == 255) continue;
        TagTable& tb = s.au->tag_tables[m.expression];
        unsigned d = m.id >> 5, i = m.id & 31;
        // The first start is kept; a repetition of the group does not move it.
        if (tb.started[d] & (1u << (i - 1))) continue;
        tb.started[d] |= 1u << (i - 1);
        s.any_started = true;
        s.res->groups_valid = true;
        tb.groups[idx].start = a;
        tb.groups[idx].length = 0;
    }
    // Ends come after starts so that a group opened by this very transition already has its bit
    // set. A one-character group at offset 3 gets start 3, then a target end at 4, hence length 1.
    apply_ends(s, t.source_ends, a);
    apply_ends(s, t.target_ends, a + consumed);
}

// Takes transition t; returns its target.
inline __attribute__((always_inline)) std::uint32_t take(Scan& s, const Transition& t) {
    std::uint32_t consumed = consumes(t.kind) ? 1 : 0;
    const AutomatonState& target = s.au->states[t.target];
    char* end = reinterpret_cast<char*>(s.pos + consumed);
    if (target.match_end) {
        s.end_fixed = true;
        s.in->match_end = end;
    }
    // Reaching an accepting state only records the result. The caller decides whether to stop or
    // to go on for a longer match, and a later accept overwrites this one.
    if (target.accept_value) {
        s.res->ordinal = target.ordinal;
        s.res->accept_value = target.accept_value;
        if (!s.end_fixed) s.in->match_end = end;
    }
    // The first transition taken from the start state opens the attempt. This must come before
    // apply_marks, which measures offsets from match_start.
    if (!s.attempt) {
        s.attempt = true;
        s.attempt_counter = s.in->record_counter;
        s.in->match_start = reinterpret_cast<char*>(s.pos);
        // After a line-start anchor the retry begins at the same character, since other
        // transitions may match there once line_start is false. Otherwise it begins one character
        // further on.
        s.in->restart_position = reinterpret_cast<char*>(t.kind == EDGE_START ? s.pos : s.pos + 1);
        s.in->match_record_start = s.in->record_start;
    }
    if (s.groups) apply_marks(s, t, consumed);
    s.pos += consumed;
    return t.target;
}

// Must be paired with load_pos around next_record and find_separator: they may shift the buffer,
// and regex_input_moved can correct scan_position but not the local pos.
void store_pos(Scan& s) {
    s.in->scan_position = reinterpret_cast<char*>(s.pos);
}
void load_pos(Scan& s) {
    s.pos = reinterpret_cast<unsigned char*>(s.in->scan_position);
}

void clear_positions(RegexInput* in) {
    in->match_start = in->restart_position = in->match_record_start = in->match_end = nullptr;
}

// The attempt in progress fails: the scan goes back to its restart position.
void fail_attempt(Scan& s) {
    clear_started(s);
    s.pos = reinterpret_cast<unsigned char*>(s.in->restart_position);
    // The attempt has run into later records, so the input is wound back. If it began in record 4
    // and failed in record 6, the counter returns to 4 and the bounds of record 4 are found again
    // from its saved start.
    if (s.mode == MODE_SPAN && s.in->record_counter != s.attempt_counter) {
        RegexInput* in = s.in;
        in->record_counter = s.attempt_counter;
        in->record_start = in->record_end = in->match_record_start;
        in->separator_length = 0;
        store_pos(s);
        if (in->find_separator) {
            in->find_separator(in);
        } else {
            in->record_end = in->data_end;
        }
        load_pos(s);
    }
    clear_positions(s.in);
    s.attempt = false;
    s.paired = 0;
    s.end_fixed = false;
}

bool advance_record(Scan& s) {
    store_pos(s);
    bool found = s.in->next_record && s.in->next_record(s.in);
    load_pos(s);
    return found;
}

bool read_more(Scan& s) {
    RegexInput* in = s.in;
    // One byte of the buffer stays free. A full buffer counts as the end of the stream, and ended
    // stays set so that read_char is not asked again.
    if (s.ended || !in->read_char || in->data_end + 1 >= in->buffer_limit) {
        s.ended = true;
        return false;
    }
    int c = in->read_char(in);
    if (c == 0 && in->keyboard) c = in->read_char(in);
    if (c <= 0) {
        s.ended = true;
        return false;
    }
    *in->data_end++ = static_cast<char>(c);
    return true;
}

MatchResult* succeed(Scan& s) {
    MatchResult* r = s.res;
    RegexInput* in = s.in;
    r->record_start = in->match_record_start;
    r->match_start = in->match_start;
    // All results are taken from the input before clear_positions resets those pointers to null.
    r->offset = static_cast<std::uint32_t>(in->match_start - in->match_record_start);
    r->length = static_cast<std::uint32_t>(in->match_end - in->match_start);
    r->attempt = s.attempt_counter;
    if (s.groups && r->groups_valid) {
        // The ordinal is 1-based while tag_tables starts at 0.
        r->tag_table = &s.au->tag_tables[r->ordinal - 1];
    } else {
        r->groups_valid = false;
    }
    clear_positions(in);
    return r;
}

MatchResult* fail_search(Scan& s) {
    clear_positions(s.in);
    s.res->ordinal = 0;
    return nullptr;
}

// Skips, from the start state, the characters that begin no transition.
void skip_unstartable(Scan& s, AutomatonState& st, unsigned char* lim) {
    // This call must come before the single-byte fields are read, because building the table is
    // what fills them in.
    const std::int16_t* table = byte_table(s.au, st, s.fold);
    unsigned char* stop = lim;
    // From record_end on the end anchor may pass even on a separator byte, so the skip must not
    // run over that position.
    if (st.has_end && s.mode != MODE_STREAM && U(s.in->record_end) < stop)
        stop = U(s.in->record_end);
    int single = s.fold ? st.fold_single : st.table_single;
    if (single >= 0) {
        void* hit = s.pos < stop
                        ? std::memchr(s.pos, single, static_cast<std::size_t>(stop - s.pos))
                        : nullptr;
        // The position is left alone when it is already at or past stop; it must not move
        // backwards.
        if (s.pos < stop) s.pos = hit ? static_cast<unsigned char*>(hit) : stop;
        return;
    }
    s.pos = const_cast<unsigned char*>(skip_to_startable(table, s.pos, stop));
}

// The bookkeeping of a consuming step into `target` ending at pos: the
// match-end mark, and on an accepting state the result so far. True when
// the attempt is complete (s.done set).
inline bool note_state_reached(Scan& s, const AutomatonState& target, unsigned char* pos) {
    if (target.match_end) {
        s.end_fixed = true;
        s.in->match_end = reinterpret_cast<char*>(pos);
    }
    if (!target.accept_value) return false;
    s.res->ordinal = target.ordinal;
    s.res->accept_value = target.accept_value;
    if (!s.end_fixed) s.in->match_end = reinterpret_cast<char*>(pos);
    // With longest set, an accepting state that still has transitions keeps its result and lets
    // the scan go on. If that leads nowhere, the recorded match still stands.
    if (s.longest && !target.transitions.empty()) return false;
    s.done = true;
    return true;
}

// Within an attempt, takes consuming transitions through the per-byte
// tables for as long as no anchor, paired set or group mark needs the
// general step. Sets s.done on success; returns the state reached.
std::uint32_t run_consuming(Scan& s, std::uint32_t state) {
    RegexAutomaton* au = s.au;
    unsigned char* lim = limit_of(s);
    unsigned char* record_end = s.mode == MODE_STREAM ? lim : U(s.in->record_end);
    unsigned char* pos = s.pos;
    while (pos < lim) {
        AutomatonState& st = au->states[state];
        if (st.has_paired || (st.has_end && pos >= record_end) || (s.groups && st.has_marks)) break;
        int k = byte_table(au, st, s.fold)[*pos];
        // State and position are left on the byte that did not pass, so the main loop meets the
        // same failure and decides between a recorded accept and a retry.
        if (k < 0) break;
        std::uint32_t next = st.transitions[static_cast<std::size_t>(k)].target;
        const AutomatonState& target = au->states[next];
        ++pos;
        state = next;
        if (note_state_reached(s, target, pos)) break;
    }
    s.pos = pos;
    return state;
}

// Entries of RegexAutomaton::dense besides a plain next state.
constexpr std::int32_t kDenseNone = -1;     // no consuming transition passes the byte
// Negative like kDenseNone, so run_dense sorts out both cases with a single sign test per byte.
constexpr std::int32_t kDenseUnknown = -2;  // the state's row is not made yet
// Set on the next state when that state needs a look before the next step:
// it accepts, fixes the match end, or has a paired set or an end anchor.
constexpr std::int32_t kDenseSpecial = 1 << 30;
// Automata with more states go without the flat table (it takes 1 KiB a state).
constexpr std::size_t kDenseMaxStates = 512;

// Group marks are not considered, because the flat table is used only when the search records no
// groups.
bool dense_special(const AutomatonState& st) {
    return st.accept_value || st.match_end || st.has_paired || st.has_end;
}

void make_dense_row(RegexAutomaton* au, std::uint32_t state, bool fold) {
    AutomatonState& st = au->states[state];
    const std::int16_t* table = byte_table(au, st, fold);
    // Each state owns 256 consecutive entries; state 3 has 768 to 1023.
    std::int32_t* row = au->dense[fold ? 1 : 0] + static_cast<std::size_t>(state) * 256;
    for (int c = 0; c < 256; ++c) {
        if (table[c] < 0) {
            row[c] = kDenseNone;
            continue;
        }
        std::uint32_t target = st.transitions[static_cast<std::size_t>(table[c])].target;
        // With at most 512 states the index cannot reach bit 30, and the entry stays non-negative.
        // An accepting target 5 is stored as 5 plus the flag, and masking the flag gives 5 back.
        row[c] = static_cast<std::int32_t>(target) |
                 (dense_special(au->states[target]) ? kDenseSpecial : 0);
    }
}

// The flat table of the case mode, made on first use; null when too large.
const std::int32_t* dense_table(RegexAutomaton* au, bool fold) {
    std::int32_t*& dense = au->dense[fold ? 1 : 0];
    if (!dense && au->states.size() <= kDenseMaxStates) {
        std::size_t size = au->states.size() * 256;
        dense = new std::int32_t[size];
        // Rows are filled when a state is first visited, so the byte tables of states that no text
        // reaches need not be built.
        for (std::size_t k = 0; k < size; ++k) dense[k] = kDenseUnknown;
    }
    return dense;
}

// Whether the state's next step must go through the general test.
inline bool needs_general(const AutomatonState& st, const unsigned char* pos,
                          const unsigned char* record_end) {
    return st.has_paired || (st.has_end && pos >= record_end);
}

// run_consuming without group marks, one table lookup a byte: the same
// steps, with the state's checks made only where the table flags them.
std::uint32_t run_dense(Scan& s, std::uint32_t state, const std::int32_t* dense) {
    RegexAutomaton* au = s.au;
    unsigned char* lim = limit_of(s);
    unsigned char* record_end = s.mode == MODE_STREAM ? lim : U(s.in->record_end);
    unsigned char* pos = s.pos;
    // The flags describe states entered through the table. The state handed in was not entered
    // that way and has to be checked here.
    if (needs_general(au->states[state], pos, record_end)) return state;
    while (pos < lim) {
        std::int32_t e = dense[static_cast<std::size_t>(state) * 256 + *pos];
        if (e < 0) {
            if (e != kDenseUnknown) break;
            make_dense_row(au, state, s.fold);
            // Reads the same byte again, now from the finished row; the position has not moved.
            continue;
        }
        ++pos;
        state = static_cast<std::uint32_t>(e & ~kDenseSpecial);
        if (!(e & kDenseSpecial)) continue;
        const AutomatonState& target = au->states[state];
        // The accept is noted before the anchor or paired check, so the result is kept even if the
        // run has to stop at this state.
        if (note_state_reached(s, target, pos)) break;
        if (needs_general(target, pos, record_end)) break;
    }
    s.pos = pos;
    return state;
}

}  // namespace

// Whether every first step from the start state ends the match (see
// RegexAutomaton::one_step), worked out once per case mode.
int one_step_kind(RegexAutomaton* au, bool fold) {
    std::int8_t& known = au->one_step[fold ? 1 : 0];
    if (known >= 0) return known;
    AutomatonState& start = au->states[0];
    bool ok = !start.accept_value && !start.has_start && !start.has_end && !start.has_paired &&
              !start.transitions.empty();
    for (const Transition& t : start.transitions)
        ok = ok && consumes(t.kind) && t.kind != EDGE_PAIRED;
    bool final = true;
    if (ok) {
        const std::int16_t* table = byte_table(au, start, fold);
        // Only the first passing transition of each byte is judged, as it is the one a search
        // would take.
        for (int c = 0; c < 256; ++c) {
            if (table[c] < 0) continue;
            const Transition& t = start.transitions[static_cast<std::size_t>(table[c])];
            const AutomatonState& target = au->states[t.target];
            ok = ok && target.accept_value != 0;
            final = final && target.transitions.empty();
        }
    }
    if (ok) {
        const std::int16_t* table = byte_table(au, start, fold);
        OneStepEntry* entries = new OneStepEntry[256];
        for (int c = 0; c < 256; ++c) {
            // Ordinal 0 marks a byte that starts no match.
            entries[c] = {0, 0};
            if (table[c] < 0) continue;
            const AutomatonState& target =
                au->states[start.transitions[static_cast<std::size_t>(table[c])].target];
            entries[c] = {target.ordinal, target.accept_value};
        }
        au->one_step_entries[fold ? 1 : 0] = entries;
        // Valid only because byte_table has run above and set the single-byte field.
        au->one_step_single[fold ? 1 : 0] = fold ? start.fold_single : start.table_single;
    }
    known = static_cast<std::int8_t>(!ok ? 0 : final ? 2 : 1);
    return known;
}

const std::int16_t* state_byte_table(RegexAutomaton* au, AutomatonState& st, bool fold) {
    return byte_table(au, st, fold);
}

// Runs the attempts from left to right. Each pass of the loop tries the fast run, then one step
// from the current state, and at the end of the text or record deals with a final end anchor and
// the move to further input. The first accept wins unless longest is set; a failed attempt
// restarts from state 0.
MatchResult* run_automaton(RegexAutomaton* au, RegexInput* in, const MatchRequest* request,
                           MatchResult* result) {
    Scan s{};
    s.au = au;
    s.in = in;
    s.res = result;
    s.mode = request->mode;
    s.longest = request->longest;
    s.fold = request->fold_case;
    s.groups = request->record_groups && au->has_groups;
    *result = MatchResult{};
    // Forces clear_started to wipe the bits left in the shared tag tables by the previous search.
    s.any_started = true;
    clear_started(s);
    clear_positions(in);
    s.pos = reinterpret_cast<unsigned char*>(in->read_position);
    // A search that resumes in the middle of a record therefore does not pass the line-start
    // anchor at its first position.
    s.line_start = in->read_position == in->record_start;
    std::uint32_t state = 0;
    for (;;) {
        // Set when the fast paths below have stepped over every character left.
        bool passed_all = false;
        // The fast runs serve only an open attempt: its first step must go through take, which
        // sets match_start and the restart position.
        if (s.attempt && !s.line_start) {
            unsigned char* before = s.pos;
            const std::int32_t* dense = s.groups ? nullptr : dense_table(au, s.fold);
            state = dense ? run_dense(s, state, dense) : run_consuming(s, state);
            if (s.done) return succeed(s);
            // Progress is required: if nothing was stepped over at the limit, the general step
            // below must still test the anchors there.
            passed_all = s.pos != before && s.pos >= limit_of(s);
        }
        AutomatonState* st = &au->states[state];
        if (!passed_all && s.mode == MODE_STREAM && s.pos >= U(in->data_end)) read_more(s);
        unsigned char* lim = limit_of(s);
        // Step from the current state.
        bool table_ok = !passed_all && !st->has_paired && !(st->has_start && s.line_start) &&
                        s.pos < lim &&
                        (!st->has_end || s.mode == MODE_STREAM || s.pos < U(in->record_end));
        // Characters that begin nothing are skipped in one go. An anchored automaton is excluded,
        // as it may start only at the beginning of a record, and table_ok is false while a
        // line-start anchor could still pass.
        if (state == 0 && !s.attempt && table_ok && !au->anchored) {
            unsigned char* before = s.pos;
            skip_unstartable(s, *st, lim);
            table_ok =
                s.pos < lim && (!st->has_end || s.mode == MODE_STREAM || s.pos < U(in->record_end));
            if (s.pos != before) s.line_start = false;
            passed_all = s.pos >= lim;
        }
        int k = -1;
        if (!passed_all) {
            k = (table_ok && (!s.groups || !st->has_marks)) ? byte_table(au, *st, s.fold)[*s.pos]
                                                            : step_general(s, *st);
        }
        if (passed_all) {
            // nothing was stepped over
        } else if (k >= 0) {
            state = take(s, st->transitions[static_cast<std::size_t>(k)]);
            st = &au->states[state];
            if (st->accept_value && !(s.longest && !st->transitions.empty())) return succeed(s);
        } else {
            // Falls back on the last accept. For a list of "a" and "abcd" on "abce" with longest
            // set, the accept after "a" is kept while the scan reads on; at "e" no transition
            // passes and the match has length 1.
            if (result->ordinal) return succeed(s);
            if (s.attempt) {
                fail_attempt(s);
            } else {
                ++s.pos;
            }
            state = 0;
            st = &au->states[0];
            if (au->anchored) {
                // A string or stream has a single start, so the search ends here. In the record
                // modes the next chance is the start of the following record.
                if (s.mode == MODE_STRING || s.mode == MODE_STREAM) return fail_search(s);
                if (!advance_record(s)) return fail_search(s);
                s.pos = reinterpret_cast<unsigned char*>(in->record_start);
                s.line_start = true;
                // Goes round at once, because the code below would clear line_start again.
                continue;
            }
        }
        // Cleared even after a step that consumed nothing, so the line-start anchor cannot pass
        // twice at one position.
        s.line_start = false;
        if (s.pos < limit_of(s)) continue;
        // The scan has passed the text or record and its separator.
        if (s.mode == MODE_STREAM && read_more(s)) continue;
        // Without a separator the loop does not come back to test the end anchor at the limit, so
        // it is done here. For "ab$" on "ab" the position is 2 after the "b"; the anchor consumes
        // nothing and the length stays 2. With a separator, step_general has tested it on the
        // separator's bytes.
        bool sep_zero = s.mode == MODE_STREAM || in->separator_length == 0;
        if (sep_zero && st->has_end && (s.mode == MODE_STREAM || s.pos == U(in->record_end))) {
            for (const Transition& t : st->transitions) {
                if (t.kind != EDGE_END) continue;
                state = take(s, t);
                st = &au->states[state];
                if (st->accept_value && !(s.longest && !st->transitions.empty())) return succeed(s);
                break;
            }
        }
        switch (s.mode) {
            case MODE_STREAM:
            case MODE_STRING:
                if (result->ordinal) return succeed(s);
                if (!s.attempt) return fail_search(s);
                // The failed attempt may have read to the end, yet a start further right can still
                // match, so the scan returns to the restart position.
                fail_attempt(s);
                state = 0;
                continue;
            case MODE_RECORD:
                if (result->ordinal) return succeed(s);
                if (s.attempt) fail_attempt(s);
                state = 0;
                // The next record is fetched only when no start is left in this one; after a
                // failed attempt the position usually lies back inside the record.
                if (s.pos >= limit_of(s)) {
                    if (!advance_record(s)) return fail_search(s);
                    s.pos = reinterpret_cast<unsigned char*>(in->record_start);
                    s.line_start = true;
                }
                continue;
            default:  // MODE_SPAN
                if (!advance_record(s)) {
                    if (result->ordinal) return succeed(s);
                    if (!s.attempt) return fail_search(s);
                    // The attempt cannot complete: a later start may still match.
                    fail_attempt(s);
                    state = 0;
                    continue;
                }
                // An open attempt keeps its state and goes on into the new record. The line-start
                // anchor is allowed only between attempts, so it cannot pass in the middle of a
                // match.
                if (!s.attempt) s.line_start = true;
                continue;
        }
    }
}
