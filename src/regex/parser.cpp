// Parsing of one expression text into nondeterministic-automaton nodes:
// literals, escapes, any-character, sets, anchors, groups, quantifiers,
// alternatives and the match-end mark.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "regex/regex_internal.h"

namespace {

struct Parser {
    const unsigned char* text;
    std::size_t length;
    std::size_t pos;
    std::uint32_t index;   // 0-based position of the expression in the list
    std::uint32_t number;  // its accept value
    // Set by the first item of the text and not reset at `|`. A `^` is a start anchor only until
    // then: `^a` and `(^a)` are anchored, while the `^` of `a^` is a plain character.
    bool atom_seen;
    int depth;
};

// A parsed run of items. `last` is an open node without outgoing edges, to which the next piece or
// a join is wired; with no items it is the same node as `first`.
struct Sequence {
    int first;
    int last;
    int items;
};

// Nodes are named by index because the list grows during parsing. A reference from here must not
// be used after new_node(), whose push_back may move the elements.
NfaNode& node(int n) {
    return g_regex.nodes[static_cast<std::size_t>(n)];
}

void add_id(std::vector<std::uint8_t>& list, std::uint8_t id) {
    for (std::uint8_t have : list)
        if (have == id) return;
    list.push_back(id);
}

// Attaches group ends to `n` and to the nodes reached from it through
// epsilon second edges.
void attach_ends(int n, std::vector<std::uint8_t>& pending) {
    if (pending.empty()) return;
    // Second edges of kind EDGE_EPSILON lead to the other branch of a split; loop edges end the
    // walk. With `(a)(b|c)` the end of the first group goes on the split node and on the node that
    // tests `c`.
    for (int guard = 0; n >= 0 && guard < 100000; ++guard) {
        for (std::uint8_t id : pending) add_id(node(n).ends, id);
        if (node(n).kind2 != EDGE_EPSILON) break;
        n = node(n).target2;
    }
    pending.clear();
}

bool is_test(std::uint32_t kind) {
    return kind != EDGE_NONE && kind != EDGE_EPSILON;
}

// Marks every node that can begin the group entered at `entry`.
void mark_group_starts(int entry, std::uint8_t id) {
    // Follows epsilon edges and stops at the first test on each path, so `(a|b)` marks the nodes
    // testing `a` and `b`. The group must be wired completely before the call, and `seen` keeps a
    // shared node from being walked twice.
    std::vector<int> stack{entry};
    std::vector<bool> seen(g_regex.nodes.size(), false);
    while (!stack.empty()) {
        int n = stack.back();
        stack.pop_back();
        if (n < 0 || seen[static_cast<std::size_t>(n)]) continue;
        seen[static_cast<std::size_t>(n)] = true;
        NfaNode& nd = node(n);
        if (is_test(nd.kind1)) {
            add_id(nd.starts, id);
            continue;
        }
        if (nd.kind1 == EDGE_EPSILON) stack.push_back(nd.target1);
        if (nd.kind2 == EDGE_EPSILON) stack.push_back(nd.target2);
    }
}

// Joins alternatives left-nested in text order; the outermost split is
// `entry` (already allocated). Returns the last join node.
int join_alternatives(int entry, const std::vector<Sequence>& alts) {
    // Needs at least two alternatives, otherwise `entry` is never wired. For `a|b|c` the first
    // round makes an inner split between a and b and a join of their ends; the second makes
    // `entry` choose between that split and c, and joins the first join with the end of c.
    int split = -1, join = -1;
    for (std::size_t k = 1; k < alts.size(); ++k) {
        int left = (k == 1) ? alts[0].first : split;
        int x = (k + 1 == alts.size()) ? entry : new_node();
        node(x).kind1 = EDGE_EPSILON;
        node(x).target1 = left;
        node(x).kind2 = EDGE_EPSILON;
        node(x).target2 = alts[k].first;
        int j = new_node();
        int left_end = (k == 1) ? alts[0].last : join;
        node(left_end).kind1 = EDGE_EPSILON;
        node(left_end).target1 = j;
        node(alts[k].last).kind1 = EDGE_EPSILON;
        node(alts[k].last).target1 = j;
        split = x;
        join = j;
    }
    return join;
}

void report_unbalanced(const Parser& p) {
    char message[200];
    format_unbalanced(message, sizeof message, "Regular Expression", p.index + 1, p.number);
    report_error(7000, message, 4);
    g_regex.invalid = true;
}

// Appends the set to g_regex.sets but returns only the edge kind, so the caller must take the
// index of the last set before another is added. `[]` gives a set without members.
int parse_set(Parser& p) {
    ++p.pos;  // '['
    std::uint32_t kind = EDGE_SET;
    if (p.pos < p.length && (p.text[p.pos] == '^' || p.text[p.pos] == '!')) {
        kind = EDGE_NEGATED;
        ++p.pos;
    } else if (p.pos < p.length && p.text[p.pos] == '#') {
        kind = EDGE_PAIRED;
        ++p.pos;
    }
    CharSet set;
    auto read_member = [&p]() {
        const char* c = reinterpret_cast<const char*>(p.text + p.pos);
        unsigned char value = decode_escape(&c);
        // decode_escape leaves the cursor on the last character it used, which for a plain
        // character is that character itself, hence the + 1.
        p.pos = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(c) - p.text) + 1;
        return value;
    };
    if (p.pos < p.length && p.text[p.pos] == ']') {
        ++p.pos;
    } else {
        while (p.pos < p.length) {
            if (p.text[p.pos] == ']') {
                ++p.pos;
                break;
            }
            unsigned char x = read_member();
            // A `-` directly before `]` is a member, so `[a-]` holds `a` and `-`.
            if (p.pos + 1 < p.length && p.text[p.pos] == '-' && p.text[p.pos + 1] != ']') {
                ++p.pos;
                unsigned char y = read_member();
                if (x <= y) {
                    // c is wider than a byte, so a range ending at 255 terminates instead of
                    // wrapping to 0. The size test stops at 256 members, repeats included, which
                    // the check below then refuses.
                    for (unsigned c = x; c <= y && set.members.size() <= 255; ++c)
                        set.add(static_cast<unsigned char>(c));
                } else {
                    // A descending pair is no range: `[z-a]` holds the three characters z, - and
                    // a.
                    set.add(x);
                    set.add('-');
                    set.add(y);
                }
            } else {
                set.add(x);
            }
            if (set.members.size() > 255) {
                g_regex.invalid = true;  // more members than a set may hold
                break;
            }
        }
    }
    g_regex.sets.push_back(set);
    return static_cast<int>(kind);
}

