// Tests of the regular-expression engine: syntax and pre-processing,
// automaton construction, matching in every mode, expression patterns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "regex/compiled_regex.h"
#include "regex/regex_internal.h"

namespace {

// The lookup hooks installed by SetUp are plain functions with no context argument, so the values
// they read live at file scope. A test fills both maps before it compiles, because the `{name}`
// and `{$n}` forms are resolved through these hooks.
std::map<std::string, std::string> g_vars;
std::map<long, std::string> g_fields;

// The returned pointer refers to text inside the map entry, so it holds only until that entry is
// changed or the map is cleared. An unknown name gives null, and the tests expect `{nosuch}` to
// stay literal text in that case.
const char* test_variable(const char* name) {
    auto it = g_vars.find(name);
    return it == g_vars.end() ? nullptr : it->second.c_str();
}
// Reports a missing name through the return value and leaves `*value` alone. A name that exists
// yields true even if its text is no number, since atol then gives 0. With n set to "2", `{$n}`
// resolves to 2 and so to field 2.
bool test_integer(const char* name, long* value) {
    auto it = g_vars.find(name);
    if (it == g_vars.end()) return false;
    *value = std::atol(it->second.c_str());
    return true;
}
// A negative number reads field 0. An unset field gives an empty string rather than null, unlike
// test_variable.
const char* test_field(long n) {
    auto it = g_fields.find(n < 0 ? 0 : n);
    return it == g_fields.end() ? "" : it->second.c_str();
}

class RegexTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // The maps outlive a single test, so values left by an earlier one would otherwise turn a
        // literal such as `{nosuch}` into an expansion. The hooks are set again for the same
        // reason: they are global state of the engine.
        g_vars.clear();
        g_fields.clear();
        g_regex_lookup.variable_text = test_variable;
        g_regex_lookup.variable_integer = test_integer;
        g_regex_lookup.field_text = test_field;
    }
};

// The zero defaults stand for "no match". Since a failed search leaves them untouched, two failed
// searches also compare as equal in find_in.
struct Found {
    bool ok = false;
    std::uint32_t offset = 0, length = 0, accept = 0;
};

// Searches with and without group recording (the two take different
// paths through the matcher) and checks that they agree.
Found find_in(CompiledRegex* re, const std::string& text, bool longest, bool fold) {
    // Index 0 holds the search without groups, index 1 the one with groups. Each pass gets a fresh
    // MatchResult, so nothing from the first can hide a value the second fails to set.
    Found f[2];
    for (int groups = 0; groups < 2; ++groups) {
        MatchResult r;
        // The text start and the scan start are the same pointer here, so `^` can match at offset
        // 0. ScanStartAfterTextStart covers the case where they differ.
        if (match_text(re, longest, groups == 1, text.data(), text.data(),
                       text.data() + text.size(), fold, &r)) {
            f[groups].ok = true;
            f[groups].offset = r.offset;
            f[groups].length = r.length;
            f[groups].accept = r.accept_value;
        }
    }
    EXPECT_EQ(f[0].ok, f[1].ok) << text;
    EXPECT_EQ(f[0].offset, f[1].offset) << text;
    EXPECT_EQ(f[0].length, f[1].length) << text;
    EXPECT_EQ(f[0].accept, f[1].accept) << text;
    // Either result would do when the checks above pass. When they fail, the caller sees the
    // answer of the group-recording search.
    return f[1];
}

// Found holds plain numbers, so it stays valid after the regex is released. The checks are EXPECT
// plus an early return because gtest's ASSERT macros work only in functions that return void.
Found find(const char* pattern, const std::string& text, bool longest = false, bool fold = false) {
    CompiledRegex* re = compile_string_regex(pattern);
    EXPECT_NE(re, nullptr) << pattern;
    if (!re) return Found{};
    Found f = find_in(re, text, longest, fold);
    release_regex(re);
    return f;
}

// One row reads: pattern, text, longest match, case folding, match expected, then offset and
// length. The last two are ignored in rows that expect no match and are written as 0 there.
struct Case {
    const char* pattern;
    const char* text;
    bool longest;
    bool fold;
    bool ok;
    std::uint32_t offset;
    std::uint32_t length;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Found f = find(c.pattern, c.text, c.longest, c.fold);
        EXPECT_EQ(f.ok, c.ok) << "/" << c.pattern << "/ on \"" << c.text << "\"";
        // Positions are compared only if both sides claim a match; otherwise the check on `ok` has
        // already reported the failure and the numbers would add noise.
        if (f.ok && c.ok) {
            EXPECT_EQ(f.offset, c.offset) << "/" << c.pattern << "/ on \"" << c.text << "\"";
            EXPECT_EQ(f.length, c.length) << "/" << c.pattern << "/ on \"" << c.text << "\"";
        }
    }
}

// Octal escapes take at most three digits, so `\1011` stops after `\101` and gives 'A'. Hex takes
// three as well: `\x414` consumes five characters and keeps the low byte of 0x414, which is 0x14.
// A letter without special meaning stands for itself, and a lone backslash at the end of the text
// is a backslash.
TEST(DecodeEscape, Sequences) {
    struct E {
        const char* text;
        int value;
        int consumed;  // characters of the sequence
    } cases[] = {
        {"a", 'a', 1},      {"\\a", 7, 2},     {"\\b", 8, 2},
        {"\\f", 12, 2},     {"\\n", 10, 2},    {"\\N", 10, 2},
        {"\\r", 13, 2},     {"\\s", 32, 2},    {"\\S", 32, 2},
        {"\\t", 9, 2},      {"\\v", 11, 2},    {"\\101", 'A', 4},
        {"\\1011", 'A', 4}, {"\\7", 7, 2},     {"\\777", 0777 & 255, 4},
        {"\\x41", 'A', 4},  {"\\X41", 'A', 4}, {"\\x414", 0x14, 5},
        {"\\xg", 'x', 2},   {"\\Xg", 'X', 2},  {"\\q", 'q', 2},
        {"\\Q", 'Q', 2},    {"\\.", '.', 2},   {"\\\\", '\\', 2},
        {"\\", '\\', 1},
    };
    for (const E& e : cases) {
        const char* cursor = e.text;
        int value = decode_escape(&cursor);
        EXPECT_EQ(value, e.value) << e.text;
        // decode_escape leaves the cursor on the last character of the sequence, not behind it,
        // hence the + 1. For `\101` the cursor ends at index 3 and the count is 4. A caller has to
        // step on by one itself.
        EXPECT_EQ(cursor - e.text + 1, e.consumed) << e.text;
    }
}

