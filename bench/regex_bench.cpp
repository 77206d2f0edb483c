// Match throughput of the regular-expression engine over a 1 MB text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "regex/compiled_regex.h"

namespace {

// About 1 MB of lower-case words with a few capitals and digits, in lines.
const std::string& sample_text() {
    // The lambda runs once, on the first call, and every benchmark then reads the same text. The
    // fixed seed makes that text identical from run to run, so timings can be compared.
    static std::string text = [] {
        static const char* const kWords[] = {"alpha",   "bravo",  "charlie", "delta",    "echo",
                                             "foxtrot", "golf",   "hotel",   "india",    "juliet",
                                             "kilo",    "lima",   "mike",    "november", "oscar",
                                             "papa",    "quebec", "romeo",   "sierra",   "tango"};
        std::string out;
        std::uint32_t seed = 12345;
        std::size_t column = 0;
        while (out.size() < (1u << 20)) {
            // Unsigned arithmetic wraps modulo 2^32. The upper 16 bits pick the word, as the low
            // bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            std::uint32_t r = seed >> 16;
            std::string word = kWords[r % 20];
            // The two tests are independent: r = 8633 is a multiple of both 97 and 89, so it
            // yields "Needle633".
            if (r % 97 == 0) word = "Needle";
            if (r % 89 == 0) word += std::to_string(r % 1000);
            out += word;
            column += word.size() + 1;
            // The column counts each word with its separator. At column 68, "golf" brings it to
            // 73, so a newline takes the place of the space.
            if (column > 70) {
                out += '\n';
                column = 0;
            } else {
                out += ' ';
            }
        }
        return out;
    }();
    return text;
}

// Finds every match in the text, one search after another.
void scan_all(benchmark::State& state, CompiledRegex* re, bool groups) {
    const std::string& text = sample_text();
    const char* begin = text.data();
    const char* end = begin + text.size();
    std::size_t matches = 0;
    for (auto _ : state) {
        const char* at = begin;
        MatchResult r;
        while (at < end && match_text(re, true, groups, begin, at, end, false, &r)) {
            ++matches;
            // The next search starts right after the match. An empty match still moves on by one
            // character, otherwise the loop would never end.
            at = r.match_start + (r.length ? r.length : 1);
        }
        benchmark::DoNotOptimize(matches);
    }
    // Each iteration covers the whole text, so the throughput is based on iterations times text
    // size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    // The count runs on through all iterations, so it is divided to give the matches of one pass.
    state.counters["matches"] =
        static_cast<double>(matches) / static_cast<double>(state.iterations());
    // The pattern is released here, so a caller hands over a freshly compiled one and must not use
    // it afterwards.
    release_regex(re);
}

void BM_PlainWord(benchmark::State& state) {
    scan_all(state, compile_string_regex("Needle"), false);
}
BENCHMARK(BM_PlainWord);

void BM_ShortPlainWord(benchmark::State& state) {
    // Among the words only "november" contains this pair of letters.
    scan_all(state, compile_string_regex("ov"), false);
}
BENCHMARK(BM_ShortPlainWord);

void BM_CharacterClass(benchmark::State& state) {
    // Only about one word in 89 has digits, so most runs of letters fail for want of one. In
    // "Needle633" the match begins at the first "e", because the class has no capitals.
    scan_all(state, compile_string_regex("[a-z]+[0-9]+"), false);
}
BENCHMARK(BM_CharacterClass);

// Many short matches, one after another, as in gsub(/[aeiou]/, ...).
void BM_OneCharacterClass(benchmark::State& state) {
    scan_all(state, compile_string_regex("[aeiou]"), false);
}
BENCHMARK(BM_OneCharacterClass);

void BM_AlternationOfWords(benchmark::State& state) {
    // These are the same four words that BM_ListOfPlainWords passes to compile_text_list, so the
    // two results show the cost of a pattern against that of a list.
    scan_all(state, compile_string_regex("quebec|sierra|Needle|juliet"), false);
}
BENCHMARK(BM_AlternationOfWords);

void BM_ListOfPlainWords(benchmark::State& state) {
    const char* words[] = {"quebec", "sierra", "Needle", "juliet"};
    scan_all(state, compile_text_list(words, nullptr, 4), false);
}
BENCHMARK(BM_ListOfPlainWords);

void BM_GroupedPattern(benchmark::State& state) {
    // This is the one benchmark that passes true for groups.
    scan_all(state, compile_string_regex("(N|n)(ee)(dle)[0-9]*"), true);
}
BENCHMARK(BM_GroupedPattern);

void BM_FieldSeparator(benchmark::State& state) {
    const std::string& text = sample_text();
    CompiledRegex* fs = builtin_separator_regex(0);
    const char* begin = text.data();
    const char* end = begin + text.size();
    std::size_t matches = 0;
    for (auto _ : state) {
        const char* at = begin;
        MatchResult r;
        while (at < end && match_text(fs, true, false, begin, at, end, false, &r)) {
            ++matches;
            // There is no extra step for an empty match as in scan_all, so this loop relies on the
            // separator matching at least one character.
            at = r.match_start + r.length;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FieldSeparator);

void BM_CaseFoldedClass(benchmark::State& state) {
    const std::string& text = sample_text();
    // The text has "dle" only in "Needle", so the lower-case n finds something only when case is
    // ignored. scan_all fixes the argument before the result at false, hence the separate loop.
    CompiledRegex* re = compile_string_regex("n[a-z]*dle");
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (auto _ : state) {
        const char* at = begin;
        MatchResult r;
        std::size_t matches = 0;
        while (at < end && match_text(re, true, false, begin, at, end, true, &r)) {
            ++matches;
            at = r.match_start + (r.length ? r.length : 1);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    release_regex(re);
}
BENCHMARK(BM_CaseFoldedClass);

// One search per line, as a pattern tests each record: most lines hold none
// of the words a match needs, or fail the anchored test at its first item.
void search_lines(benchmark::State& state, const char* pattern) {
    const std::string& text = sample_text();
    CompiledRegex* re = compile_string_regex(pattern);
    std::size_t matches = 0;
    for (auto _ : state) {
        const char* line = text.data();
        const char* end = line + text.size();
        MatchResult r;
        while (line < end) {
            const char* stop = static_cast<const char*>(std::memchr(line, '\n', end - line));
            // The last line may lack a newline. It then stops at end, and stepping to stop + 1
            // ends the loop.
            if (!stop) stop = end;
            // The line serves as both start of text and start of search, and the newline is left
            // out, so the anchors apply to this line alone. A line counts once at most.
            if (match_text(re, false, false, line, line, stop, false, &r)) ++matches;
            line = stop + 1;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    release_regex(re);
}

void BM_LinesWithRequiredWords(benchmark::State& state) {
    search_lines(state, "[a-z][0-9]+ (Needle|needle)");
}
BENCHMARK(BM_LinesWithRequiredWords);

void BM_LinesAnchoredTest(benchmark::State& state) {
    // Lines are broken only after more than 70 characters, which two words cannot fill, so each
    // complete line fails this test.
    search_lines(state, "^[A-Z][a-z]+[0-9]* [a-z]+$");
}
BENCHMARK(BM_LinesAnchoredTest);

}  // namespace
