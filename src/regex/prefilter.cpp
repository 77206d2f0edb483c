// A quick pass that tells whether a string-mode search can find anything,
// and from where the search needs to run.
//
// Every attempt of a search is a walk of the automaton from the start state.
// Walking all of them at once, the attempts alive at a position are in a set
// of states; from one set and one byte the next set is fixed, so the sets
// themselves form an automaton that is built as the texts need it and then
// costs one table lookup per byte. The set after a byte holds every state an
// attempt could step to (more, never fewer: anchors and paired sets are taken
// as passing wherever they might), plus the fresh attempt that begins at the
// next position. A step into an accepting state is a possible match; without
// one the full search would find nothing either. Where the set holds the
// fresh attempt alone, every attempt begun earlier has failed, so the search
// may begin there.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "regex/regex_internal.h"

namespace {

// Marks in StateSetCache::next besides a set index.
constexpr std::int32_t kSetUnknown = -1;
constexpr std::int32_t kSetHit = -2;  // the byte lets some attempt reach an accepting state
// Bound on the sets kept for one automaton (each holds a 1 KiB table).
constexpr std::size_t kMaxSets = 512;

std::string set_key(const std::vector<std::uint16_t>& members) {
    return std::string(reinterpret_cast<const char*>(members.data()), members.size() * 2);
}

// The index of the set `members` (sorted, unique), created when new; -1 when
// the cache is full.
std::int32_t set_index(StateSetCache& cache, std::vector<std::uint16_t>&& members) {
    std::string key = set_key(members);
    auto found = cache.by_key.find(key);
    if (found != cache.by_key.end()) return static_cast<std::int32_t>(found->second);
    if (cache.members.size() >= kMaxSets) {
        cache.failed = true;
        return -1;
    }
    std::uint32_t index = static_cast<std::uint32_t>(cache.members.size());
    cache.members.push_back(std::move(members));
    cache.next.resize(cache.next.size() + 256, kSetUnknown);
    cache.end_hit.push_back(-1);
    cache.by_key.emplace(std::move(key), index);
    return static_cast<std::int32_t>(index);
}

// Set members: 0 is the fresh attempt at the current position (in the start
// state); s + 1 is state s reached by at least one step.
constexpr std::uint16_t kFresh = 0;

std::uint32_t state_of(std::uint16_t member) {
    return member == kFresh ? 0 : member - 1u;
}

void add_member(std::vector<std::uint16_t>& set, std::uint32_t state) {
    set.push_back(static_cast<std::uint16_t>(state + 1));
}

void normalize(std::vector<std::uint16_t>& set) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
}

// Adds to `set` the states reached from it through anchor transitions of the
// given kinds; true when one of them is accepting.
bool anchor_closure(RegexAutomaton* au, std::vector<std::uint16_t>& set, bool start, bool end) {
    bool hit = false;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const AutomatonState& st = au->states[state_of(set[i])];
        if (!(start && st.has_start) && !(end && st.has_end)) continue;
        for (const Transition& t : st.transitions) {
            bool passes = (start && t.kind == EDGE_START) || (end && t.kind == EDGE_END);
            if (!passes) continue;
            if (au->states[t.target].accept_value) hit = true;
            std::uint16_t member = static_cast<std::uint16_t>(t.target + 1);
            if (std::find(set.begin(), set.end(), member) == set.end()) set.push_back(member);
        }
    }
    return hit;
}