// The leftmost start wins over the order of alternatives. For `abc|b` on "ab", the attempt at 0
// runs out of text before the c, so the next attempt finds b at 1. For `ab*c|b$` on "abb", the
// attempt at 0 lacks a c, the b at 1 is not at the end, and the b at 2 is. With `@`, the text
// after the mark must be present but is not counted: `abc@def` in "xabcdefy" gives length 3.
TEST_F(RegexTest, MatchingRules) {
    run_cases({
        {"ab", "xaby", false, false, true, 1, 2},
        {"abc|b", "ab", false, false, true, 1, 1},
        {"ab*c|b$", "abb", false, false, true, 2, 1},
        {"a+", "baaa", true, false, true, 1, 3},
        {"a+", "baaa", false, false, true, 1, 1},
        {"^a?", "bcd", false, false, true, 0, 0},
        {"x*$", "abc", false, false, true, 3, 0},
        {"abc@def", "xabcdefy", false, false, true, 1, 3},
        {"abc@def", "xabcdex", false, false, false, 0, 0},
        {"[a-c]x", "BX", false, true, true, 0, 2},
        {"abc", "ABC", false, true, true, 0, 3},
        {"abc", "ABC", false, false, false, 0, 0},
        {"a.c", "xAbC", false, true, true, 1, 3},
        {".", "", false, false, false, 0, 0},
        {"..", "", false, false, false, 0, 0},
        {"(a|b)*c", "xxababcd", true, false, true, 2, 5},
        {"(a|b)*c", "xxababcd", false, false, true, 2, 5},
        // An accepting start state alone makes no match; anchors can.
        {"a*", "bbb", true, false, false, 0, 0},
        {"a*", "baab", true, false, true, 1, 2},
        {"b+$", "abbb", true, false, true, 1, 3},
        // A text of one character is literal; anchors alone need more text.
        {"$", "abc", false, false, false, 0, 0},
        {"$", "a$c", false, false, true, 1, 1},
        {"^", "a^c", true, false, true, 1, 1},
        {"($)", "abc", false, false, true, 3, 0},
        {"(^)", "abc", true, false, true, 0, 0},
        {"$|x", "abc", false, false, true, 3, 0},
        // Where every first step accepts, the match is the first character
        // that has one, unless the longest match may go on.
        {"[aeiou]", "xyzzo", true, false, true, 4, 1},
        {"[aeiou]", "xyz", true, false, false, 0, 0},
        {"[A-C]", "xxb", false, true, true, 2, 1},
        {"[^a-z]", "abc1", true, false, true, 3, 1},
        {"[ab]|ab", "xab", true, false, true, 1, 2},
        {"[ab]|ab", "xab", false, false, true, 1, 1},
    });
}

// These rows fix how doubtful syntax is read, so a change to the parser shows up here first. A
// reversed range falls back to its three characters: `[z-a]+` finds "z-a" in "mz-am". `[^]`
// accepts a newline while `.` does not. `\x0414` takes the three hex digits 041, giving 'A', and
// leaves the 4 as a literal, so it covers two characters of "xA4". A `$` followed by a quantifier
// is a literal that can repeat.
TEST_F(RegexTest, SyntaxOfItems) {
    run_cases({
        // One character is always literal; two or more may need an automaton.
        {".", "a", false, false, false, 0, 0},
        {".", "a.b", false, false, true, 1, 1},
        {"*", "a*b", false, false, true, 1, 1},
        {"..", "ab", false, false, true, 0, 2},
        {"..", "a\nb", false, false, false, 0, 0},
        {"\\.", "ab.c", false, false, true, 2, 1},
        {"a\\.b", "axb a.b", false, false, true, 4, 3},
        // Start anchors only as the first item of the expression.
        {"^a|^b", "ab", false, false, true, 0, 1},
        {"^a|^b", "xb", false, false, false, 0, 0},
        {"^a|^b", "x^b", false, false, true, 1, 2},
        {"(^a)", "ab", false, false, true, 0, 1},
        {"(^a)", "ba", false, false, false, 0, 0},
        {"x^", "ax^", false, false, true, 1, 2},
        // End anchors only where nothing but closing parentheses follows.
        {"a$b", "a$b", false, false, true, 0, 3},
        {"a$", "ba", false, false, true, 1, 1},
        {"a$", "ab", false, false, false, 0, 0},
        {"(a$)", "ba", false, false, true, 1, 1},
        {"(a$)", "ab", false, false, false, 0, 0},
        {"a$*", "a$$x", true, false, true, 0, 3},
        {"a$*", "ax", true, false, true, 0, 1},
        // Sets.
        {"[a-c-]+", "x-abcd", true, false, true, 1, 4},
        {"[z-a]+", "mz-am", true, false, true, 1, 3},
        {"[]x", "x]x", false, false, false, 0, 0},
        {"[]]", "a]", false, false, false, 0, 0},
        {"[^]", "\n", false, false, true, 0, 1},
        {"[^]", "", false, false, false, 0, 0},
        {"[!a]b", "abcb", false, false, true, 2, 2},
        {"[\\-]x", "a-x", false, false, true, 1, 2},
        {"[-a]+", "b-a-", true, false, true, 1, 3},
        {"[\\x41-\\x43]+", "zABCD", true, false, true, 1, 3},
        {"[\\]]+", "a]]", true, false, true, 1, 2},
        {"[a-", "xa-", false, false, true, 1, 1},
        // Escapes inside expressions.
        {"\\x0414", "xA4", false, false, true, 1, 2},
        {"\\x414", "x\x14", false, false, true, 1, 1},
        {"\\1011", "xA1", false, false, true, 1, 2},
        {"\\X41", "A", false, false, true, 0, 1},
        {"a\\Sb", "a b", false, false, true, 0, 3},
        {"\\xg", "xg", false, false, true, 0, 2},
        {"a\\", "a\\", false, false, true, 0, 2},
        // Other characters are literal.
        {"a)b", "a)b", false, false, true, 0, 3},
        {"{x}", "{x}", false, false, true, 0, 3},
        {"a/b&c\"d", "a/b&c\"d", false, false, true, 0, 7},
        // Quantifiers follow one another.
        {"a**b", "aab", true, false, true, 0, 3},
        {"a+?b", "b", false, false, true, 0, 1},
        {"(ab)+", "ababx", true, false, true, 0, 4},
        {"(ab)?c", "abc", true, false, true, 0, 3},
        {"(|a)b", "ab", true, false, true, 0, 2},
        {"(|a)b", "b", true, false, true, 0, 1},
        {"a|", "xa", false, false, true, 1, 1},
        {"a|", "x", false, false, false, 0, 0},
    });
}

// With several marks the last one sets the length: `a@b@c` on "abc" gives 2, not 1. Inside
// parentheses the mark is an ordinary character, which is why `(a@b)c` needs a real @ in the text
// and reports all four characters.
TEST_F(RegexTest, MatchEndMark) {
    run_cases({
        {"abc@def", "abcdef", true, false, true, 0, 3},
        {"a@b@c", "abc", false, false, true, 0, 2},
        {"(a@b)c", "a@bc", false, false, true, 0, 4},
        {"x+@y", "xxxy", true, false, true, 0, 3},
    });
}

// A set that begins with `#` ties an opening member to the closing member at the same place in the
// later `#` set. In `[#<"]` and `[#>"]`, `<` pairs with `>` and a quote pairs with a quote, so
// `<abc"` has no match although each end is in its set. In the bracket rows `[` is the second
// opener and needs `]`, the second closer.
TEST_F(RegexTest, PairedSets) {
    run_cases({
        {"[#<\"].*[#>\"]", "x<abc>y", true, false, true, 1, 5},
        {"[#<\"].*[#>\"]", "\"abc\"", true, false, true, 0, 5},
        {"[#<\"].*[#>\"]", "<abc\"", true, false, false, 0, 0},
        {"[#(\\[][^)\\]]*[#)\\]]", "a[bc]", true, false, true, 1, 4},
        {"[#(\\[][^)\\]]*[#)\\]]", "a[bc)", true, false, false, 0, 0},
    });
}

