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
