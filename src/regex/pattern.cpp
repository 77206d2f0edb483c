// Expression patterns: lists of plain strings searched without an automaton
// (a character scan for short strings, Quick Search for longer ones, a
// keyword trie with failure links for two or more strings).
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "regex/regex_internal.h"

namespace {

// Compiles a list of literal strings and finds the leftmost occurrence of one of them in a text.
// Compilation passes each source text through walk_pattern, which separates grouping parentheses
// from the decoded characters; those characters become the PatternString, and two or more strings
// are also merged into one trie. A search then takes one of two paths: a single string is scanned
// for directly, while several are tracked together through the trie. Because the strings are
// literal, group positions are fixed at compile time, and a match only points at the pattern's own
// table, so the pattern must outlive such a result. The stream automaton is built on first request
// from the kept source texts and then cached in the pattern.
struct PreparedGroup {
    std::uint8_t id;
    std::uint32_t start;
    std::uint32_t length;
};

// Walks a pattern text: grouping parentheses are reported to `group`
// (open = true / false), every other character, escapes decoded, to `put`.
template <typename Open, typename Close, typename Put>
bool walk_pattern(const std::string& t, Open open, Close close, Put put) {
    std::vector<int> open_stack;
    // Groups opened so far at each depth. A count is not reset when its parent closes, so
    // numbering runs across the whole text: "(a)(b(c))" yields ids 33, 34 and 65.
    int opened[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        // The id packs depth (1 to 7) above a 5-bit index (1 to 31), so the largest, 7 * 32 + 31 =
        // 255, still fits a byte. A parenthesis beyond either limit falls through and is taken as
        // an ordinary character, as is a closing one with nothing open.
        if (c == '(' && open_stack.size() < 7 && opened[open_stack.size() + 1] < 31) {
            int d = static_cast<int>(open_stack.size()) + 1;
            int index = ++opened[d];
            open_stack.push_back(d * 32 + index);
            open(static_cast<std::uint8_t>(d * 32 + index));
            ++i;
            continue;
        }
        if (c == ')' && !open_stack.empty()) {
            close(static_cast<std::uint8_t>(open_stack.back()));
            open_stack.pop_back();
            ++i;
            continue;
        }
        const char* p = t.c_str() + i;
        unsigned char ch = decode_escape(&p);
        put(ch);
        // decode_escape leaves p on the last character it consumed, hence the extra step of one.
        i = static_cast<std::size_t>(p - t.c_str()) + 1;
    }
    return open_stack.empty();
}

// Builds the trie in two passes: the first inserts the strings, the second links each node to its
// longest proper suffix that is also a path in the trie. Node 0 is the root and no node's child,
// so a child index of 0 can mean "none".
void build_trie(ExpressionPattern* ep) {
    std::vector<TrieNode>& trie = ep->trie;
    trie.assign(1, TrieNode{});
    for (std::uint32_t k = 0; k < ep->string_count; ++k) {
        const std::string& s = ep->strings[k].text;
        std::uint32_t n = 0;
        for (unsigned char c : s) {
            std::uint32_t next = 0;
            for (auto& [ch, child] : trie[n].children)
                if (ch == c) next = child;
            if (!next) {
                next = static_cast<std::uint32_t>(trie.size());
                TrieNode fresh;
                fresh.depth = trie[n].depth + 1;
                trie.push_back(fresh);
                // trie[n] is indexed afresh here because the push_back above may have moved the
                // nodes.
                trie[n].children.push_back({c, next});
            }
            n = next;
        }
        if (!trie[n].ordinal) {  // a duplicate string keeps the earlier one
            trie[n].number = ep->strings[k].number;
            // Ordinals count from 1, which leaves 0 to mark a node where no string ends. An empty
            // string puts its ordinal on the root.
            trie[n].ordinal = k + 1;
        }
    }
    // Failure links, breadth first.
    std::vector<std::uint32_t> queue;
    for (auto& [ch, child] : trie[0].children) {
        trie[child].failure = 0;
        queue.push_back(child);
    }
    // Parents come before children in the queue, so the failure and output links of all shallower
    // nodes are final when a child needs them.
    for (std::size_t q = 0; q < queue.size(); ++q) {
        std::uint32_t r = queue[q];
        for (auto& [ch, child] : trie[r].children) {
            // Starts from the parent's failure node and retreats along failure links until a node
            // has a child for ch, or the root has none. With "she" and "he", the node for "sh"
            // fails to "h", so the node for "she" fails to "he".
            std::uint32_t f = trie[r].failure, link = 0;
            for (;;) {
                bool found = false;
                for (auto& [fc, fchild] : trie[f].children)
                    if (fc == ch) {
                        link = fchild;
                        found = true;
                        break;
                    }
                if (found || f == 0) break;
                f = trie[f].failure;
            }
            trie[child].failure = link;
            // Points at the nearest proper suffix that ends a string, skipping nodes that end
            // none; the search follows this chain to report "he" on reaching "she".
            trie[child].output = trie[link].ordinal ? link : trie[link].output;
            queue.push_back(child);
        }
    }
    // Direct table for steps out of the root on exact bytes, used by searches that do not fold
    // case.
    for (int c = 0; c < 256; ++c) ep->root_child[c] = -1;
    for (auto& [ch, child] : trie[0].children)
        if (ep->root_child[ch] < 0) ep->root_child[ch] = static_cast<std::int32_t>(child);
}

bool same_char(unsigned char a, unsigned char b, bool fold) {
    return a == b || (fold && fold_char(a) == fold_char(b));
}

bool same_text(const unsigned char* p, const std::string& s, bool fold) {
    for (std::size_t k = 0; k < s.size(); ++k)
        if (!same_char(p[k], static_cast<unsigned char>(s[k]), fold)) return false;
    return true;
}

const unsigned char* search_short(const PatternString& ps, const unsigned char* p,
                                  const unsigned char* end, bool fold) {
    std::size_t m = ps.text.size();
    // An empty string matches at the scan start, even when no text is left.
    if (m == 0) return p;
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    const unsigned char* last = end - m;  // last start position
    unsigned char first = static_cast<unsigned char>(ps.text[0]);
    // Folding matters only when the first character is a letter; otherwise memchr can find start
    // positions even in a folded search.
    bool letter = fold && ((first | 32) >= 'a' && (first | 32) <= 'z');
    while (p <= last) {
        if (!letter) {
            // The count covers start positions up to and including last, so a hit leaves room for
            // the whole string.
            const void* hit = std::memchr(p, first, static_cast<std::size_t>(last - p) + 1);
            if (!hit) return nullptr;
            p = static_cast<const unsigned char*>(hit);
        } else {
            unsigned lower = fold_char(first);
            while (p <= last && fold_char(*p) != lower) ++p;
            if (p > last) return nullptr;
        }
        if (same_text(p, ps.text, fold)) return p;
        ++p;
    }
    return nullptr;
}

// The start positions block[0..15] whose first and last bytes are those of
// the string, as 0xff bytes in two words (word 0 holds positions 0-7, the
// lowest position in the lowest byte).
void candidates(const unsigned char* block, std::size_t m, Bytes16 first, Bytes16 final,
                std::uint64_t* words) {
    // Reads 16 bytes from block and 16 from block + m - 1, so the caller must make sure that block
    // + 15 is still a valid start position.
    auto hits = (load16(block) == first) & (load16(block + m - 1) == final);
    std::memcpy(words, &hits, 16);
    // Big-endian words hold the lowest position in the highest byte; swapping lets countr_zero
    // find the leftmost candidate on either kind of machine.
    if constexpr (std::endian::native == std::endian::big) {
        words[0] = __builtin_bswap64(words[0]);
        words[1] = __builtin_bswap64(words[1]);
    }
}

// Whether the bytes between the first and the last of s (m bytes) are
// those at `at`. The strings are short: a loop beats a call.
inline bool same_inner(const unsigned char* at, const unsigned char* s, std::size_t m) {
    for (std::size_t k = 1; k + 1 < m; ++k)
        if (at[k] != s[k]) return false;
    return true;
}

// The first candidate of block (positions from 0 to 15, in order) where the
// whole string s of m bytes is found, or null.
const unsigned char* check_candidates(const unsigned char* block, const std::uint64_t* words,
                                      const unsigned char* s, std::size_t m) {
    for (int w = 0; w < 2; ++w) {
        for (std::uint64_t bits = words[w]; bits; bits &= bits - 1) {
            // The lowest set bit divided by 8 gives the byte within the word: bit 16 of word 1 is
            // byte 2, hence position 8 + 2 = 10.
            const unsigned char* at = block + w * 8 + (std::countr_zero(bits) >> 3);
            if (same_inner(at, s, m)) return at;
        }
    }
    return nullptr;
}

// Leftmost occurrence of s (m >= 2 bytes) in [p, end), or null. Sixteen
// start positions are tested at once on their first and last bytes; the
// candidates are checked in full in order, so the first that passes is the
// leftmost. The records searched are short, so this beats a search that
// builds tables per call.
const unsigned char* find_plain(const unsigned char* p, const unsigned char* end,
                                const unsigned char* s, std::size_t m) {
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    const unsigned char* last = end - m;  // last start position
    // With fewer than 16 start positions a full block would read past end, so they are tried one
    // by one.
    if (last - p < 15) {
        for (; p <= last; ++p)
            if (p[0] == s[0] && p[m - 1] == s[m - 1] && same_inner(p, s, m)) return p;
        return nullptr;
    }
    const Bytes16 first = broadcast16(s[0]), final = broadcast16(s[m - 1]);
    std::uint64_t words[2];
    for (; last - p >= 15; p += 16) {
        candidates(p, m, first, final, words);
        if ((words[0] | words[1]) == 0) continue;
        if (const unsigned char* at = check_candidates(p, words, s, m)) return at;
    }
    if (p > last) return nullptr;
    // The last sixteen start positions, without those already tested.
    const unsigned char* block = last - 15;
    std::size_t tested = static_cast<std::size_t>(p - block);
    candidates(block, m, first, final, words);
    // Masks off the positions that already failed. With 20 start positions the loop tests 0 to 15,
    // block begins at 4 and tested is 12: word 0 is cleared and word 1 keeps its upper four bytes,
    // positions 16 to 19. Here tested lies between 1 and 15, so neither shift reaches 64.
    if (tested >= 8) {
        words[0] = 0;
        words[1] &= ~std::uint64_t{0} << (8 * (tested - 8));
    } else {
        words[0] &= ~std::uint64_t{0} << (8 * tested);
    }
    return check_candidates(block, words, s, m);
}

const unsigned char* search_long(const PatternString& ps, const unsigned char* p,
                                 const unsigned char* end, bool fold) {
    std::size_t m = ps.text.size();
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    if (!fold) return find_plain(p, end, reinterpret_cast<const unsigned char*>(ps.text.data()), m);
    // Quick Search: shift by the skip of the character after the window.
    while (static_cast<std::size_t>(end - p) >= m) {
        if (same_text(p, ps.text, true)) return p;
        // The window touches the end, so there is no following character to read and no later
        // place for the string.
        if (static_cast<std::size_t>(end - p) == m) return nullptr;
        unsigned char next = p[m];
        // The skip table is indexed by the exact bytes of the string, so a folded search looks up
        // both cases of the following character. The smaller shift is taken because the larger
        // could jump over an occurrence.
        std::uint32_t lo = ps.skip[fold_char(next)];
        unsigned up = (next >= 'a' && next <= 'z') ? next - 32u : next;
        std::uint32_t hi = ps.skip[up];
        p += lo < hi ? lo : hi;
    }
    return nullptr;
}

std::uint32_t trie_child(const ExpressionPattern* ep, std::uint32_t n, unsigned char c, bool fold) {
    // The root table compares exact bytes, so a folded search has to go through the child list
    // instead. Both ways return 0 for no child.
    if (n == 0 && !fold)
        return ep->root_child[c] < 0 ? 0 : static_cast<std::uint32_t>(ep->root_child[c]);
    for (const auto& [ch, child] : ep->trie[n].children)
        if (same_char(ch, c, fold)) return child;
    return 0;
}

// Finds the leftmost match, with ties at the same start going to the longest or shortest string as
// asked. On success found_node identifies the string; node 0 then means the empty one.
bool search_keywords(ExpressionPattern* ep, const unsigned char* p, const unsigned char* end,
                     bool longest, bool fold, const unsigned char** found_start,
                     std::uint32_t* found_node) {
    const std::vector<TrieNode>& trie = ep->trie;
    std::uint32_t node = 0, best = 0;
    const unsigned char* best_start = nullptr;
    std::uint32_t best_len = 0;
    // An empty string in the list matches at p straight away. That settles a shortest search; a
    // longest search goes on, as a longer string may begin at the same place.
    if (trie[0].ordinal) {
        best = 0;
        best_start = p;
        if (!longest) {
            *found_start = p;
            *found_node = 0;
            return true;
        }
    }
    bool have = best_start != nullptr;
    for (; p < end; ++p) {
        // With no partial match and nothing found, bytes that start no string can be passed over
        // without touching the trie.
        if (node == 0 && !fold && !have) {
            while (p < end && ep->root_child[*p] < 0) ++p;
            if (p == end) break;
        }
        unsigned char c = *p;
        for (;;) {
            std::uint32_t child = trie_child(ep, node, c, fold);
            if (child) {
                node = child;
                break;
            }
            if (node == 0) break;
            // Falls back to a shorter suffix of what was read and retries the same character; the
            // root ends the retreat.
            node = trie[node].failure;
        }
        // Visits the strings ending at this character, longest first. The root's index of 0 ends
        // the loop, so the empty string is not reported again here.
        for (std::uint32_t n = trie[node].ordinal ? node : trie[node].output; n;
             n = trie[n].output) {
            const unsigned char* start = p - trie[n].depth + 1;
            std::uint32_t len = trie[n].depth;
            if (!have || start < best_start ||
                (start == best_start && (longest ? len > best_len : len < best_len))) {
                have = true;
                best = n;
                best_start = start;
                best_len = len;
            }
        }
        if (have) {
            // Start of the longest prefix still alive; a later match cannot begin before it. With
            // "abcd" and "bc" in the text "abcd", "bc" is found at 1 while the prefix "abc" from 0
            // is alive, so the search goes on and "abcd" wins. A shortest search may also stop
            // when the two starts are equal, since later matches from there are only longer.
            const unsigned char* earliest = p + 1 - trie[node].depth;
            if (earliest > best_start || (!longest && earliest >= best_start)) break;
        }
    }
    if (!have) return false;
    *found_start = best_start;
    *found_node = best;
    return true;
}

}  // namespace

