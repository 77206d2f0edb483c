// Subset construction: the nondeterministic automaton of an expression list
// becomes one deterministic automaton whose transitions stay in test order,
// most specific first.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "regex/regex_internal.h"

namespace {

using Bits = std::array<std::uint64_t, 4>;

// Bound on the nodes held by all state sets together, so that a blow-up is
// refused before it exhausts memory or time.
constexpr std::size_t kNodeBudget = 8000000;
// Bound on the elementary steps of one construction (nodes walked, tests
// compared, characters classified, marks copied), so that a list whose
// states are few but wide is refused before it takes long. Every step of the
// construction is one of these: the time to compile grows linearly with the
// automaton built and stops at this bound.
constexpr std::uint64_t kStepBudget = REGEX_MAX_STEPS;

// The result is a reference into the shared node vector, so it holds only while that vector does
// not grow; the construction below adds no nodes. Negative indexes stand for "no node" and must be
// filtered out before the call.
NfaNode& node(int n) {
    return g_regex.nodes[static_cast<std::size_t>(n)];
}

// EDGE_START, EDGE_END and EDGE_PAIRED count as tests too, though is_consuming leaves them out. A
// node that is no test only passes the walk on or ends it.
bool is_test(std::uint32_t kind) {
    return kind != EDGE_NONE && kind != EDGE_EPSILON;
}
bool is_consuming(std::uint32_t kind) {
    return kind == EDGE_LITERAL || kind == EDGE_SET || kind == EDGE_NEGATED || kind == EDGE_ANY;
}

// The upper bits of c pick one of four words and the lower six the bit in it: 'a' is 97, so word
// 1, bit 33. c must be below 256.
bool has_bit(const Bits& b, unsigned c) {
    return (b[c >> 6] >> (c & 63)) & 1;
}
bool any_bits(const Bits& b) {
    return (b[0] | b[1] | b[2] | b[3]) != 0;
}
Bits and_bits(const Bits& a, const Bits& b) {
    return {a[0] & b[0], a[1] & b[1], a[2] & b[2], a[3] & b[3]};
}
Bits set_bits(const NfaNode& n) {
    const CharSet& s = g_regex.sets[static_cast<std::size_t>(n.set)];
    return {s.bits[0], s.bits[1], s.bits[2], s.bits[3]};
}
// One bit of a outside b settles it. An empty a is a subset of everything.
bool subset(const Bits& a, const Bits& b) {
    for (int k = 0; k < 4; ++k)
        if (a[k] & ~b[k]) return false;
    return true;
}

// The characters a consuming edge accepts (NUL only for a literal NUL).
Bits accepted(const NfaNode& n) {
    Bits b{0, 0, 0, 0};
    switch (n.kind1) {
        case EDGE_LITERAL:
            b[n.literal >> 6] |= std::uint64_t{1} << (n.literal & 63);
            break;
        case EDGE_SET:
            b = set_bits(n);
            break;
        case EDGE_NEGATED: {
            Bits s = set_bits(n);
            // Complementing whole words also sets the bit for NUL, which the last step of the
            // function takes out again.
            for (int k = 0; k < 4; ++k) b[k] = ~s[k];
            break;
        }
        case EDGE_ANY:
            b = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
            b[0] &= ~(std::uint64_t{1} << '\n');
            break;
        default:
            break;
    }
    // NUL is bit 0 of word 0. Clearing it here is what lets refine start its character loop at 1.
    if (n.kind1 != EDGE_LITERAL) b[0] &= ~std::uint64_t{1};
    return b;
}

// Whether every character edge a accepts is accepted by edge b too.
bool contains(const NfaNode& a, const NfaNode& b) {
    // Compares kinds and sets directly instead of building both character maps. make_transition
    // relies on the answer: if b accepts whatever a accepts, b's continuation belongs in the
    // target of a.
    switch (a.kind1) {
        case EDGE_LITERAL:
            switch (b.kind1) {
                case EDGE_LITERAL:
                    return a.literal == b.literal;
                case EDGE_SET:
                    return has_bit(set_bits(b), a.literal);
                case EDGE_NEGATED:
                    return !has_bit(set_bits(b), a.literal);
                case EDGE_ANY:
                    return a.literal != '\n';
                default:
                    return false;
            }
        case EDGE_SET:
            switch (b.kind1) {
                case EDGE_SET:
                    return subset(set_bits(a), set_bits(b));
                case EDGE_NEGATED:
                    // A set lies inside a negated set when it shares no character with the
                    // excluded ones: [ab] is inside [^x], but not inside [^b].
                    return !any_bits(and_bits(set_bits(a), set_bits(b)));
                case EDGE_ANY:
                    return !has_bit(set_bits(a), '\n');
                default:
                    return false;
            }
        case EDGE_NEGATED:
            // Between negated sets the direction turns round: [^ab] is inside [^a] because {a} is
            // a subset of {a, b}.
            if (b.kind1 == EDGE_NEGATED) return subset(set_bits(b), set_bits(a));
            // EDGE_ANY refuses newline, so a negated set fits inside it only when newline is among
            // its excluded characters.
            return b.kind1 == EDGE_ANY && has_bit(set_bits(a), '\n');
        default:
            return a.kind1 == b.kind1;
    }
}

// Sets are compared by content, not by index, so equal sets stored twice still merge.
// make_transition drops a pending test on a true answer, which is sound because its continuation
// has just been collected.
bool same_test(const NfaNode& a, const NfaNode& b) {
    if (a.kind1 != b.kind1) return false;
    switch (a.kind1) {
        case EDGE_LITERAL:
            return a.literal == b.literal;
        case EDGE_SET:
        case EDGE_NEGATED:
            return set_bits(a) == set_bits(b);
        case EDGE_PAIRED:
            return g_regex.sets[static_cast<std::size_t>(a.set)].members ==
                   g_regex.sets[static_cast<std::size_t>(b.set)].members;
        default:
            return true;
    }
}

// Marks of one transition's list without repeats, in the order first met: a
// stamp per (expression, identifier) tells whether the list being built has
// it already, so that adding a mark costs one lookup however long it grows.
struct MarkList {
    std::vector<std::uint32_t> stamp;  // per expression * 256 + identifier
    std::uint32_t current = 0;