// A range is recognised only with two bounds, a minimum of at least 1 and a maximum not below it.
// `{1}`, `a{1,}`, `a{0,3}` and `a{3,2}` stay literal text, so `a{1,}` matches its own five
// characters. After a quoted string the range repeats what is between the quotes: `"ab"{2,3}`
// matches `"abab"`, six characters with one pair of quotes.
TEST_F(RegexTest, RepetitionRanges) {
    run_cases({
        {"x{2,3}", "x", true, false, false, 0, 0},
        {"x{2,3}", "axxxxb", true, false, true, 1, 3},
        {"x{2,3}", "axxb", true, false, true, 1, 2},
        {"\\t{1,2}", "a\t\t\tb", true, false, true, 1, 2},
        {"[ab]{2,2}", "xabby", true, false, true, 1, 2},
        {"(ab){1,2}", "ababab", true, false, true, 0, 4},
        {"{1}", "x{1}", false, false, true, 1, 3},
        {"a{1,}", "a{1,}", false, false, true, 0, 5},
        {"a{0,3}", "a{0,3}", false, false, true, 0, 6},
        {"a{3,2}", "a{3,2}", false, false, true, 0, 6},
        {"\\.{2,2}", "a.xb", false, false, true, 1, 2},
        {"\\.{2,2}", "ab", false, false, false, 0, 0},
        {"\\\\{2,2}", "a\\\\b", false, false, false, 0, 0},
        {"a\\{2,2}", "a{2,2}", false, false, true, 0, 6},
        {"\"ab\"{2,3}", "\"abab\"", true, false, true, 0, 6},
        {"\"ab\"{2,3}", "\"ababab\"", true, false, true, 0, 8},
        {"((a)b){2,2}", "abab", true, false, true, 0, 4},
        {"x(a|b){2,2}y", "xbay", true, false, true, 0, 4},
    });
}

// A name in braces is replaced by the variable's text and read as an expression. An unknown name
// stays literal, braces included, so `{nosuch}{digit}` covers all nine characters of "{nosuch}7".
// `{$2}` takes field 2 directly, while `{$n}` first reads the variable n as an integer and then
// takes that field: 2 gives "bar". A range after a name repeats the whole expansion, so
// `{word}{1,2}` matches "catcat".
TEST_F(RegexTest, NamedExpressions) {
    g_vars["digit"] = "[0-9]";
    g_vars["word"] = "cat";
    g_vars["n"] = "2";
    g_fields[2] = "bar";
    g_fields[0] = "whole";
    run_cases({
        {"{digit}+", "x2024y", true, false, true, 1, 4},
        {"{nosuch}", "a{nosuch}", false, false, true, 1, 8},
        {"{nosuch}{digit}", "{nosuch}7", false, false, true, 0, 9},
        {"{_z}+", "a \t\n b", true, false, true, 1, 4},
        {"{_i}", "x-17", true, false, true, 1, 3},
        {"{_d}{2,3}", "a12345", true, false, true, 1, 3},
        {"{_g}", "x-1.5e10y", true, false, true, 1, 7},
        {"{_r}", "1.5 2e3", true, false, true, 4, 3},
        {"{_h}+", "xFf09g", true, false, true, 1, 4},
        {"{_q}", "a\\\"b\"", false, false, true, 3, 2},
        {"{_p}+", "ab!?/c", true, false, true, 2, 3},
        {"{_c}", "a\x07", false, false, true, 1, 1},
        {"{$2}", "foobar", false, false, true, 3, 3},
        {"{$n}x", "barx", false, false, true, 0, 4},
        {"{$0}", "a whole", false, false, true, 2, 5},
        {"{word}s?", "cats", true, false, true, 0, 4},
        {"{word}{1,2}", "catcat", true, false, true, 0, 6},
    });
}

// Each of these must give a null result instead of ending the process, as the unbalanced
// parentheses in RegexDeath do. The list holds quantifiers with nothing to repeat, names that
// expand to themselves and would never finish, and sizes that are too large.
TEST_F(RegexTest, NotCompilable) {
    g_vars["self"] = "a{self}";
    g_vars["loop"] = "{loop}";
    std::string long_text(5000, 'a');
    std::string huge_range = "a{1,5000}";
    // The range from 1 to 255 already gives 255 members, and the repeated \x01 makes a 256th entry
    // although it adds no new character. The same set without it must compile, as checked after
    // the loop.
    std::string big_set = "[\\x01-\\xff\\x01]";
    const char* texts[] = {
        "*a",
        "a|*",
        "^*",
        "(*a)",
        "{self}",
        "{loop}",
        long_text.c_str(),
        huge_range.c_str(),
        big_set.c_str(),
    };
    for (const char* t : texts) {
        CompiledRegex* re = compile_string_regex(t);
        // Only the first 40 characters go into the message, since one of the patterns is 5000
        // characters long.
        EXPECT_EQ(re, nullptr) << std::string(t).substr(0, 40);
        // On the expected path `re` is null here, so these tests rely on release_regex accepting
        // null.
        release_regex(re);
    }
    CompiledRegex* ok = compile_string_regex("[\\x01-\\xff]");
    EXPECT_NE(ok, nullptr);
    release_regex(ok);
}

// EXPECT_EXIT runs the call in a child process and checks both the exit code and the error output.
// That is needed because an unbalanced parenthesis ends the program instead of returning null. The
// two single patterns differ in wording: one with an operator is reported as a Regular Expression,
// one of plain characters as an Expression Pattern.
TEST(RegexDeath, UnbalancedParenthesis) {
    EXPECT_EXIT(compile_string_regex("(a*"), ::testing::ExitedWithCode(4),
                "Unbalanced Parenthesis in Regular Expression.\nSequence Number:      1, "
                "Expression Number:      1.");
    EXPECT_EXIT(compile_string_regex("(ab"), ::testing::ExitedWithCode(4),
                "Unbalanced Parenthesis in Expression Pattern.\nSequence Number:      1, "
                "Expression Number:      1.");
    const char* list[] = {"x", "y(z|w"};
    // The sequence number is the 1-based place in the list, while the expression number comes from
    // this array. The broken second entry is therefore reported as sequence 2, number 9. For a
    // single pattern both are 1.
    std::uint32_t numbers[] = {5, 9};
    EXPECT_EXIT(compile_text_list(list, numbers, 2), ::testing::ExitedWithCode(4),
                "Sequence Number:      2, Expression Number:      9.");
}

// Passing no number array makes the accept values the 1-based positions in the list, and the
// expected values in the callers count on that.
Found find_list(std::vector<const char*> texts, const std::string& text, bool longest = false,
                bool fold = false) {
    CompiledRegex* re =
        compile_text_list(texts.data(), nullptr, static_cast<std::uint32_t>(texts.size()));
    EXPECT_NE(re, nullptr);
    if (!re) return Found{};
    Found f = find_in(re, text, longest, fold);
    release_regex(re);
    return f;
}

// The leftmost start is decided first, so with `b` and `a.*` on "xab" the second entry wins at 1
// before the b at 2 is considered. When two entries match the same characters, the more specific
// one is expected: `ab` beats `a.`, and `if` beats `[a-z]+`, although each comes second. Equal
// texts, and sets that merely overlap such as `[ab]` and `[bc]` on a b, go to the earlier entry.
TEST_F(RegexTest, ListsAndAcceptValues) {
    struct L {
        std::vector<const char*> texts;
        const char* text;
        bool longest;
        std::uint32_t accept;
        std::uint32_t offset;
        std::uint32_t length;
    } cases[] = {
        {{"x.", "xa"}, "xa", false, 2, 0, 2},
        {{"x.", "xa"}, "xb", false, 1, 0, 2},
        {{"ab", "ab"}, "ab", false, 1, 0, 2},
        {{"a.", "ab"}, "ab", false, 2, 0, 2},
        {{"[a-z]+", "if"}, "if", true, 2, 0, 2},
        {{"b", "a.*"}, "xab", true, 2, 1, 2},
        {{"cat", "dog"}, "hotdog", false, 2, 3, 3},
        {{"abcd", "bc"}, "abce", false, 2, 1, 2},
        {{"abx", "bc"}, "abc", false, 2, 1, 2},
        {{"ab", "abcd"}, "abcdx", true, 2, 0, 4},
        {{"ab", "abcd"}, "abcdx", false, 1, 0, 2},
        {{"she", "he", "hers"}, "ushers", true, 1, 1, 3},
        {{"she", "he", "hers"}, "uhers", true, 3, 1, 4},
        {{"she", "he", "hers"}, "uhers", false, 2, 1, 2},
        {{"[ab]", "[bc]"}, "xb", true, 1, 1, 1},
        {{"[ab]", "[bc]"}, "xc", true, 2, 1, 1},
        {{"[ab]", "ab"}, "ab", true, 2, 0, 2},
        {{"[ab]", "ab"}, "ab", false, 1, 0, 1},
    };
    for (const L& c : cases) {
        Found f = find_list(c.texts, c.text, c.longest);
        // Stops the test at the first row without a match, because accept value, offset and length
        // would all be zero and say nothing.
        ASSERT_TRUE(f.ok) << c.text;
        EXPECT_EQ(f.accept, c.accept) << c.text;
        EXPECT_EQ(f.offset, c.offset) << c.text;
        EXPECT_EQ(f.length, c.length) << c.text;
    }
}