Sequence parse_sequence(Parser& p, bool in_group);

// Parses a group at `(`, filling `entry`; returns the node after it.
int parse_group(Parser& p, int entry, std::vector<std::uint8_t>* ends_out) {
    ++p.pos;  // '('
    int d = ++p.depth;
    std::vector<Sequence> alts;
    for (;;) {
        alts.push_back(parse_sequence(p, true));
        if (p.pos >= p.length) {
            report_unbalanced(p);
            --p.depth;
            return alts.back().last;
        }
        // Inside a group parse_sequence stops only at `|`, `)` or the end of the text, and the end
        // is handled above.
        if (p.text[p.pos++] == ')') break;  // otherwise '|'
    }
    --p.depth;
    int exit;
    if (alts.size() == 1) {
        node(entry).kind1 = EDGE_EPSILON;
        node(entry).target1 = alts[0].first;
        exit = alts[0].last;
    } else {
        exit = join_alternatives(entry, alts);
    }
    // Groups nested deeper than 7, or past the 31st at their depth, are parsed but get no
    // identifier. Numbers are given as groups close: in `((a)(b))` the inner ones get 2 * 32 + 1 =
    // 65 and 66, then the outer one gets 33.
    if (d <= 7 && g_regex.group_counter[d] < 31) {
        std::uint32_t index = ++g_regex.group_counter[d];
        g_regex.group_mask[d] |= 1u << (index - 1);
        ++g_regex.group_total;
        std::uint8_t id = static_cast<std::uint8_t>(d * 32 + index);
        mark_group_starts(entry, id);
        ends_out->push_back(id);
    }
    return exit;
}