    void begin() {
        if (++current == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            current = 1;
        }
    }
    void add(std::vector<Mark>& out, std::uint32_t expression, std::uint8_t id) {
        std::size_t key = static_cast<std::size_t>(expression) * 256 + id;
        if (key >= stamp.size()) stamp.resize(key + 1, 0);
        if (stamp[key] == current) return;
        stamp[key] = current;
        out.push_back({expression, id});
    }
};

bool same_marks(const std::vector<Mark>& a, const std::vector<Mark>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].expression != b[k].expression || a[k].id != b[k].id) return false;
    return true;
}

struct Builder {
    RegexAutomaton* automaton = nullptr;
    std::vector<std::uint32_t> in_list;
    std::uint32_t list_mark = 0;
    std::vector<int> stack;
    std::vector<int> path;
    std::vector<std::uint32_t> numbers;  // scratch of state_for
    std::string key;                     // scratch of state_for
    // Per node, the group ends met on the walk of target_ends from it, as an
    // index into end_lists (kUnknown: not worked out yet; kWalking: on the
    // walk being worked out). Walks from different nodes share their tails,
    // so each list is made once, from the list of the node after it, and a
    // node without ends of its own shares that list.
    static constexpr std::uint32_t kUnknown = 0xffffffffu;
    static constexpr std::uint32_t kWalking = 0xfffffffeu;
    std::vector<std::uint32_t> end_list_of;
    std::vector<std::vector<Mark>> end_lists{std::vector<Mark>{}};  // [0]: no ends
    MarkList end_marks;
    // The marks of the transition being built: one list each for its starts,
    // source ends and target ends, and the last end list added to its target
    // ends (adding the same list twice adds nothing).
    MarkList start_marks, source_marks, target_marks;
    std::uint32_t last_end_list = 0;
    std::vector<std::vector<int>> state_nodes;
    std::unordered_map<std::string, std::uint32_t> by_key;
    std::size_t nodes_held = 0;
    std::uint64_t steps = 0;
    // Set when a limit is hit. state_for then returns 0 as a mere filler, and build_automaton
    // throws the whole automaton away.
    bool failed = false;