// The entry of set `index` for byte c.
std::int32_t compute_step(RegexAutomaton* au, StateSetCache& cache, std::uint32_t index, unsigned c,
                          bool fold) {
    std::vector<std::uint16_t> next;
    bool hit = false;
    for (std::uint16_t member : cache.members[index]) {
        AutomatonState& st = au->states[state_of(member)];
        const std::int16_t* table = state_byte_table(au, st, fold);
        std::int16_t k = table[c];
        if (k >= 0) {
            std::uint32_t target = st.transitions[static_cast<std::size_t>(k)].target;
            hit = hit || au->states[target].accept_value != 0;
            add_member(next, target);
        }
        if (st.has_paired && c != 0) {
            for (const Transition& t : st.transitions) {
                if (t.kind != EDGE_PAIRED) continue;
                hit = hit || au->states[t.target].accept_value != 0;
                add_member(next, t.target);
            }
        }
    }
    std::int32_t entry = kSetHit;
    if (!hit) {
        next.push_back(kFresh);
        normalize(next);
        entry = set_index(cache, std::move(next));
        if (entry < 0) entry = kSetHit;  // cache full: leave it to the full search
    }
    cache.next[static_cast<std::size_t>(index) * 256 + c] = entry;
    return entry;
}

bool end_hit(RegexAutomaton* au, StateSetCache& cache, std::uint32_t index) {
    std::int8_t& known = cache.end_hit[index];
    if (known < 0) {
        std::vector<std::uint16_t> set = cache.members[index];
        known = anchor_closure(au, set, false, true) ? 1 : 0;
    }
    return known != 0;
}

// The first position in [p, end) whose byte starts an attempt, or end.
inline const unsigned char* skip_fresh(const std::int32_t* fresh, const unsigned char* p,
                                       const unsigned char* end) {
    for (; end - p >= 4; p += 4) {
        if (fresh[p[0]] != 0) return p;
        if (fresh[p[1]] != 0) return p + 1;
        if (fresh[p[2]] != 0) return p + 2;
        if (fresh[p[3]] != 0) return p + 3;
    }
    while (p < end && fresh[*p] == 0) ++p;
    return p;
}

}  // namespace

bool string_may_match(RegexAutomaton* au, const unsigned char* p, const unsigned char* end,
                      bool line_start, bool fold, const unsigned char** begin) {
    *begin = p;
    StateSetCache& cache = au->state_sets[fold ? 1 : 0];
    if (cache.failed || p > end) return true;
    if (cache.members.empty()) {
        set_index(cache, std::vector<std::uint16_t>{kFresh});
        AutomatonState& start = au->states[0];
        const std::int16_t* table = state_byte_table(au, start, fold);
        cache.fresh_single = start.has_paired ? -1 : fold ? start.fold_single : start.table_single;
        // When every first step accepts, the search itself stops at the
        // first position that can start an attempt: a pass before it gains nothing.
        bool first_accepts = !start.has_start && !start.has_end && !start.has_paired;
        for (int c = 0; c < 256 && first_accepts; ++c) {
            std::int16_t k = table[c];
            if (k >= 0 &&
                !au->states[start.transitions[static_cast<std::size_t>(k)].target].accept_value)
                first_accepts = false;
        }
        cache.failed = first_accepts;
    }
    if (cache.failed) return true;
    std::int32_t index = 0;  // the fresh attempt alone
    const AutomatonState& start = au->states[0];
    bool at_end = p == end;
    if (at_end && start.has_end) {
        std::vector<std::uint16_t> first{kFresh};
        if (anchor_closure(au, first, line_start, true)) return true;
        normalize(first);
        index = set_index(cache, std::move(first));
    } else if (line_start && start.has_start) {
        if (cache.line_start_set == kSetUnknown) {
            std::vector<std::uint16_t> first{kFresh};
            if (anchor_closure(au, first, true, false)) {
                cache.line_start_set = kSetHit;
            } else {
                normalize(first);
                cache.line_start_set = set_index(cache, std::move(first));
                if (cache.line_start_set < 0) cache.line_start_set = kSetHit;
            }
        }
        index = cache.line_start_set;
    }
    if (index < 0) return true;
    const std::int32_t* table = cache.next.data();  // row 0: the fresh attempt alone
    while (p < end) {
        if (index == 0) {
            // An anchored automaton starts no attempt after the first position.
            if (au->anchored) return false;
            // Positions where no attempt is alive: skip those where the
            // fresh attempt cannot take a first step.
            *begin = p;
            if (cache.fresh_single >= 0) {
                const void* hit =
                    std::memchr(p, cache.fresh_single, static_cast<std::size_t>(end - p));
                if (!hit) break;
                p = static_cast<const unsigned char*>(hit);
            } else {
                p = skip_fresh(table, p, end);
                if (p == end) break;
            }
        }
        // Steps through known sets while some attempt is alive.
        std::int32_t n;
        do {
            n = table[static_cast<std::size_t>(index) * 256 + *p];
            if (n < 0) break;
            index = n;
            ++p;
        } while (index != 0 && p < end);
        if (n >= 0) continue;
        if (n == kSetHit) return true;
        n = compute_step(au, cache, static_cast<std::uint32_t>(index), *p, fold);
        if (n == kSetHit) return true;
        table = cache.next.data();
        index = n;
        ++p;
    }
    if (index == 0 && au->anchored) return false;
    return end_hit(au, cache, static_cast<std::uint32_t>(index));
}