// When one character belongs to several sets, the automaton must keep what can follow each of
// them. In `[a-z]x|[a-c]y` the b of "by" fits both sets, and dropping the second would lose the
// match. In the three-way row k is in all the sets, and only the last one allows the z. The "by"
// row against `[a-m]x|[h-z]y` is the counter-check: b is only in the first set, which needs an x.
TEST_F(RegexTest, SetOrderAndOverlaps) {
    run_cases({
        {"[a-z]x|[a-c]y", "by", false, false, true, 0, 2},
        {"[^a]x|[^ab]y", "cy", false, false, true, 0, 2},
        {"a\\nb|a.c", "a\nc", false, false, false, 0, 0},
        // Overlapping tests that are neither nested nor disjoint keep both continuations.
        {"[a-m]x|[h-z]y", "ky", false, false, true, 0, 2},
        {"[a-m]x|[h-z]y", "hx", false, false, true, 0, 2},
        {"[a-m]x|[h-z]y", "bx", false, false, true, 0, 2},
        {"[a-m]x|[h-z]y", "by", false, false, false, 0, 0},
        {"[^a]x|[^b]y", "cy", false, false, true, 0, 2},
        {"[^a]x|[^b]y", "cx", false, false, true, 0, 2},
        {"[^a]x|.y", "by", false, false, true, 0, 2},
        {"[\\na]x|.y", "ay", false, false, true, 0, 2},
        {"[a-m]+[h-z]+q", "abhijq", true, false, true, 0, 6},
        {"[a-m]x|[h-z]y|[j-k]z", "kz", false, false, true, 0, 2},
    });
}

TEST_F(RegexTest, AutomatonShape) {
    struct A {
        const char* text;
        // True only if a match can begin nowhere but at the start of the text. One alternative
        // without that limit is enough to make it false, as in `(^a)|b`. The empty expression
        // counts as anchored too.
        bool anchored;
    } cases[] = {{"", true}, {"^abc", true}, {"(^a)|b", false}, {"abc|^d", false}, {"a.", false}};
    for (const A& a : cases) {
        CompiledRegex* re = compile_string_regex(a.text);
        ASSERT_NE(re, nullptr) << a.text;
        ASSERT_EQ(re->kind, REGEX_AUTOMATON) << a.text;
        EXPECT_EQ(re->automaton->anchored, a.anchored) << a.text;
        release_regex(re);
    }
    CompiledRegex* plain = compile_string_regex("a.b*");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->automaton->has_groups);
    // Without any group there are no tag tables at all, not a table with a count of zero.
    EXPECT_TRUE(plain->automaton->tag_tables.empty());
    release_regex(plain);
    const char* two[] = {"(a).", "b"};
    CompiledRegex* re = compile_text_list(two, nullptr, 2);
    ASSERT_NE(re, nullptr);
    // One group anywhere in the list gives a table to each entry, in list order. The entry `b`
    // gets one too, with a group count of 0, so tables can be indexed by entry.
    ASSERT_EQ(re->automaton->tag_tables.size(), 2u);
    EXPECT_EQ(re->automaton->tag_tables[0].group_count, 1);
    EXPECT_EQ(re->automaton->tag_tables[1].group_count, 0);
    release_regex(re);
}

// The empty expression is anchored, as AutomatonShape shows. It matches an empty text with length
// 0 and has no match in "a", not even an empty one at the start.
TEST_F(RegexTest, EmptyExpression) {
    run_cases({
        {"", "", false, false, true, 0, 0},
        {"", "a", false, false, false, 0, 0},
    });
}

// Names a group by nesting depth and by its number among the groups of that depth, both counted
// from 1 in pattern order. Depth 0 is the whole match. If `present` is false, group_position must
// return null and the positions are ignored.
struct G {
    int depth, index;
    bool present;
    std::uint32_t offset, length;
};

// Offsets in the expected list count from the start of the match, not of the text. `(ab)c` on
// "xabc" therefore puts its group at 0 although it sits at index 1 of the text.
void check_groups(const char* pattern, const char* text, bool longest, std::vector<G> groups) {
    CompiledRegex* re = compile_string_regex(pattern);
    ASSERT_NE(re, nullptr) << pattern;
    MatchResult r;
    // Group recording has to be requested (third argument) for the positions read below to be
    // filled in.
    ASSERT_TRUE(match_string(re, longest, true, text, text, false, &r)) << pattern;
    for (const G& g : groups) {
        const GroupPosition* p = group_position(&r, g.depth, g.index);
        EXPECT_EQ(p != nullptr, g.present) << pattern << " " << g.depth << "." << g.index;
        if (p && g.present) {
            // The base pointer must be the match start, since the offset next to it is relative to
            // that.
            EXPECT_EQ(p->base, r.match_start);
            EXPECT_EQ(p->offset, g.offset) << pattern << " " << g.depth << "." << g.index;
            EXPECT_EQ(p->length, g.length) << pattern << " " << g.depth << "." << g.index;
        }
    }
    release_regex(re);
}

// Groups inside and around long ranges: the group ends that the walks after
// each optional copy meet are worked out once and shared, and must come out
// as a walk from each copy would find them.
TEST_F(RegexTest, GroupsAroundLongRanges) {
    // The match covers the whole of "xbbbbc", and the group takes in all copies of b that were
    // used, so it begins at 1 and has length 4. In the nested pattern below, group 1.1 is "abbc",
    // 2.1 is "bb" and 1.2 is "dd".
    check_groups("x(b{1,900})c", "xbbbbc", true, {{1, 1, true, 1, 4}});
    check_groups("(a(b{1,300})c)(d{1,200})", "abbcdd", true,
                 {{1, 1, true, 0, 4}, {2, 1, true, 1, 2}, {1, 2, true, 4, 2}});
    check_groups("((b?){1,40})c", "bbbc", true, {{1, 1, true, 0, 3}});
}

// A list whose automaton would pass the state bound is refused (the caller
// reports 4030) instead of being built.
TEST_F(RegexTest, AutomatonPastTheBoundIsRefused) {
    // To decide this pattern in one pass, an automaton must remember for each of the last 17
    // characters whether it was an a, which gives 2^17 = 131072 combinations. The variant with
    // {8,8} needs 2^9 = 512 and must still compile, so the two patterns bracket the bound.
    EXPECT_EQ(compile_string_regex("(a|b)*a(a|b){16,16}"), nullptr);
    CompiledRegex* smaller = compile_string_regex("(a|b)*a(a|b){8,8}");
    EXPECT_NE(smaller, nullptr);
    release_regex(smaller);
}