ExpressionPattern::~ExpressionPattern() {
    // The pattern owns this automaton; it is null if none was requested or building it failed.
    delete stream_automaton;
}

// texts and numbers run in parallel, one number per text. Returns a pattern the caller owns, or
// null after reporting an unclosed group.
ExpressionPattern* compile_expression_pattern(const std::vector<std::string>& texts,
                                              const std::vector<std::uint32_t>& numbers) {
    std::unique_ptr<ExpressionPattern> ep(new ExpressionPattern);
    ep->string_count = static_cast<std::uint32_t>(texts.size());
    ep->sources = texts;
    ep->numbers = numbers;
    ep->strings.resize(texts.size());
    ep->tag_records.resize(texts.size());
    ep->group_flags.assign(texts.size(), 0);
    std::vector<std::vector<std::uint32_t>> masks(texts.size(), std::vector<std::uint32_t>(8, 0));
    bool any_groups = false;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        PatternString& ps = ep->strings[k];
        ps.number = numbers[k];
        std::vector<TagRecord>& records = ep->tag_records[k];
        std::vector<std::size_t> open;
        bool balanced = walk_pattern(
            texts[k],
            [&](std::uint8_t id) {
                // Keeps an index instead of a pointer, since records may move as nested groups are
                // added.
                open.push_back(records.size());
                // Positions count decoded characters, so an escape sequence adds one. The length
                // stays 0 until the closing parenthesis fills it in.
                records.push_back({id, static_cast<std::uint32_t>(ps.text.size()), 0});
                // Splits the id into depth (upper three bits) and index; index 1 maps to bit 0, so
                // id 34 sets bit 1 in the mask of depth 1.
                masks[k][id >> 5] |= 1u << ((id & 31) - 1);
                ep->group_flags[k] = 1;
                any_groups = true;
            },
            [&](std::uint8_t) {
                TagRecord& r = records[open.back()];
                r.length = static_cast<std::uint32_t>(ps.text.size()) - r.start;
                open.pop_back();
            },
            [&](unsigned char c) { ps.text.push_back(static_cast<char>(c)); });
        if (!balanced) {
            char message[200];
            format_unbalanced(message, sizeof message, "Expression Pattern",
                              static_cast<std::uint32_t>(k + 1), numbers[k]);
            report_error(7000, message, 4);
            return nullptr;
        }
        std::uint32_t m = static_cast<std::uint32_t>(ps.text.size());
        // Quick Search shifts: a character not in the string moves the window past it, m + 1.
        // Later positions overwrite earlier ones, leaving the smallest shift: in "abca", 'a' is
        // first 4, then 1.
        for (std::uint32_t& s : ps.skip) s = m + 1;
        for (std::uint32_t i = 0; i < m; ++i)
            ps.skip[static_cast<unsigned char>(ps.text[i])] = m - i;
    }
    // Done only after every text has been walked, because the tables point into the record
    // vectors, which must not grow afterwards.
    if (any_groups) {
        ep->tag_tables.resize(texts.size());
        for (std::size_t k = 0; k < texts.size(); ++k) {
            TagTable& t = ep->tag_tables[k];
            t.group_count = static_cast<std::uint8_t>(ep->tag_records[k].size());
            for (int d = 0; d < 8; ++d) t.started[d] = masks[k][static_cast<std::size_t>(d)];
            t.groups = ep->tag_records[k].empty() ? nullptr : ep->tag_records[k].data();
        }
    }
    if (texts.size() > 1) build_trie(ep.get());
    return ep.release();
}