// ---------------------------------------------------------------------------
// Required strings.
//
// A match is a walk of the automaton from the start state to an accepting
// state, and reads the bytes of its steps. When every such walk passes
// through a state C, the walk goes on from C along one of the walks out of
// C; as long as those begin with single bytes (a state with a few steps of
// one byte each, no anchor, no paired set), the strings they spell out to
// the first state that accepts or branches wider are known, and a match
// contains one of them (with the byte every step into C reads, when all read
// the same one). Of all such states the one whose shortest string is the
// longest is kept.

namespace {

// Bounds on the work: automata with more states go without required strings.
constexpr std::size_t kRequiredMaxStates = 128;
constexpr std::size_t kRequiredMaxStrings = 8;
constexpr std::size_t kRequiredMaxLength = 32;
constexpr int kRequiredMaxBranches = 4;

struct StepGraph {
    // Per state, the distinct states one step leads to (any byte, anchors, paired sets).
    std::vector<std::vector<std::uint32_t>> targets;
    // Per state, the bytes that enter it (bit set) and whether a step without
    // a byte of its own (anchor, paired set) does.
    std::vector<std::array<std::uint64_t, 4>> entry_bytes;
    std::vector<bool> entered_otherwise;
};

StepGraph make_step_graph(RegexAutomaton* au) {
    std::size_t n = au->states.size();
    StepGraph g;
    g.targets.resize(n);
    g.entry_bytes.assign(n, {0, 0, 0, 0});
    g.entered_otherwise.assign(n, false);
    for (std::size_t s = 0; s < n; ++s) {
        AutomatonState& st = au->states[s];
        const std::int16_t* table = state_byte_table(au, st, false);
        std::vector<std::uint32_t>& out = g.targets[s];
        for (unsigned c = 0; c < 256; ++c) {
            if (table[c] < 0) continue;
            std::uint32_t t = st.transitions[static_cast<std::size_t>(table[c])].target;
            g.entry_bytes[t][c >> 6] |= std::uint64_t{1} << (c & 63);
            out.push_back(t);
        }
        for (const Transition& t : st.transitions) {
            if (t.kind != EDGE_START && t.kind != EDGE_END && t.kind != EDGE_PAIRED) continue;
            g.entered_otherwise[t.target] = true;
            out.push_back(t.target);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return g;
}

// Whether an accepting state can be reached from the start state without
// passing through `avoid`.
bool accept_reachable(const RegexAutomaton* au, const StepGraph& g, std::uint32_t avoid) {
    std::vector<bool> seen(au->states.size(), false);
    std::vector<std::uint32_t> queue{0};
    seen[0] = true;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        std::uint32_t s = queue[q];
        if (au->states[s].accept_value) return true;
        for (std::uint32_t t : g.targets[s]) {
            if (t == avoid || seen[t]) continue;
            seen[t] = true;
            queue.push_back(t);
        }
    }
    return false;
}

// The single byte of every step into `state`, or -1.
int entry_byte(const StepGraph& g, std::uint32_t state) {
    if (g.entered_otherwise[state]) return -1;
    int found = -1;
    for (unsigned c = 0; c < 256; ++c) {
        if (!((g.entry_bytes[state][c >> 6] >> (c & 63)) & 1)) continue;
        if (found >= 0) return -1;
        found = static_cast<int>(c);
    }
    return found;
}

// Adds to `out` the strings the walks from `state` begin with (after
// `prefix`); false when they are too many.
bool spell_walks(RegexAutomaton* au, std::uint32_t state, std::string& prefix,
                 std::vector<std::string>& out) {
    AutomatonState& st = au->states[state];
    bool stop = st.accept_value || st.has_start || st.has_end || st.has_paired ||
                prefix.size() >= kRequiredMaxLength;
    std::pair<unsigned char, std::uint32_t> steps[kRequiredMaxBranches];
    int count = 0;
    if (!stop) {
        const std::int16_t* table = state_byte_table(au, st, false);
        for (unsigned c = 0; c < 256 && !stop; ++c) {
            if (table[c] < 0) continue;
            if (count == kRequiredMaxBranches) {
                stop = true;
                break;
            }
            steps[count++] = {static_cast<unsigned char>(c),
                              st.transitions[static_cast<std::size_t>(table[c])].target};
        }
        stop = stop || count == 0;
    }
    if (stop) {
        if (out.size() >= kRequiredMaxStrings) return false;
        out.push_back(prefix);
        return true;
    }
    for (int k = 0; k < count; ++k) {
        prefix.push_back(static_cast<char>(steps[k].first));
        bool ok = spell_walks(au, steps[k].second, prefix, out);
        prefix.pop_back();
        if (!ok) return false;
    }
    return true;
}

std::size_t shortest(const std::vector<std::string>& strings) {
    std::size_t best = kRequiredMaxLength + 2;
    for (const std::string& s : strings) best = std::min(best, s.size());
    return best;
}

struct LeadSearch {
    // Per state, its steps with the bytes each reads.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> steps;
    std::vector<std::int64_t> known;  // per state: -2 not yet, -1 target not reachable, else bytes
    std::vector<bool> on_path;
    std::uint32_t target = 0;
    bool loop = false;
};

// The most bytes a walk from s reads up to and including its first step into
// the target; -1 when it cannot reach it. Sets search.loop when a loop on the
// way allows any number (counted so even where the loop cannot reach it).
std::int64_t lead_from(LeadSearch& search, std::uint32_t s) {
    if (search.known[s] != -2) return search.known[s];
    search.on_path[s] = true;
    std::int64_t best = -1;
    for (auto [t, bytes] : search.steps[s]) {
        std::int64_t via = -1;
        if (t == search.target) {
            via = bytes;
        } else if (search.on_path[t]) {
            search.loop = true;
        } else {
            std::int64_t rest = lead_from(search, t);
            if (rest >= 0) via = rest + bytes;
        }
        if (search.loop) return -1;
        best = std::max(best, via);
    }
    search.on_path[s] = false;
    search.known[s] = best;
    return best;
}

// The most bytes a walk from the start state reads before its step into
// `state`'s first entry ends; kUnboundedLead when there is no bound.
std::uint32_t longest_lead(RegexAutomaton* au, std::uint32_t state) {
    std::size_t n = au->states.size();
    LeadSearch search;
    search.steps.resize(n);
    search.known.assign(n, -2);
    search.on_path.assign(n, false);
    search.target = state;
    for (std::size_t s = 0; s < n; ++s) {
        if (s == state) continue;  // walks stop at their first entry
        AutomatonState& st = au->states[s];
        const std::int16_t* table = state_byte_table(au, st, false);
        for (unsigned c = 0; c < 256; ++c)
            if (table[c] >= 0)
                search.steps[s].push_back(
                    {st.transitions[static_cast<std::size_t>(table[c])].target, 1});
        for (const Transition& t : st.transitions) {
            if (t.kind == EDGE_START || t.kind == EDGE_END)
                search.steps[s].push_back({t.target, 0});
            if (t.kind == EDGE_PAIRED) search.steps[s].push_back({t.target, 1});
        }
    }
    std::int64_t lead = lead_from(search, 0);
    if (search.loop || lead < 0 || lead >= kUnboundedLead) return kUnboundedLead;
    return static_cast<std::uint32_t>(lead);
}

void find_required(RegexAutomaton* au) {
    au->required.clear();
    au->required_lead = kUnboundedLead;
    std::size_t n = au->states.size();
    if (n > kRequiredMaxStates || au->states[0].accept_value) return;
    StepGraph g = make_step_graph(au);
    std::uint32_t chosen = 0;
    bool chosen_entry = false;
    std::vector<std::string> candidate;
    for (std::uint32_t c = 1; c < n; ++c) {
        if (accept_reachable(au, g, c)) continue;
        int first = entry_byte(g, c);
        std::string prefix;
        if (first >= 0) prefix.push_back(static_cast<char>(first));
        candidate.clear();
        if (!spell_walks(au, c, prefix, candidate)) continue;
        std::sort(candidate.begin(), candidate.end());
        candidate.erase(std::unique(candidate.begin(), candidate.end()), candidate.end());
        std::size_t length = shortest(candidate);
        if (length == 0) continue;
        std::size_t kept = au->required.empty() ? 0 : shortest(au->required);
        if (length > kept || (length == kept && candidate.size() < au->required.size())) {
            au->required = candidate;
            chosen = c;
            chosen_entry = first >= 0;
        }
    }
    if (au->required.empty()) return;
    // The strings begin where the state is entered, or with the byte of the
    // step into it (such steps read one byte each).
    std::uint32_t lead = longest_lead(au, chosen);
    if (lead != kUnboundedLead && chosen_entry) lead = lead == 0 ? kUnboundedLead : lead - 1;
    au->required_lead = lead;
}

// How common a byte is in ordinary text, higher for more common ones: the
// search for a string looks for its least common byte.
int byte_rank(unsigned char c) {
    static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
    if (c == 0) return 0;
    if (c == ' ') return 255;
    if (c >= 'a' && c <= 'z')
        return 250 - 3 * static_cast<int>(std::strchr(kLetters, c) - kLetters);
    if (c >= 'A' && c <= 'Z')
        return 150 - 3 * static_cast<int>(std::strchr(kLetters, c + 32) - kLetters);
    if (c >= '0' && c <= '9') return 200;
    if (c == '\n' || c == '\t' || std::strchr(".,-_/:;=\"'()", c)) return 180;
    return 50;
}

// The offset of the least common byte of s other than the one at `skip`
// (the least common one when s has no other).
std::uint32_t rare_offset(const std::string& s, std::uint32_t skip) {
    std::uint32_t best = skip == 0 && s.size() > 1 ? 1 : 0;
    for (std::uint32_t k = 0; k < s.size(); ++k)
        if (k != skip && byte_rank(static_cast<unsigned char>(s[k])) <
                             byte_rank(static_cast<unsigned char>(s[best])))
            best = k;
    return best;
}

bool holds_at(const unsigned char* at, const unsigned char* end, const std::string& s) {
    std::size_t m = s.size();
    if (static_cast<std::size_t>(end - at) < m) return false;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t k = 0;
    while (k < m && at[k] == text[k]) ++k;
    return k == m;
}

// The first start position in [block, block + 16) whose byte is set in
// `hits` where one of the required strings occurs, or null.
const unsigned char* check_block(const RegexAutomaton* au, const unsigned char* block,
                                 const unsigned char* end, const Bytes16& hits) {
    for (int j = 0; j < 16; ++j) {
        if (!hits[j]) continue;
        for (const std::string& s : au->required)
            if (holds_at(block + j, end, s)) return block + j;
    }
    return nullptr;
}

// The first position in [p, end) where one of the required strings occurs,
// or null. Sixteen start positions are tested at once on the two least
// common bytes of every string; only where both agree is the string
// compared in full. The last block may overlap the one before it, whose
// positions then hold no string. N: the number of strings when known here,
// 0 otherwise.
template <std::size_t N>
const unsigned char* first_required(const RegexAutomaton* au, const unsigned char* p,
                                    const unsigned char* end) {
    std::size_t span = au->required_span, count = N ? N : au->required.size();
    if (static_cast<std::size_t>(end - p) < span + 15) {
        for (; p < end; ++p)
            for (const std::string& s : au->required)
                if (holds_at(p, end, s)) return p;
        return nullptr;
    }
    Bytes16 bytes[2 * kRequiredMaxStrings];
    std::uint32_t offsets[2 * kRequiredMaxStrings];
    for (std::size_t k = 0; k < 2 * count; ++k) {
        bytes[k] = broadcast16(static_cast<unsigned char>(au->required_bytes[k]));
        offsets[k] = au->required_rare[k];
    }
    const unsigned char* last = end - span - 15;  // the last block whose loads stay inside
    for (const unsigned char* block = p;; block += 16) {
        if (block > last) block = last;
        Bytes16 hits =
            (load16(block + offsets[0]) == bytes[0]) & (load16(block + offsets[1]) == bytes[1]);
        for (std::size_t k = 1; k < count; ++k)
            hits |= (load16(block + offsets[2 * k]) == bytes[2 * k]) &
                    (load16(block + offsets[2 * k + 1]) == bytes[2 * k + 1]);
        std::uint64_t words[2];
        std::memcpy(words, &hits, 16);
        if ((words[0] | words[1]) != 0)
            if (const unsigned char* at = check_block(au, block, end, hits)) return at;
        if (block == last) break;
    }
    // The blocks cover the start positions up to end - span; strings shorter
    // than that may start after it.
    for (const unsigned char* at = end - span + 1; at < end; ++at)
        for (const std::string& s : au->required)
            if (holds_at(at, end, s)) return at;
    return nullptr;
}

}  // namespace

bool may_hold_required(RegexAutomaton* au, const unsigned char* p, const unsigned char* end,
                       const unsigned char** begin) {
    *begin = p;
    if (au->required_known < 0) {
        find_required(au);
        au->required_known = au->required.empty() ? 0 : 1;
        au->required_rare.clear();
        au->required_bytes.clear();
        au->required_span = 0;
        for (const std::string& s : au->required) {
            std::uint32_t first = rare_offset(s, static_cast<std::uint32_t>(s.size()));
            std::uint32_t second = rare_offset(s, first);
            au->required_rare.push_back(first);
            au->required_rare.push_back(second);
            au->required_bytes.push_back(s[first]);
            au->required_bytes.push_back(s[second]);
            au->required_span = std::max(au->required_span, std::max(first, second) + 1);
        }
    }
    if (au->required_known == 0) return true;
    const unsigned char* at;
    switch (au->required.size()) {
        case 1:
            at = first_required<1>(au, p, end);
            break;
        case 2:
            at = first_required<2>(au, p, end);
            break;
        default:
            at = first_required<0>(au, p, end);
    }
    if (!at) return false;
    // Every match holds one of the strings at most required_lead bytes after
    // its start, and none occurs before `at`: no match starts earlier than
    // `at` less that lead.
    if (au->required_lead != kUnboundedLead && static_cast<std::size_t>(at - p) > au->required_lead)
        *begin = at - au->required_lead;
    return true;
}