    // Counts n steps of work; false (and the construction failed) past the budget.
    bool spend(std::uint64_t n) {
        steps += n;
        if (steps > kStepBudget) failed = true;
        return !failed;
    }

    void begin_transition() {
        start_marks.begin();
        source_marks.begin();
        target_marks.begin();
        last_end_list = kUnknown;
    }

    void start_list() { ++list_mark; }

    // Appends the epsilon closure of `start`, depth first, first edges before
    // second, leaving out nodes already listed. A list only grows by whole
    // closures and a closure holds the closure of each of its nodes, so the
    // walk need not go past a listed node: it would find nothing new there,
    // and the new nodes come in the order a full walk would give them.
    void append_closure(std::vector<int>& list, int start) {
        stack.clear();
        stack.push_back(start);
        while (!stack.empty()) {
            int n = stack.back();
            stack.pop_back();
            if (n < 0 || in_list[static_cast<std::size_t>(n)] == list_mark) continue;
            in_list[static_cast<std::size_t>(n)] = list_mark;
            list.push_back(n);
            ++steps;
            const NfaNode& nd = node(n);
            if (nd.kind2 == EDGE_EPSILON || nd.kind2 == EDGE_LOOP) stack.push_back(nd.target2);
            if (nd.kind1 == EDGE_EPSILON) stack.push_back(nd.target1);
        }
    }

    // The state whose key is that of `list`, created when new.
    std::uint32_t state_for(const std::vector<int>& list) {
        if (!spend(list.size() + 1)) return 0;
        numbers.clear();
        for (int n : list)
            if (node(n).kind1 != EDGE_EPSILON) numbers.push_back(node(n).number);
        // Lists of chained items mostly come in order already.
        if (!std::is_sorted(numbers.begin(), numbers.end()))
            std::sort(numbers.begin(), numbers.end());
        key.assign(reinterpret_cast<const char*>(numbers.data()), numbers.size() * 4);
        auto found = by_key.find(key);
        if (found != by_key.end()) return found->second;
        std::vector<int> members;
        members.reserve(numbers.size());
        for (int n : list)
            if (node(n).kind1 != EDGE_EPSILON) members.push_back(n);
        nodes_held += members.size() + 1;
        if (automaton->states.size() >= REGEX_MAX_STATES || nodes_held > kNodeBudget) {
            failed = true;
            return 0;
        }
        AutomatonState st;
        for (int n : list) {
            const NfaNode& nd = node(n);
            if (nd.accept_value && !st.accept_value) {
                st.accept_value = nd.accept_value;
                st.ordinal = nd.ordinal;
            }
            if (nd.match_end) st.match_end = true;
        }
        std::uint32_t index = static_cast<std::uint32_t>(automaton->states.size());
        automaton->states.push_back(std::move(st));
        state_nodes.push_back(std::move(members));
        by_key.emplace(key, index);
        return index;
    }

    // Must step exactly as target_ends does, or the cached answers would describe another path.
    // The second edge is followed only when it is EDGE_EPSILON; with EDGE_LOOP the walk takes the
    // first.
    static int next_on_end_walk(const NfaNode& nd) {
        if (is_test(nd.kind1) || nd.kind1 == EDGE_NONE) return -1;
        return nd.kind2 == EDGE_EPSILON ? nd.target2 : nd.target1;
    }

