// Target: compiling a regular expression (or a list of them) and matching it
// against arbitrary text, checking that every reported match and group lies
// inside the text. Runs in the fuzzing process: the engine needs no other
// subsystem, and its one fatal error (unbalanced parentheses) is recovered
// the way a recovering execute call recovers it.
//
// Input: one byte of flags (longest, fold case, record groups, a list of
// expressions split at tabs), the expression up to the first newline, then
// the text (which may hold any byte; it has no NUL after it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "regex/compiled_regex.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_regex: %s\n", what);
    std::abort();
}

void check_inside(const char* text, const char* end, const char* p, std::uint64_t length,
                  const char* what) {
    if (p < text || p > end || length > static_cast<std::uint64_t>(end - p)) fail(what);
}

void match_all(CompiledRegex* regex, unsigned flags, const char* text, const char* end) {
    bool longest = flags & 1, fold = flags & 2, groups = flags & 4;
    const char* from = text;
    for (int round = 0; round < 64 && from <= end; ++round) {
        MatchResult r;
        if (!match_text(regex, longest, groups, text, from, end, fold, &r)) return;
        check_inside(text, end, r.match_start, r.length, "match outside the text");
        if (r.match_start < from) fail("match before the scan start");
        if (r.record_start != text || r.offset != static_cast<std::uint32_t>(r.match_start - text))
            fail("offset does not agree with the match start");
        if (r.ordinal == 0 || r.ordinal > regex->expression_count) fail("no such expression");
        for (int d = 0; d <= 7; ++d)
            for (int i = 1; i <= 31; ++i) {
                const GroupPosition* g = group_position(&r, d, i);
                if (!g) continue;
                if (g->base != r.match_start) fail("group of another match");
                check_inside(text, end, g->base, std::uint64_t{g->offset} + g->length,
                             "group outside the text");
            }
        from = r.match_start + (r.length ? r.length : 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    unsigned flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t newline = rest.find('\n');
    std::string pattern = rest.substr(0, newline);
    std::string subject = newline == std::string::npos ? "" : rest.substr(newline + 1);
    if (pattern.find('\0') != std::string::npos) return 0;  // texts end at their NUL
    std::vector<std::string> texts;
    if (flags & 8) {
        std::size_t from = 0;
        for (;;) {
            std::size_t tab = pattern.find('\t', from);
            texts.push_back(pattern.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
    } else {
        texts.push_back(pattern);
    }
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    // The text in a block of its own size, so that a read past it is caught.
    char* text = static_cast<char*>(std::malloc(subject.size() ? subject.size() : 1));
    std::memcpy(text, subject.data(), subject.size());
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    try {
        CompiledRegex* regex = compile_text_list(pointers.data(), nullptr,
                                                 static_cast<std::uint32_t>(pointers.size()));
        if (regex) {
            match_all(regex, flags, text, text + subject.size());
            release_regex(regex);
        }
    } catch (const ExecuteAbort&) {
    }
    g_errors.execute_running = false;
    g_errors.execute_recovers = false;
    std::free(text);
    return 0;
}