// Numbers restart at each depth: in `(a(b)c)(d)` the groups are 1.1 "abc", 2.1 "b" and 1.2 "d",
// and there is no 2.2.
TEST_F(RegexTest, GroupPositions) {
    check_groups("(a(b)c)(d)", "abcd", true,
                 {{1, 1, true, 0, 3}, {2, 1, true, 1, 1}, {1, 2, true, 3, 1}, {2, 2, false, 0, 0}});
    // A group under `+` gives one position that spans all its repetitions, here "aba", not just
    // the last one. Ranges behave differently; see LongRepetitionRanges.
    check_groups("(a|b)+c", "abac", true, {{1, 1, true, 0, 3}});
    // A group that matched nothing is reported as missing, not as a position of length 0.
    check_groups("x(a*)y", "xy", true, {{1, 1, false, 0, 0}, {0, 0, true, 0, 2}});
    // At depth 0 the index plays no part, so 0.5 gives the whole match just as 0.0 does.
    check_groups("ab.", "zabc", true, {{3, 1, false, 0, 0}, {0, 5, true, 0, 3}});
    check_groups("x(yz|y)w", "xyw", true, {{1, 1, true, 1, 1}});
    check_groups("(ab)c", "xabc", true, {{1, 1, true, 0, 2}});
    // Groups are recorded down to depth seven. The eighth pair still takes part in the match, but
    // asking for its position gives null.
    check_groups("((((((((a+))))))))b", "ab", true, {{7, 1, true, 0, 1}, {8, 1, false, 0, 0}});
    // Plain strings open at most seven groups; a further parenthesis is text.
    check_groups("((((((((a))))))))b", "x(a)b", true, {{7, 1, true, 0, 2}, {0, 0, true, 0, 4}});
    // Escaped parentheses are characters of the text and open no group.
    check_groups("\\(ab\\)", "(ab)", true, {{1, 1, false, 0, 0}, {0, 0, true, 0, 4}});
}

// Long ranges expand into hundreds of optional copies, one state per count.
TEST_F(RegexTest, LongRepetitionRanges) {
    // Both runs are longer than the 999 copies the patterns allow, so the upper bound is what
    // stops the match.
    std::string many_a(1200, 'a'), many_b(1100, 'b');
    struct Hit {
        std::string text;
        bool ok;
        std::uint32_t offset, length;
    };
    struct S {
        const char* pattern;
        // The expected count is one start state plus one state per copy: 1 + 999 = 1000 for one
        // range, and 1 + 999 + 999 = 1999 for two in a row. A higher number means that equal
        // states are no longer merged or that the expansion changed.
        std::size_t states;
        std::vector<Hit> hits;
    } shapes[] = {
        {"a{1,999}", 1000, {{"xaaay", true, 1, 3}, {"xyz", false, 0, 0}, {many_a, true, 0, 999}}},
        {"a{1,999}b{1,999}",
         1999,
         {{"xaabbby", true, 1, 5},
          {"aaaa", false, 0, 0},
          {"bbbb", false, 0, 0},
          {many_a + many_b, true, 201, 1998}}},
    };
    // In the last text 1200 a's come before 1100 b's. A match has to reach the b's within 999 a's,
    // so the first start that works is 1200 - 999 = 201, and the length is 999 + 999 = 1998.
    // Earlier starts fail after a long walk.
    for (const S& s : shapes) {
        CompiledRegex* re = compile_string_regex(s.pattern);
        ASSERT_NE(re, nullptr) << s.pattern;
        ASSERT_EQ(re->kind, REGEX_AUTOMATON) << s.pattern;
        EXPECT_EQ(re->automaton->states.size(), s.states) << s.pattern;
        for (const Hit& h : s.hits) {
            Found f = find_in(re, h.text, true, false);
            // Prints the size instead of the text, which can be 2300 characters long.
            EXPECT_EQ(f.ok, h.ok) << s.pattern << " on " << h.text.size() << " bytes";
            if (!f.ok || !h.ok) continue;
            EXPECT_EQ(f.offset, h.offset) << s.pattern << " on " << h.text.size() << " bytes";
            EXPECT_EQ(f.length, h.length) << s.pattern << " on " << h.text.size() << " bytes";
        }
        release_regex(re);
    }
    // Each copy made by a range has its own group number, unlike a group under `+`. The match
    // starts at the x at index 1 and uses three copies: "xy" at 0, "x" at 2 and "xy" at 3. The
    // inner group is numbered by its copy, so 2.2 is missing because the second copy has no y,
    // while 2.3 is still the y of the third. Copy 4 was not used.
    check_groups("(x(y)?){1,300}z", "axyxxyz", true,
                 {{1, 1, true, 0, 2},
                  {1, 2, true, 2, 1},
                  {1, 3, true, 3, 2},
                  {1, 4, false, 0, 0},
                  {2, 1, true, 1, 1},
                  {2, 2, false, 0, 0},
                  {2, 3, true, 4, 1}});
}

// Plain text avoids the automaton. One string of three characters uses the short matcher, one of
// four the long matcher, and a list of plain strings the keyword matcher. A single operator in any
// entry puts the whole list on the automaton, as with `x` and `a*`.
TEST_F(RegexTest, ExpressionPatternKinds) {
    struct K {
        std::vector<const char*> texts;
        std::uint32_t kind;
    } cases[] = {
        {{"abc"}, MATCHER_SHORT},         {{"abcd"}, MATCHER_LONG},
        {{"a", "b"}, MATCHER_KEYWORDS},   {{"a.c"}, MATCHER_AUTOMATON},
        {{"x", "a*"}, MATCHER_AUTOMATON}, {{"\\."}, MATCHER_SHORT},
    };
    for (const K& k : cases) {
        CompiledRegex* re =
            compile_text_list(k.texts.data(), nullptr, static_cast<std::uint32_t>(k.texts.size()));
        ASSERT_NE(re, nullptr);
        EXPECT_EQ(re->matcher_kind, k.kind) << k.texts[0];
        release_regex(re);
    }
}