    // The end list of a walk that comes back on itself (which the parser's
    // forward epsilon edges never make): the ends of each node from `n` on,
    // until a node comes again, with nothing shared.
    std::uint32_t looping_end_list(int n) {
        std::vector<Mark> list;
        std::vector<bool> seen(g_regex.nodes.size(), false);
        end_marks.begin();
        for (int m = n; m >= 0 && !seen[static_cast<std::size_t>(m)];
             m = next_on_end_walk(node(m))) {
            seen[static_cast<std::size_t>(m)] = true;
            const NfaNode& nd = node(m);
            for (std::uint8_t id : nd.ends) end_marks.add(list, nd.expression, id);
            if (!spend(1 + nd.ends.size())) break;
        }
        end_lists.push_back(std::move(list));
        return static_cast<std::uint32_t>(end_lists.size() - 1);
    }

    // The group ends met after a consumed character that leads to `n`, up to
    // the next test, in the order met, each once: the ends of `n` and then
    // those of the walk from the node after it.
    std::uint32_t end_list(int n) {
        if (n < 0) return 0;
        std::uint32_t known = end_list_of[static_cast<std::size_t>(n)];
        if (known != kUnknown && known != kWalking) return known;
        // Walk forward to a node whose list is known or that ends the walk,
        // then make the lists backwards, each from the one after it.
        path.clear();
        std::uint32_t tail = 0;
        for (int m = n;;) {
            if (m < 0) break;
            std::uint32_t& mark = end_list_of[static_cast<std::size_t>(m)];
            if (mark == kWalking) {
                for (int p : path) end_list_of[static_cast<std::size_t>(p)] = kUnknown;
                std::uint32_t list = looping_end_list(n);
                end_list_of[static_cast<std::size_t>(n)] = list;
                return list;
            }
            if (mark != kUnknown) {
                tail = mark;
                break;
            }
            mark = kWalking;
            path.push_back(m);
            ++steps;
            m = next_on_end_walk(node(m));
        }
        for (std::size_t k = path.size(); k-- > 0;) {
            const NfaNode& nd = node(path[k]);
            std::uint32_t list = tail;
            if (!nd.ends.empty()) {
                std::vector<Mark> made;
                end_marks.begin();
                for (std::uint8_t id : nd.ends) end_marks.add(made, nd.expression, id);
                for (const Mark& m : end_lists[tail]) end_marks.add(made, m.expression, m.id);
                spend(made.size() + nd.ends.size());
                if (!same_marks(made, end_lists[tail])) {
                    end_lists.push_back(std::move(made));
                    list = static_cast<std::uint32_t>(end_lists.size() - 1);
                }
            }
            end_list_of[static_cast<std::size_t>(path[k])] = list;
            tail = list;
        }
        return end_list_of[static_cast<std::size_t>(n)];
    }

    void collect(Transition& t, std::vector<int>& list, int n) {
        const NfaNode& nd = node(n);
        append_closure(list, nd.target1);
        for (std::uint8_t id : nd.starts) start_marks.add(t.starts, nd.expression, id);
        for (std::uint8_t id : nd.ends) source_marks.add(t.source_ends, nd.expression, id);
        std::uint32_t ends = end_list(nd.target1);
        if (ends != last_end_list) {
            last_end_list = ends;
            for (const Mark& m : end_lists[ends])
                target_marks.add(t.target_ends, m.expression, m.id);
            steps += end_lists[ends].size();
        }
        spend(1 + nd.starts.size() + nd.ends.size());
    }