// Scans from scan_start but reports the offset from text. Returns result, or null when nothing
// matches, in which case result has been reset to defaults.
MatchResult* search_pattern_text(ExpressionPattern* ep, const char* text, const char* scan_start,
                                 const char* text_end, bool longest, bool fold_case,
                                 bool record_groups, MatchResult* result) {
    *result = MatchResult{};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(scan_start);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text_end);
    const unsigned char* start = nullptr;
    std::uint32_t index = 0;
    std::uint32_t length = 0;
    // Only lists of two or more strings have a trie, so a lone string takes the direct scans.
    if (ep->string_count == 1) {
        const PatternString& ps = ep->strings[0];
        start = ps.text.size() > 3 ? search_long(ps, p, end, fold_case)
                                   : search_short(ps, p, end, fold_case);
        if (!start) return nullptr;
        length = static_cast<std::uint32_t>(ps.text.size());
        result->accept_value = ps.number;
        result->ordinal = 1;
    } else {
        std::uint32_t node = 0;
        if (!search_keywords(ep, p, end, longest, fold_case, &start, &node)) return nullptr;
        const TrieNode& n = ep->trie[node];
        length = n.depth;
        result->accept_value = n.number;
        result->ordinal = n.ordinal;
        index = n.ordinal ? n.ordinal - 1 : 0;
    }
    result->record_start = text;
    result->match_start = reinterpret_cast<const char*>(start);
    result->offset = static_cast<std::uint32_t>(result->match_start - text);
    result->length = length;
    result->attempt = 1;
    // tag_tables is empty when no text has groups, and the flag leaves out matched strings that
    // have none themselves.
    if (record_groups && !ep->tag_tables.empty() && ep->group_flags[index]) {
        result->groups_valid = true;
        result->tag_table = &ep->tag_tables[index];
    }
    return result;
}

RegexAutomaton* pattern_stream_automaton(ExpressionPattern* ep) {
    // A failed build is remembered too, so it is not attempted again on each call.
    if (ep->stream_automaton || ep->stream_failed) return ep->stream_automaton;
    // The same strings written as an expression whose every character is an
    // octal escape, with the grouping parentheses kept.
    std::vector<std::string> texts;
    for (const std::string& source : ep->sources) {
        std::string out;
        walk_pattern(
            source, [&](std::uint8_t) { out += '('; }, [&](std::uint8_t) { out += ')'; },
            [&](unsigned char c) {
                char buf[6];
                // Escaping every character strips operators of their meaning, and parentheses that
                // walk_pattern took as ordinary characters come out as \050 or \051 instead of
                // groups. The longest output, such as \377, needs five bytes with its terminator.
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            });
        texts.push_back(out);
    }
    ep->stream_automaton = automaton_from_texts(texts, ep->numbers);
    ep->stream_failed = ep->stream_automaton == nullptr;
    return ep->stream_automaton;
}