// Applies a quantifier to the item that begins at `start`, whose following
// node is `*cur`.
void apply_quantifier(int start, int* cur, unsigned char q) {
    // The item's edges move to the new node a, while `start` keeps its place because earlier nodes
    // already lead to it. For `x*`, start goes to a or straight to c, a tests x and leads to e,
    // and e goes on to c or loops back to a. `+` has no skip edge and `?` no loop edge.
    int a = new_node();
    NfaNode& pn = node(start);
    NfaNode& an = node(a);
    an.kind1 = pn.kind1;
    an.kind2 = pn.kind2;
    an.target1 = pn.target1;
    an.target2 = pn.target2;
    an.literal = pn.literal;
    an.set = pn.set;
    an.starts.swap(pn.starts);
    pn.kind1 = EDGE_EPSILON;
    pn.target1 = a;
    pn.kind2 = EDGE_NONE;
    pn.target2 = -1;
    pn.literal = 0;
    pn.set = -1;
    // This allocation may invalidate pn and an, so the code below goes through node() again.
    int c = new_node();
    int e = *cur;
    node(e).kind1 = EDGE_EPSILON;
    node(e).target1 = c;
    if (q != '?') {
        node(e).kind2 = EDGE_LOOP;
        node(e).target2 = a;
    }
    if (q != '+') {
        node(start).kind2 = EDGE_EPSILON;
        node(start).target2 = c;
    }
    // Group ends already on the item's exit move to the node behind the whole repetition, as the
    // item's own pending end does in parse_sequence.
    node(c).ends.swap(node(e).ends);
    auto& dollars = g_regex.dollar_nodes;
    // A quantified `$` leaves the list: its test now sits in a, where it stays an ordinary dollar
    // character.
    for (std::size_t k = 0; k < dollars.size(); ++k) {
        if (dollars[k] == start) {
            dollars.erase(dollars.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    *cur = c;
}

Sequence parse_sequence(Parser& p, bool in_group) {
    Sequence seq{new_node(), -1, 0};
    int cur = seq.first;
    int item_start = -1;
    bool item_is_anchor = false;
    // Ends of the group just closed, held back until it is known what follows. A quantifier puts
    // them on the node after the repetition; otherwise they go on the node where the next item
    // begins, or on the last node of the sequence.
    std::vector<std::uint8_t> pending;
    while (p.pos < p.length) {
        unsigned char c = p.text[p.pos];
        if (c == '|' || (in_group && c == ')')) break;
        // `@` marks the current node and adds no item, so a quantifier after it still applies to
        // the item before it. Inside a group it is an ordinary character.
        if (c == '@' && p.depth == 0) {
            node(cur).match_end = true;
            ++p.pos;
            continue;
        }
        if (c == '*' || c == '+' || c == '?') {
            ++p.pos;
            // item_start stays set after a quantifier, so a second one, as in `a+*`, wraps the
            // first repetition.
            if (item_start < 0 || item_is_anchor) {
                g_regex.invalid = true;  // nothing to repeat
                continue;
            }
            apply_quantifier(item_start, &cur, c);
            attach_ends(cur, pending);
            continue;
        }
        int place = cur;
        item_is_anchor = false;
        if (c == '(') {
            std::vector<std::uint8_t> ends;
            // The group is parsed before the earlier ends are attached, because attach_ends has to
            // find the group's split edges in place.
            int exit = parse_group(p, place, &ends);
            attach_ends(place, pending);
            pending = ends;
            item_start = place;
            cur = exit;
            p.atom_seen = true;
            ++seq.items;
            continue;
        }
        std::uint32_t kind = EDGE_LITERAL;
        unsigned char literal = c;
        int set = -1;
        if (c == '\\') {
            const char* q = reinterpret_cast<const char*>(p.text + p.pos);
            literal = decode_escape(&q);
            p.pos =
                static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(q) - p.text) + 1;
        } else if (c == '[') {
            kind = static_cast<std::uint32_t>(parse_set(p));
            set = static_cast<int>(g_regex.sets.size()) - 1;
        } else {
            ++p.pos;
            if (c == '.') kind = EDGE_ANY;
            if (c == '^' && !p.atom_seen) {
                kind = EDGE_START;
                item_is_anchor = true;
            }
            // Entered as a literal until resolve_dollars can see what follows. An escaped `\$`
            // takes the branch above and is not listed, so it remains a character.
            if (c == '$') g_regex.dollar_nodes.push_back(place);
        }
        int next = new_node();
        NfaNode& filled = node(place);
        filled.kind1 = kind;
        filled.literal = kind == EDGE_LITERAL ? literal : 0;
        filled.set = set;
        filled.target1 = next;
        attach_ends(place, pending);
        item_start = place;
        cur = next;
        p.atom_seen = true;
        ++seq.items;
    }
    attach_ends(cur, pending);
    seq.last = cur;
    return seq;
}

// Turns the `$` of the alternative ending at `last` into end anchors where
// only epsilon nodes follow them.
void resolve_dollars(int last) {
    // In `(a$|b)` the dollar reaches `last` through the join and becomes an end anchor; in `a$b`
    // it meets the test for `b` and stays a character.
    for (int d : g_regex.dollar_nodes) {
        if (node(d).kind1 != EDGE_LITERAL) continue;
        int n = node(d).target1;
        for (int guard = 0; n >= 0 && n != last && guard < 100000; ++guard) {
            if (node(n).kind1 != EDGE_EPSILON) {
                n = -1;
                break;
            }
            n = node(n).target1;
        }
        if (n == last) node(d).kind1 = EDGE_END;
    }
    g_regex.dollar_nodes.clear();
}

}  // namespace

// `members` keeps repeats, while the bitmaps hold one bit per value: `a` (97) is bit 33 of word 1.
void CharSet::add(unsigned char c) {
    members.push_back(static_cast<char>(c));
    bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    unsigned f = fold_char(c);
    folded[f >> 6] |= std::uint64_t{1} << (f & 63);
}

int new_node() {
    NfaNode n;
    n.number = static_cast<std::uint32_t>(g_regex.nodes.size()) + 1;
    g_regex.nodes.push_back(n);
    return static_cast<int>(g_regex.nodes.size()) - 1;
}

void format_unbalanced(char* buffer, std::size_t size, const char* what, std::uint32_t sequence,
                       std::uint32_t number) {
    std::snprintf(
        buffer, size,
        "\nUnbalanced Parenthesis in %s.\nSequence Number: %6u, Expression Number: %6u.\n", what,
        sequence, number);
}

// Returns the entry node, or -1 when the text holds no item, in which case *final is left
// untouched. Group counters restart here, so group identifiers are unique only within one
// expression.
int parse_expression(const char* text, std::uint32_t index, std::uint32_t number, int* final) {
    Parser p{reinterpret_cast<const unsigned char*>(text),
             std::strlen(text),
             0,
             index,
             number,
             false,
             0};
    std::memset(g_regex.group_counter, 0, sizeof g_regex.group_counter);
    std::memset(g_regex.group_mask, 0, sizeof g_regex.group_mask);
    g_regex.group_total = 0;
    std::size_t first_node = g_regex.nodes.size();
    std::vector<Sequence> alts;
    for (;;) {
        Sequence seq = parse_sequence(p, false);
        resolve_dollars(seq.last);
        // Empty alternatives are dropped at this level, so `a||b` parses like `a|b`; parse_group
        // keeps them, which lets a group match nothing.
        if (seq.items > 0) alts.push_back(seq);
        if (p.pos >= p.length) break;
        ++p.pos;  // '|'
    }
    for (std::size_t k = first_node; k < g_regex.nodes.size(); ++k)
        g_regex.nodes[k].expression = index;
    // Done before the early return, so that a text without items also adds its entry to both
    // lists.
    g_regex.expression_masks.emplace_back(g_regex.group_mask, g_regex.group_mask + 8);
    g_regex.expression_group_totals.push_back(g_regex.group_total);
    if (alts.empty()) return -1;
    int entry = alts[0].first;
    int last = alts[0].last;
    if (alts.size() > 1) {
        entry = new_node();
        last = join_alternatives(entry, alts);
        node(entry).expression = node(last).expression = index;
    }
    // The ordinal counts from 1, which leaves 0 free to mean no match.
    node(last).accept_value = number;
    node(last).ordinal = index + 1;
    node(last).final_node = true;
    *final = last;
    return entry;
}