    // One transition for the taken node work[x] (and the refined transitions
    // for characters it shares with overlapping tests), appended to `out`.
    void make_transition(const std::vector<int>& work, std::vector<bool>& removed, std::size_t x,
                         Bits& covered, std::vector<Transition>& out) {
        const NfaNode& xn = node(work[x]);
        std::vector<std::size_t> ys;
        for (std::size_t j = 0; j < work.size(); ++j)
            if (!removed[j]) ys.push_back(j);
        Transition t;
        t.kind = xn.kind1;
        t.literal = xn.literal;
        t.set = xn.set;
        std::vector<int> list;
        start_list();
        begin_transition();
        collect(t, list, work[x]);
        if (!spend(ys.size())) return;
        for (std::size_t j : ys) {
            const NfaNode& yn = node(work[j]);
            if (!contains(xn, yn)) continue;
            collect(t, list, work[j]);
            if (same_test(xn, yn)) removed[j] = true;
        }
        t.target = state_for(list);
        if (xn.kind1 == EDGE_SET || xn.kind1 == EDGE_NEGATED || xn.kind1 == EDGE_ANY)
            refine(work, ys, x, covered, out);
        if (is_consuming(xn.kind1)) {
            Bits a = accepted(xn);
            for (int k = 0; k < 4; ++k) covered[k] |= a[k];
        }
        out.push_back(std::move(t));
    }

    // Characters that pass the taken test first and also pass a later test
    // that does not contain it would lose that test's continuation; they get
    // transitions of their own that lead to every continuation they can take.
    void refine(const std::vector<int>& work, const std::vector<std::size_t>& ys, std::size_t x,
                const Bits& covered, std::vector<Transition>& out) {
        const NfaNode& xn = node(work[x]);
        Bits domain = accepted(xn);
        for (int k = 0; k < 4; ++k) domain[k] &= ~covered[k];
        std::vector<std::size_t> overlapping;
        std::vector<Bits> overlap_bits;
        if (!spend(ys.size())) return;
        for (std::size_t j : ys) {
            const NfaNode& yn = node(work[j]);
            if (!is_consuming(yn.kind1) || contains(xn, yn)) continue;
            Bits both = and_bits(domain, accepted(yn));
            if (!any_bits(both)) continue;
            overlapping.push_back(j);
            overlap_bits.push_back(both);
        }
        if (overlapping.empty()) return;
        if (!spend(255 * overlapping.size())) return;
        std::map<std::vector<std::size_t>, CharSet> classes;
        for (unsigned c = 1; c < 256; ++c) {
            if (!has_bit(domain, c)) continue;
            std::vector<std::size_t> signature;
            for (std::size_t k = 0; k < overlapping.size(); ++k)
                if (has_bit(overlap_bits[k], c)) signature.push_back(overlapping[k]);
            if (!signature.empty()) classes[signature].add(static_cast<unsigned char>(c));
        }
        for (auto& [signature, chars] : classes) {
            Transition r;
            r.kind = EDGE_SET;
            r.set = static_cast<int>(automaton->sets.size());
            automaton->sets.push_back(chars);
            std::vector<int> list;
            start_list();
            begin_transition();
            collect(r, list, work[x]);
            if (!spend(ys.size())) return;
            for (std::size_t j : ys) {
                bool extra = std::find(signature.begin(), signature.end(), j) != signature.end();
                if (extra || contains(xn, node(work[j]))) collect(r, list, work[j]);
            }
            r.target = state_for(list);
            out.push_back(std::move(r));
        }
    }

    void process_state(std::uint32_t s) {
        std::vector<int> work;
        for (int n : state_nodes[s])
            if (is_test(node(n).kind1)) work.push_back(n);
        std::vector<bool> removed(work.size(), false);
        std::vector<Transition> out;
        Bits covered{0, 0, 0, 0};
        auto take = [&](std::size_t x) {
            removed[x] = true;
            if (!failed) make_transition(work, removed, x, covered, out);
        };
        for (std::size_t x = 0; x < work.size(); ++x) {
            std::uint32_t k = node(work[x]).kind1;
            if (!removed[x] &&
                (k == EDGE_LITERAL || k == EDGE_START || k == EDGE_END || k == EDGE_PAIRED))
                take(x);
        }
        for (std::uint32_t kind : {EDGE_SET, EDGE_NEGATED}) {
            for (;;) {
                if (!spend(work.size())) break;
                std::size_t cand = work.size();
                for (std::size_t j = 0; j < work.size(); ++j) {
                    if (removed[j] || node(work[j]).kind1 != kind) continue;
                    if (cand == work.size()) {
                        cand = j;
                        continue;
                    }
                    Bits cb = set_bits(node(work[cand])), jb = set_bits(node(work[j]));
                    if (!any_bits(and_bits(cb, jb)) || cb == jb) continue;
                    if (kind == EDGE_SET ? subset(jb, cb) : subset(cb, jb)) cand = j;
                }
                if (cand == work.size()) break;
                take(cand);
            }
        }
        for (std::size_t x = 0; x < work.size(); ++x)
            if (!removed[x] && node(work[x]).kind1 == EDGE_ANY) take(x);
        AutomatonState& st = automaton->states[s];
        st.transitions = std::move(out);
        for (const Transition& t : st.transitions) {
            st.has_start = st.has_start || t.kind == EDGE_START;
            st.has_end = st.has_end || t.kind == EDGE_END;
            st.has_paired = st.has_paired || t.kind == EDGE_PAIRED;
            st.has_marks = st.has_marks || !t.starts.empty() || !t.source_ends.empty() ||
                           !t.target_ends.empty();
        }
    }
};