// All of these patterns are plain text, so the rows exercise the string matchers and not the
// automaton. `xyz` in "xyxyz" checks that a false start at 0 does not skip the true one at 2. A
// text of 21 characters has 18 possible starts for `abcd`; with blocks of sixteen, the last block
// has to cover starts 2 to 17 to reach the final one.
TEST_F(RegexTest, ExpressionPatternSearches) {
    run_cases({
        {"abcd", "xabcd", false, false, true, 1, 4},
        {"abcd", "xabc", false, false, false, 0, 0},
        {"(ab)c", "xabc", false, false, true, 1, 3},
        {"\\(ab\\)", "(ab)", false, false, true, 0, 4},
        {"Hello", "say HELLO", false, true, true, 4, 5},
        {"Hello", "say HELLO", false, false, false, 0, 0},
        {"ab", "xAB", false, true, true, 1, 2},
        {"a", "bbbba", false, false, true, 4, 1},
        {"xyz", "xyxyz", false, false, true, 2, 3},
        {"needle", "haystack with a needle in it", false, false, true, 16, 6},
        {"NEEDLE", "haystack with a needle", false, true, true, 16, 6},
        // Longer texts are scanned sixteen start positions at a time, the
        // last ones in a block that overlaps positions already tested.
        {"abcd", "xxxxxxxxxxxxxxxxxabcd", false, false, true, 17, 4},
        {"abcd", "xxxxxxxxxxxxxxxxabcdx", false, false, true, 16, 4},
        {"abcd", "abxdaaaaaaaaaaaadabcdxxxxxxxxxxxxxxxxxxxxabcd", false, false, true, 17, 4},
        {"abcd", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxabcd", false, false, true, 31, 4},
        {"abcd", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxabc", false, false, false, 0, 0},
    });
    // A folded search through a keyword list must still report which entry matched, here the
    // first.
    Found f = find_list({"ABC", "xyz"}, "--abc", false, true);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.offset, 2u);
    EXPECT_EQ(f.accept, 1u);
}

TEST_F(RegexTest, ScanStartAfterTextStart) {
    CompiledRegex* re = compile_string_regex("^a");
    ASSERT_NE(re, nullptr);
    const char* text = "aaa";
    MatchResult r;
    EXPECT_TRUE(match_string(re, true, false, text, text, false, &r));
    // `^` refers to the start of the text, not to where the scan begins. The a at index 1 is
    // therefore no match although the scan starts right on it.
    EXPECT_FALSE(match_string(re, true, false, text, text + 1, false, &r));
    release_regex(re);
    CompiledRegex* b = compile_string_regex("b+");
    ASSERT_NE(b, nullptr);
    const char* t2 = "bxbb";
    // The b at index 0 lies before the scan start and must be ignored. The reported offset still
    // counts from the text start, so it is 2 and not 1.
    ASSERT_TRUE(match_string(b, true, false, t2, t2 + 1, false, &r));
    EXPECT_EQ(r.offset, 2u);
    EXPECT_EQ(r.length, 2u);
    release_regex(b);
    // A pattern that matches exactly one character is tested apart from `b+`, because it has to
    // respect the same scan start and the same offset base.
    CompiledRegex* one = compile_string_regex("[ab]");
    ASSERT_NE(one, nullptr);
    ASSERT_TRUE(match_string(one, true, false, t2, t2 + 1, false, &r));
    EXPECT_EQ(r.offset, 2u);
    EXPECT_EQ(r.length, 1u);
    // The scan starts on the terminating zero, so no character is left to match.
    EXPECT_FALSE(match_string(one, true, false, t2, t2 + 4, false, &r));
    release_regex(one);
}

// A text that holds none of the strings every match must contain is passed
// over without a search; the strings are looked for sixteen places at a
// time, so they are placed at every distance from the end of texts longer
// and shorter than a block, and next to near misses.
TEST_F(RegexTest, RequiredStringsAnywhereInText) {
    const char* pattern = "[0-9][0-9]\\.[0-9]+ (warn|fatal)";
    for (const char* tail : {"12.5 warn", "12.5 fatal"}) {
        // Pads from 0 to 39 move the tail through more than two blocks of sixteen, so the required
        // string falls at each position within a block and also across a block edge.
        for (std::size_t pad = 0; pad < 40; ++pad) {
            std::string text = std::string(pad, 'x') + tail;
            Found f = find(pattern, text);
            EXPECT_TRUE(f.ok) << text;
            EXPECT_EQ(f.offset, pad) << text;
            // One more character at the end shifts the string's distance from the end without
            // moving its start.
            EXPECT_TRUE(find(pattern, text + "z").ok) << text;
            // "wern" and "fata" each differ from a required string in a single character or lack
            // its last one, so a test of only some characters would let them through.
            EXPECT_FALSE(find(pattern, std::string(pad, 'x') + "12.5 wern").ok) << pad;
            EXPECT_FALSE(find(pattern, std::string(pad, 'x') + "12.5 fata").ok) << pad;
        }
    }
    run_cases({
        {"ab(cd|ef)g", "xxxxxxxxxxxxxxxxxxxxxxxxabefg", false, false, true, 24, 5},
        {"ab(cd|ef)g", "xxxxxxxxxxxxxxxxxxxxxxxxabefh", false, false, false, 0, 0},
        {"x[0-9]+yz", "x1yx22yz", false, false, true, 3, 5},
        {"WARN [0-9]", "a warn 1", false, true, true, 2, 6},
        {"a\\.b", "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.b", false, false, true, 30, 3},
        {"(a|b)c", "xxxxxxxxxxxxxxxxxxxxbc", false, false, true, 20, 2},
    });
}

// A match may begin a few characters before the string every match holds;
// the search must still report where it begins, also after earlier copies
// of that string that belong to no match.
TEST_F(RegexTest, MatchStartsBeforeRequiredString) {
    // Longer than one block of sixteen, so the required string is not found in the first block.
    const std::string pad(24, 'x');
    struct Lead {
        const char* pattern;
        std::string text;
        bool longest;
        // Counts from the start of the whole text. Where an earlier copy precedes the padding this
        // is 3 + 24 = 27.
        std::uint32_t offset;
        std::uint32_t length;
    };
    // In "bzabc" after the padding, "abc" stands at 26 but the match begins at 24. In "cababc" the
    // optional c, a and b put the start three characters ahead of the string. In the rows with a
    // stray copy in front, that copy has no valid lead-in and must not end the search.
    for (const Lead& c : std::vector<Lead>{
             {"b.?abc", pad + "bzabc", false, 24, 5},
             {"b.?abc", "abc" + pad + "bqabc", true, 27, 5},
             {"c?a?b?abc", pad + "cababc", false, 24, 6},
             {"c?a?b?abc", pad + "cababc", true, 24, 6},
             {"(ab|cd)xy", pad + "cdxy", false, 24, 4},
             {"z[0-9]ab", "xab" + pad + "z1ab", false, 27, 4},
             {"[ab][cd]xyz", pad + "bdxyz" + pad, false, 24, 5},
         }) {
        // Going through find compiles the pattern afresh for each row, so no row profits from what
        // an earlier search built.
        Found f = find(c.pattern, c.text, c.longest);
        EXPECT_TRUE(f.ok) << c.pattern << " on " << c.text;
        EXPECT_EQ(f.offset, c.offset) << c.pattern << " on " << c.text;
        EXPECT_EQ(f.length, c.length) << c.pattern << " on " << c.text;
    }
}

// String searches first pass over the text with the sets of states the
// attempts can be in, built as texts need them and kept per regex; answers
// must not depend on what earlier searches left there.
TEST_F(RegexTest, RepeatedSearchesKeepAnswers) {
    // Start and end anchors: the first set differs at the start of the text
    // and where the scan starts at its end.
    CompiledRegex* re = compile_string_regex("^a|b$|c");
    ASSERT_NE(re, nullptr);
    // The a at index 1 is not at the start of the text, so only the b at index 2, which is at the
    // end, can match.
    const char* text = "xab";
    struct S {
        std::size_t scan;
        bool ok;
        // Scan start 0 comes again after the scan that starts at the end of the text. If the sets
        // built for one kind of start were used for another, the repeated search would give a
        // different offset.
        std::uint32_t offset;
    } order[] = {{0, true, 2}, {1, true, 2}, {3, false, 0}, {0, true, 2}, {2, true, 2}};
    MatchResult r;
    for (const S& s : order) {
        bool ok = match_string(re, false, false, text, text + s.scan, false, &r) != nullptr;
        EXPECT_EQ(ok, s.ok) << s.scan;
        if (ok && s.ok) {
            EXPECT_EQ(r.offset, s.offset) << s.scan;
        }
    }
    // The same regex now gets a text where `^a` does match. From scan start 1 that alternative is
    // out, and b at the end gives offset 1.
    const char* two = "ab";
    ASSERT_TRUE(match_string(re, false, false, two, two, false, &r));
    EXPECT_EQ(r.offset, 0u);
    ASSERT_TRUE(match_string(re, false, false, two, two + 1, false, &r));
    EXPECT_EQ(r.offset, 1u);
    release_regex(re);

    // With and without case folding, one after the other on one regex.
    CompiledRegex* word = compile_string_regex("n[a-z]*dle");
    ASSERT_NE(word, nullptr);
    // The folded search takes the leftmost word at 2; the exact one must pass over it and find the
    // lower-case word at 14. Sets built under one setting would give the wrong word under the
    // other.
    const std::string mixed = "a NeeDle or a needle";
    // The second round runs when both kinds of sets already exist, so it tests reuse and not
    // construction.
    for (int round = 0; round < 2; ++round) {
        Found folded = find_in(word, mixed, true, true);
        EXPECT_TRUE(folded.ok && folded.offset == 2 && folded.length == 6);
        Found exact = find_in(word, mixed, true, false);
        EXPECT_TRUE(exact.ok && exact.offset == 14 && exact.length == 6);
    }
    release_regex(word);

    // A text that calls for more sets than are kept: the answer stays that of
    // the leftmost attempt (the eleventh character before "x" decides).
    CompiledRegex* many = compile_string_regex("[ab]*a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]x");
    ASSERT_NE(many, nullptr);
    std::string ab;
    // A fixed seed gives the same text on each run. The multiplication wraps modulo 2^32, which is
    // defined for unsigned values.
    std::uint32_t seed = 7;
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bit 16, because the low bits of such a generator repeat after very short periods
        // and would give a regular text with few different sets.
        ab += (seed >> 16) & 1 ? 'a' : 'b';
    }
    for (int round = 0; round < 2; ++round) {
        // Without an x no start can succeed, yet the search has to go through the whole text and
        // meets a great many different sets on the way.
        EXPECT_FALSE(find_in(many, ab, true, false).ok);
        for (char decisive : {'a', 'b'}) {
            std::string text = ab;
            // This index is followed by ten more characters and then the x, so it is exactly where
            // the pattern demands an a. With 'b' there is no match from any start.
            text[text.size() - 11] = decisive;
            text += "xa";
            Found f = find_in(many, text, false, false);
            EXPECT_EQ(f.ok, decisive == 'a');
            if (f.ok) {
                // The leading `[ab]*` lets the first attempt reach the x, so the match starts at 0
                // and covers all 6000 characters plus the x. The a appended after it stays
                // outside.
                EXPECT_TRUE(f.offset == 0 && f.length == ab.size() + 1);
            }
        }
    }
    release_regex(many);
}