void build_tag_tables(RegexAutomaton* a) {
    std::uint32_t count = a->expression_count;
    a->tag_records.resize(count);
    // 255 means "no record". It cannot clash with a real index, since 7 depths of 31 groups give
    // at most 217 records.
    a->tag_index.assign(count, std::vector<std::uint8_t>(256, 255));
    a->tag_tables.resize(count);
    for (std::uint32_t e = 0; e < count; ++e) {
        const std::vector<std::uint32_t>& masks = g_regex.expression_masks[e];
        std::vector<TagRecord>& records = a->tag_records[e];
        for (std::uint32_t d = 1; d <= 7; ++d)
            for (std::uint32_t i = 1; i <= 31; ++i)
                if (masks[d] & (1u << (i - 1))) {
                    // Depth and group number share a byte: depth 2, group 3 gives 67, and the
                    // largest, depth 7, group 31, gives 255. group_position computes the same id.
                    std::uint8_t id = static_cast<std::uint8_t>(d * 32 + i);
                    a->tag_index[e][id] = static_cast<std::uint8_t>(records.size());
                    records.push_back({id, 0, 0});
                }
        TagTable& table = a->tag_tables[e];
        table.group_count = static_cast<std::uint8_t>(records.size());
        std::memset(table.started, 0, sizeof table.started);
        // Points into the record vector, so it is taken after the last push_back; growing the
        // vector later would leave it dangling.
        table.groups = records.empty() ? nullptr : records.data();
    }
}

}  // namespace

// The automaton owns these raw arrays. delete[] accepts null, so a table that is null needs no
// check.
RegexAutomaton::~RegexAutomaton() {
    for (AutomatonState& s : states) {
        delete[] s.table;
        delete[] s.fold_table;
    }
    delete[] dense[0];
    delete[] dense[1];
    delete[] one_step_entries[0];
    delete[] one_step_entries[1];
}

RegexAutomaton* build_automaton(int entry, std::uint32_t expression_count, bool has_groups) {
    Builder b;
    b.automaton = new RegexAutomaton;
    b.automaton->expression_count = expression_count;
    b.automaton->has_groups = has_groups;
    b.automaton->sets = g_regex.sets;
    std::size_t n = g_regex.nodes.size();
    b.in_list.assign(n, 0);
    b.end_list_of.assign(n, Builder::kUnknown);
    std::vector<int> list;
    b.start_list();
    b.append_closure(list, entry);
    b.state_for(list);
    for (std::uint32_t s = 0; s < b.automaton->states.size() && !b.failed; ++s) b.process_state(s);
    if (b.failed) {
        delete b.automaton;
        return nullptr;
    }
    RegexAutomaton* a = b.automaton;
    a->anchored = true;
    for (const Transition& t : a->states[0].transitions)
        if (t.kind != EDGE_START) a->anchored = false;
    if (has_groups) build_tag_tables(a);
    return a;
}