// An input of records separated by newlines, for the record modes.
struct LineInput {
    // The RegexInput points into this copy and back to the object itself, so a LineInput must stay
    // where it was built and must not be copied.
    std::string data;
    RegexInput in;
    std::size_t pos = 0;

    explicit LineInput(const std::string& text) : data(text) {
        char* b = data.data();
        in.buffer_start = in.read_position = in.record_start = in.record_end = b;
        in.data_end = in.buffer_limit = b + data.size();
        in.next_record = next;
        in.find_separator = locate;
        in.owner = this;
        in.record_start = in.record_end = b;
        // An empty record of zero length at the start of the data makes the first call to next
        // step to the first real record. With any other separator length it would skip characters.
        in.separator_length = 0;
        next(&in);
        // next moves only the record pointers, so the read position has to be brought to the first
        // record by hand.
        in.read_position = in.record_start;
    }
    // Sets the end of the record that begins at record_start. The last record may lack a newline;
    // it then ends with the data and has separator length 0, so the following next sees the end.
    static void locate(RegexInput* in) {
        char* nl = static_cast<char*>(std::memchr(
            in->record_start, '\n', static_cast<std::size_t>(in->data_end - in->record_start)));
        in->record_end = nl ? nl : in->data_end;
        in->separator_length = nl ? 1 : 0;
    }
    static bool next(RegexInput* in) {
        // Steps over the separator of the current record. A newline at the very end of the data
        // does not produce a further empty record, because the start then equals data_end.
        char* start = in->record_end + in->separator_length;
        if (start >= in->data_end) {
            in->at_end = true;
            return false;
        }
        in->record_start = start;
        locate(in);
        // Counts from 1 for the first record, and the attempt numbers expected in RecordModes are
        // these values.
        ++in->record_counter;
        return true;
    }
};

// In MODE_RECORD each record is searched alone, so `^` and `$` hold at its edges and `a\nb` cannot
// match. In MODE_SPAN a match may run across newlines. The offset counts from the record in which
// the match begins: `c\nd` on "ab\nxc\nd" is record 2, offset 1, length 3.
TEST_F(RegexTest, RecordModes) {
    struct R {
        const char* pattern;
        const char* text;
        int mode;
        bool ok;
        std::uint32_t record;  // record counter of the attempt
        std::uint32_t offset;
        std::uint32_t length;
    } cases[] = {
        {"a\\nb", "xa\nbx\n", MODE_RECORD, false, 0, 0, 0},
        {"a\\nb", "xa\nbx\n", MODE_SPAN, true, 1, 1, 3},
        {"b.*", "aa\nab\n", MODE_RECORD, true, 2, 1, 1},
        {"^b", "ab\nbc\n", MODE_RECORD, true, 2, 0, 1},
        {"^c", "ab\nbc\n", MODE_RECORD, false, 0, 0, 0},
        {"b$", "ba\nab\n", MODE_RECORD, true, 2, 1, 1},
        {"cd", "ab\nxcd\n", MODE_RECORD, true, 2, 1, 2},
        {"cd", "ab\nxc\nd", MODE_SPAN, false, 0, 0, 0},
        {"c\\nd", "ab\nxc\nd", MODE_SPAN, true, 2, 1, 3},
        {"abc|b", "xab\n", MODE_SPAN, true, 1, 2, 1},
        {"x+", "ab\ncd\nxxx", MODE_RECORD, true, 3, 0, 3},
    };
    for (const R& c : cases) {
        CompiledRegex* re = compile_string_regex(c.pattern);
        ASSERT_NE(re, nullptr);
        LineInput input(c.text);
        MatchRequest rq;
        rq.regex = re;
        rq.longest = true;
        rq.mode = c.mode;
        MatchResult r;
        // A null return means no match; otherwise the numbers are read from `r`.
        MatchResult* got = match_entry(&input.in, &rq, &r);
        EXPECT_EQ(got != nullptr, c.ok) << c.pattern << " on " << c.text;
        if (got && c.ok) {
            EXPECT_EQ(r.attempt, c.record) << c.pattern;
            EXPECT_EQ(r.offset, c.offset) << c.pattern;
            EXPECT_EQ(r.length, c.length) << c.pattern;
        }
        release_regex(re);
    }
}

struct StreamInput {
    std::string source;
    std::size_t next = 0;
    // Deliberately small, so that a source of a hundred characters does not fit.
    char buffer[64];
    RegexInput in;

    StreamInput(const std::string& s, bool keyboard) : source(s) {
        // All pointers start at the front of the buffer, which marks it as empty. The characters
        // arrive one by one through read.
        in.buffer_start = in.read_position = in.record_start = in.record_end = in.data_end = buffer;
        in.buffer_limit = buffer + sizeof buffer;
        in.read_char = read;
        in.owner = this;
        in.keyboard = keyboard;
    }
    static int read(RegexInput* in) {
        StreamInput* self = static_cast<StreamInput*>(in->owner);
        // Zero signals the end of the source, but a zero byte inside the source gives the same
        // value. The keyboard flag decides how it is taken.
        if (self->next >= self->source.size()) return 0;
        // The cast keeps bytes from 0x80 upwards positive, so none of them can look like a
        // negative result.
        return static_cast<unsigned char>(self->source[self->next++]);
    }
};

// From a keyboard a zero character is dropped: in "a\0b\nc" the newline is reported at offset 2,
// not 3. From other input the zero ends the stream and nothing is found. `\r\n` on "x\r\r\ny"
// needs a second attempt from the second \r, and `abc|b` on "xab" must fall back to the b when the
// source ends inside "abc". In the last row the x lies beyond the buffer's 64 characters, and no
// match is expected.
TEST_F(RegexTest, CharacterStream) {
    struct S {
        const char* pattern;
        std::string source;
        bool keyboard;
        bool ok;
        std::uint32_t offset;
        std::uint32_t length;
    } cases[] = {
        {"\n", "abc\ndef", false, true, 3, 1},
        {"\r\n", "x\r\r\ny", false, true, 2, 2},
        {"\n+", "ab\n\n\ncd", false, true, 2, 3},
        {"abc|b", "xab", false, true, 2, 1},
        {"z", "abc", false, false, 0, 0},
        {"\n", std::string("a\0b\nc", 5), true, true, 2, 1},
        {"\n", std::string("a\0b\nc", 5), false, false, 0, 0},
        {"x", std::string(100, 'a') + "x", false, false, 0, 0},
    };
    for (const S& c : cases) {
        CompiledRegex* re = compile_string_regex(c.pattern);
        ASSERT_NE(re, nullptr);
        StreamInput input(c.source, c.keyboard);
        MatchRequest rq;
        rq.regex = re;
        rq.longest = true;
        rq.mode = MODE_STREAM;
        MatchResult r;
        MatchResult* got = match_entry(&input.in, &rq, &r);
        EXPECT_EQ(got != nullptr, c.ok) << c.pattern << " on " << c.source.size() << " bytes";
        if (got && c.ok) {
            EXPECT_EQ(r.offset, c.offset) << c.pattern;
            EXPECT_EQ(r.length, c.length) << c.pattern;
        }
        release_regex(re);
    }
}

TEST_F(RegexTest, ReadyMadeExpressions) {
    // Expression 0 takes a run of blanks and tabs as one separator, so " \t " gives length 3.
    // Further down, number 3 takes a run of newlines and number 2 takes \r\n as one unit.
    CompiledRegex* fs = builtin_separator_regex(0);
    ASSERT_NE(fs, nullptr);
    Found f = find_in(fs, "a \t b", true, false);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.offset, 1u);
    EXPECT_EQ(f.length, 3u);
    release_regex(fs);  // permanent: stays usable
    EXPECT_TRUE(find_in(builtin_separator_regex(0), "x y", true, false).ok);
    f = find_in(builtin_separator_regex(3), "p1\n\np2", true, false);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.offset, 2u);
    EXPECT_EQ(f.length, 2u);
    f = find_in(builtin_separator_regex(2), "a\r\nb", true, false);
    EXPECT_EQ(f.offset, 1u);
    EXPECT_EQ(f.length, 2u);

    // The length includes surrounding blanks: "12  x" gives 4 and " -7" gives 3. An incomplete
    // form falls back to its longest valid part, so "1e" and "0x" are decimal with length 1. "08"
    // is decimal because 8 is no octal digit, and D serves as an exponent letter in "3D4".
    struct N {
        const char* text;
        NumberSyntax kind;
        std::size_t length;
    } numbers[] = {
        {"017", NUMBER_OCTAL, 3},     {"0x1f;", NUMBER_HEX, 4},  {"1.5e2", NUMBER_FLOAT, 5},
        {"12  x", NUMBER_DECIMAL, 4}, {".5", NUMBER_FLOAT, 2},   {"3D4", NUMBER_FLOAT, 3},
        {"0", NUMBER_DECIMAL, 1},     {"08", NUMBER_DECIMAL, 2}, {" -7", NUMBER_DECIMAL, 3},
        {"1e", NUMBER_DECIMAL, 1},    {"abc", NUMBER_NONE, 0},   {"0x", NUMBER_DECIMAL, 1},
    };
    for (const N& n : numbers) {
        // Starts with a value no row expects, so the test notices if the length is not written,
        // also for NUMBER_NONE, where it must become 0.
        std::size_t length = 99;
        EXPECT_EQ(match_number_syntax(n.text, &length), n.kind) << n.text;
        EXPECT_EQ(length, n.length) << n.text;
    }

    const char* words[] = {"^if$", "^in$", "^index$", "^while$"};
    // These become the accept values that match_whole_word returns. It answers 0 for no match, so
    // 0 would be useless as a code.
    std::uint32_t codes[] = {10, 11, 23, 40};
    CompiledRegex* kw = compile_text_list(words, codes, 4);
    ASSERT_NE(kw, nullptr);
    EXPECT_EQ(match_whole_word(kw, "index", 5), 23u);
    EXPECT_EQ(match_whole_word(kw, "in", 2), 11u);
    // Both anchors in the words force the whole text to match: "inde" is only a beginning of a
    // keyword and "whiles" has one letter too many.
    EXPECT_EQ(match_whole_word(kw, "inde", 4), 0u);
    EXPECT_EQ(match_whole_word(kw, "whiles", 6), 0u);
    release_regex(kw);
}

TEST_F(RegexTest, SubscriptTable) {
    CompiledRegex* re = compile_string_regex("ab");
    ASSERT_NE(re, nullptr);
    // Entries are added out of order and number 2 is set twice; the later text must replace the
    // earlier one and leave number 1 alone. A number that was not set gives null.
    set_regex_subscript(re, 2, "y");
    set_regex_subscript(re, 1, "x");
    set_regex_subscript(re, 2, "1,b");
    EXPECT_STREQ(regex_subscript(re, 1), "x");
    EXPECT_STREQ(regex_subscript(re, 2), "1,b");
    EXPECT_EQ(regex_subscript(re, 3), nullptr);
    EXPECT_EQ(regex_subscript(re, 1)[-1], 1);
    release_regex(re);
}

// Models moving the buffer contents down to make room: pointers at or after the kept position must
// follow the data by the same distance.
TEST_F(RegexTest, InputShiftKeepsMatchPositions) {
    char buffer[16] = "0123456789";
    RegexInput in;
    in.buffer_start = buffer;
    in.read_position = buffer + 6;
    in.record_start = buffer + 4;
    in.record_end = buffer + 8;
    in.data_end = buffer + 10;
    in.match_start = buffer + 5;
    // The kept part begins at the earliest position still needed. Of record start 4, match start 5
    // and read position 6, that is 4.
    EXPECT_EQ(regex_input_keep_from(&in), buffer + 4);
    // Each position drops by 4, so the match start goes from 5 to 1 and the data end from 10 to 6.
    // A position that is not set stays null and must not be shifted.
    regex_input_moved(&in, buffer + 4, 4);
    EXPECT_EQ(in.record_start, buffer);
    EXPECT_EQ(in.match_start, buffer + 1);
    EXPECT_EQ(in.read_position, buffer + 2);
    EXPECT_EQ(in.data_end, buffer + 6);
    EXPECT_EQ(in.restart_position, nullptr);
}

TEST_F(RegexTest, HostilePatterns) {
    // Far deeper than the seven levels whose positions are recorded; the pattern must still
    // compile and find the a at index 1.
    std::string nested = std::string(1500, '(') + "a+" + std::string(1500, ')');
    Found f = find(nested.c_str(), "xa", true);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.offset, 1u);
    // Binary bytes give a result or a clean refusal.
    std::string binary;
    // Zero is left out because the pattern is passed as a C string and would end there.
    for (int k = 1; k < 256; ++k) binary.push_back(static_cast<char>(k));
    // Windows of 40 bytes that advance by 7 overlap, so each byte appears at several places within
    // a pattern.
    for (std::size_t start = 0; start + 40 < binary.size(); start += 7) {
        std::string piece = binary.substr(start, 40);
        // An unbalanced parenthesis would end the test process, as RegexDeath shows, so
        // parentheses are replaced by a letter first.
        if (piece.find('(') != std::string::npos || piece.find(')') != std::string::npos) {
            for (char& c : piece)
                if (c == '(' || c == ')') c = 'p';
        }
        CompiledRegex* re = compile_string_regex(piece.c_str());
        // No particular answer is expected; find_in only checks that the searches with and without
        // groups agree.
        if (re) find_in(re, binary, true, false);
        release_regex(re);
    }
    // A blow-up of states is refused, and quickly.
    std::string blow = "(a|b)*a";
    // With 22 groups after the a, the automaton would have to track 23 characters, about 8.4
    // million combinations, so compilation has to give up at the state bound and return null.
    for (int k = 0; k < 22; ++k) blow += "(a|b)";
    CompiledRegex* re = compile_string_regex(blow.c_str());
    EXPECT_EQ(re, nullptr);
    release_regex(re);
}

}  // namespace
